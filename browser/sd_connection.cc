/*
 * Links the web app to a Stream Deck plug-in over a TCP socket that carries one JSON object per
 * line. Open connects and starts a writer thread, a handshake timer and a reader thread; once the
 * plug-in answers with the right API version, the connection becomes the current one and asks the
 * web app for its values. Plug-in lines then go through HandlePluginMessage to the web app, while
 * answers and property changes come in through the bridge hooks and leave through
 * SendPropertyToPlugin and the send queue. The message table is shared by both directions under
 * messages_mutex_. Close shuts the socket down before joining threads, as they may be blocked on
 * it.
 */
#include "browser/sd_connection.h"

#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <stdexcept>

#include "browser/app_constants.h"
#include "browser/app_version.h"
#include "browser/main_context.h"
#include "browser/stream_deck_tables.h"
#include "include/cef_parser.h"

namespace orvik {

namespace {

// How long the plug-in has to answer the handshake before HandshakeTimeout marks authorization as
// failed.
constexpr auto kHandshakeTimeout = std::chrono::milliseconds(5000);
constexpr std::size_t kInitialBufferCapacity = 128;
// The plug-in's lines are small JSON objects; a peer that sends this much without a newline is
// cut off rather than let the buffer grow without end.
constexpr std::size_t kMaxLineBytes = 1 << 20;
// Message kinds run from 1 to this value; kind 0 stands for "no message".
constexpr std::int32_t kLastKind = 21;
// Lines not yet taken by the plug-in; more than this unread fails the connection.
constexpr std::size_t kMaxQueuedBytes = 8 << 20;

// Guards g_current. It is recursive because a hook that holds it can come back to SetCurrent on
// the same thread, when a full send queue makes SendLine call OnFail.
std::recursive_mutex g_current_mutex;
sdConnection* g_current = nullptr;
// Process-wide rather than per connection: Open refuses to connect until the bridge hook has set
// it.
std::atomic<bool> g_bridge_initialized{false};

// Handshake answers nest a few levels; a deeper one is no answer, as writing its plug-in version
// to the log recurses once per level.
constexpr int kMaxHandshakeDepth = 64;

// The callback keeps each value by returning true. Its exception aborts the parse and is caught in
// CheckHandshake, which then treats the line as no handshake.
nlohmann::json ParseHandshake(const std::string& line) {
  return nlohmann::json::parse(line, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > kMaxHandshakeDepth) throw std::length_error("handshake nested too deeply");
    return true;
  });
}

// Compact, members sorted, UTF-8 as it is.
std::string Dump(const nlohmann::json& value) {
  // Invalid UTF-8 is replaced instead of raising an exception, which matters because callers also
  // use this outside their try blocks.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Does nothing while there is no main context or logger, so it can be called early or late in the
// program's life.
void StreamDeckLog(const std::string& text) {
  client::MainContext* context = client::MainContext::Get();
  if (!context) return;
  std::shared_ptr<spdlog::logger> logger = context->GetLogger();
  if (logger) SPDLOG_LOGGER_INFO(logger, "[streamdeck] {}", text);
}

// Hold this lock around Current() and the use of its result. The destructor takes it first through
// SetCurrent, so the connection cannot go away meanwhile.
std::recursive_mutex& sdConnection::CurrentLock() { return g_current_mutex; }
sdConnection* sdConnection::Current() {
  std::lock_guard<std::recursive_mutex> lock(g_current_mutex);
  return g_current;
}

sdConnection::sdConnection(asio::io_context& io_context, client::MainContext* context)
    : context_(context), resolver_(io_context), socket_(io_context), empty_(std::make_shared<sdMessage>(0, 0)) {
  buffer_.reserve(kInitialBufferCapacity);
  for (std::int32_t kind = 1; kind <= kLastKind; ++kind) table_[kind] = std::make_shared<sdMessage>(kind, 0);
}

sdConnection::~sdConnection() {
  // Unregistering comes first so that no hook can reach the object while its threads are being
  // stopped.
  SetCurrent(false);
  // Normally joined by Close; a connection dropped without it must not leave threads behind.
  if (reader_.joinable() || writer_.joinable()) ::shutdown(socket_.native_handle(), SHUT_RDWR);
  StopWriter();
  if (reader_.joinable()) {
    reader_running_ = false;
    reader_.join();
  }
  if (timeout_.joinable()) {
    // Wakes the timer at once; otherwise the join could wait for the rest of the five seconds.
    SignalHandshakeAnswered();
    timeout_.join();
  }
}

void sdConnection::SetCurrent(bool current) {
  std::lock_guard<std::recursive_mutex> lock(g_current_mutex);
  if (current) {
    g_current = this;
  } else if (g_current == this) {
    g_current = nullptr;
  }
}

std::error_code sdConnection::GetErrorCode() const {
  // Copies under the lock because the reader and writer threads store errors through OnFail.
  std::lock_guard<std::mutex> lock(error_mutex_);
  return error_;
}

void sdConnection::Open(const std::string& host, const std::string& port) {
  if (!context_) return;
  // State 1 is set when a channel opens and state 2 when the handshake times out; either one makes
  // this call return without connecting.
  if (authorization_state_ == 1 || authorization_state_ == 2) {
    StreamDeckLog("During authorization process or authorization failed. Refusing to open channel.");
    return;
  }
  CefRefPtr<CefBrowser> browser = context_->GetActiveBrowser();
  if (!browser) {
    StreamDeckLog("Active browser is not ready. Postponing initialization...");
    return;
  }
  if (browser->IsLoading()) {
    StreamDeckLog("Web application is not ready. Postponing initialization...");
    return;
  }
  if (!g_bridge_initialized) {
    StreamDeckLog("Hybrid bridge is not initialized yet. Postponing initialization...");
    return;
  }
  std::error_code ec;
  const auto endpoints = resolver_.resolve(host, port, ec);
  // A name that cannot be resolved raises an exception, while a failed connect below is recorded
  // through OnFail and readable from GetErrorCode.
  if (ec) throw std::system_error(ec, "resolve");
  asio::connect(socket_, endpoints, ec);
  if (ec) {
    OnFail(ec);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Must be cleared before the thread starts, or WriteLoop would return at once.
    writer_stop_ = false;
  }
  writer_ = std::thread(&sdConnection::WriteLoop, this);
  // Runs before the reader starts because it sets connected_, which ReadLoop tests on entry, and
  // the handshake is then queued before any answer is read.
  OnOpen();
  reader_running_ = true;
  reader_ = std::thread(&sdConnection::ReadLoop, this);
}

void sdConnection::OnOpen() {
  // A timer thread from an earlier opening is joined first, since assigning to a joinable
  // std::thread terminates the program.
  if (timeout_.joinable()) {
    SignalHandshakeAnswered();
    timeout_.join();
  }
  connected_ = true;
  {
    std::lock_guard<std::mutex> lock(error_mutex_);
    error_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(handshake_mutex_);
    // Reset before the new timer starts, which would otherwise see the earlier answer and end
    // immediately.
    answered_ = false;
  }
  authorization_state_ = 1;
  timeout_ = std::thread(&sdConnection::HandshakeTimeout, this);
  StreamDeckLog("Connection opened. Sending handshake message.");
  nlohmann::json handshake;
  handshake[sdHandshakeKey] = {{sdApiVersionKey, sdApiVersion}, {sdAppVersionKey, GetAppVersionString()}};
  // SendLine drops text while connected_ is false, so this has to follow the assignment above.
  SendLine(Dump(handshake) + "\n");
}

void sdConnection::HandshakeTimeout() {
  std::unique_lock<std::mutex> lock(handshake_mutex_);
  // The predicate guards against spurious wakeups. State 2 is set only if no answer was signalled
  // in time; the socket itself is left alone.
  if (!handshake_cv_.wait_for(lock, kHandshakeTimeout, [this] { return answered_; })) authorization_state_ = 2;
}

void sdConnection::SignalHandshakeAnswered() {
  {
    // Setting the flag under the mutex keeps the timer from missing the wakeup between testing the
    // flag and going to sleep.
    std::lock_guard<std::mutex> lock(handshake_mutex_);
    answered_ = true;
  }
  handshake_cv_.notify_all();
}

// Returns 1 for a matching API version, 2 for a different one and 0 for anything that is no
// handshake, including text that does not parse.
int sdConnection::CheckHandshake(const std::string& line) {
  try {
    const nlohmann::json value = ParseHandshake(line);
    if (!value.is_object()) return 0;
    auto handshake = value.find(sdHandshakeKey);
    if (handshake == value.end() || !handshake->is_object() || !handshake->contains(sdApiVersionKey)) return 0;
    if (handshake->at(sdApiVersionKey) == nlohmann::json(sdApiVersion)) {
      StreamDeckLog("Received handshake with correct api version.");
      if (handshake->contains(sdPluginVersionKey))
        StreamDeckLog("Stream deck plugin version: " + Dump(handshake->at(sdPluginVersionKey)));
      return 1;
    }
    StreamDeckLog("Received handshake with incorrect api version.");
    return 2;
  } catch (const std::exception&) {
    return 0;
  }
}

void sdConnection::OnMessage(const std::string& line) {
  if (authorized_) {
    // Held from the lookup until the message has been applied, so a hook cannot change the message
    // in between. HandlePluginMessage locks it again, which a recursive mutex allows.
    std::lock_guard<std::recursive_mutex> lock(messages_mutex_);
    std::shared_ptr<sdMessage> message = HandlePluginMessage(line);
    if (message->GetKind() != 0) message->ApplyToWebApp(context_);
    return;
  }
  const int result = CheckHandshake(line);
  if (result == 1) {
    authorized_ = true;
    SignalHandshakeAnswered();
  } else if (result == 2) {
    // A wrong version stops the timer too, but authorized_ stays false, so later lines are checked
    // as handshakes again. Result 0 leaves the timer running.
    SignalHandshakeAnswered();
  }
  if (authorized_) {
    // Registered before the requests go out, because the hooks drop an answer that arrives while
    // there is no current connection.
    SetCurrent(true);
    RequestAllProperties(context_);
  }
}

void sdConnection::ReadLoop() {
  while (reader_running_ && connected_) {
    std::error_code ec;
    // Returns at once if the buffer already holds a full line. The size limit makes it fail with
    // not_found when the buffer fills up without a newline.
    asio::read_until(socket_, asio::dynamic_buffer(buffer_, kMaxLineBytes), '\n', ec);
    if (ec == asio::error::not_found) {
      StreamDeckLog("Line longer than " + std::to_string(kMaxLineBytes) + " bytes, closing the connection.");
      // Gives back the memory of the oversized line; the error then goes through the common
      // failure path below.
      buffer_.clear();
      buffer_.shrink_to_fit();
    }
    if (ec) {
      OnFail(ec);
      break;
    }
    const std::size_t newline = buffer_.find('\n');
    std::string line = buffer_.substr(0, newline);
    // One read may bring in more than a line, and the rest is kept: from "ab\ncd" the line is "ab"
    // and "cd" waits for the next round.
    buffer_.erase(0, newline + 1);
    OnMessage(line);
  }
}

void sdConnection::SendLine(const std::string& text) {
  if (!connected_) return;
  bool overflow = false;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (writer_stop_) return;
    // Counts only lines still waiting; the one being written has already been subtracted. Going
    // over the limit discards the whole queue and fails the connection.
    if (queued_bytes_ + text.size() > kMaxQueuedBytes) {
      overflow = true;
      queue_.clear();
      queued_bytes_ = 0;
    } else {
      queue_.push_back(text);
      queued_bytes_ += text.size();
    }
  }
  if (!overflow) {
    queue_cv_.notify_one();
    return;
  }
  StreamDeckLog("The plug-in does not read what is sent, closing the connection.");
  // Called after the queue lock is released, since OnFail takes other locks.
  OnFail(std::make_error_code(std::errc::no_buffer_space));
}

void sdConnection::WriteLoop() {
  for (;;) {
    std::string line;
    {
      std::unique_lock<std::mutex> lock(queue_mutex_);
      queue_cv_.wait(lock, [this] { return writer_stop_ || !queue_.empty(); });
      // Stopping wins over pending lines, so anything still queued is not sent.
      if (writer_stop_) return;
      // The line is taken out under the lock but written after it is released, so senders never
      // wait on the socket.
      line = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= line.size();
    }
    // Blocks while the plug-in does not read; shutting the socket down ends it.
    std::error_code ec;
    asio::write(socket_, asio::buffer(line), ec);
    if (ec) {
      OnFail(ec);
      return;
    }
  }
}

void sdConnection::StopWriter() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    writer_stop_ = true;
    queue_.clear();
    queued_bytes_ = 0;
  }
  queue_cv_.notify_all();
  // Waits for a write in progress, so callers shut the socket down first.
  if (writer_.joinable()) writer_.join();
}

void sdConnection::Close() {
  // Shut down first: that wakes a blocked read or write (closing alone does not), so nothing
  // below waits on the plug-in.
  const bool open = socket_.is_open();
  if (open) ::shutdown(socket_.native_handle(), SHUT_RDWR);
  // From here on no hook reaches this connection; one that is running now is waited for.
  SetCurrent(false);
  StopWriter();
  // The reader is joined before the socket is closed, so the socket is not closed while a read is
  // still using it.
  if (reader_running_ && reader_.joinable()) {
    reader_running_ = false;
    reader_.join();
  }
  if (open) {
    std::error_code ec;
    socket_.close(ec);
    if (ec) throw std::system_error(ec, "close");
  }
  OnClose();
}

void sdConnection::OnClose() {
  SetCurrent(false);
  connected_ = false;
  authorized_ = false;
  if (timeout_.joinable()) {
    SignalHandshakeAnswered();
    timeout_.join();
  }
}

// Runs on the reader or writer thread among others, so it joins nothing, as a thread cannot join
// itself. Clearing connected_ stops further sends, and the threads are collected by Close or the
// destructor.
void sdConnection::OnFail(std::error_code error) {
  SetCurrent(false);
  connected_ = false;
  std::lock_guard<std::mutex> lock(error_mutex_);
  error_ = error;
}

// An unknown kind, 0 included, is logged and yields empty_, never a null pointer.
std::shared_ptr<sdMessage> sdConnection::FindMessage(std::int32_t kind) {
  auto it = table_.find(kind);
  if (it != table_.end()) return it->second;
  StreamDeckLog("Unable to find sdMessage by key: " + std::to_string(kind));
  return empty_;
}

std::shared_ptr<sdMessage> sdConnection::FindMessageByUniqueId(const std::string& id) {
  for (const auto& [kind, message] : table_) {
    if (message->GetUniqueId() == id) return message;
  }
  return empty_;
}

std::shared_ptr<sdMessage> sdConnection::FindMessageByContext(const std::string& context) {
  for (const auto& [kind, message] : table_) {
    if (message->GetContext() == context) return message;
  }
  return empty_;
}

std::shared_ptr<sdMessage> sdConnection::HandlePluginMessage(const std::string& line) {
  std::lock_guard<std::recursive_mutex> lock(messages_mutex_);
  try {
    const nlohmann::json value = nlohmann::json::parse(line);
    if (!value.is_object() || !value.contains("action")) {
      StreamDeckLog("JSON doesn't contain required fields.");
      return empty_;
    }
    std::string action = value.at("action").get<std::string>();
    // The plug-in uses one action for both directions: a properties value of "next" becomes
    // app.orvik.nextslide and "previous" app.orvik.previousslide. Other values keep the action as
    // it is.
    if (action == "app.orvik.gotoslide" && value.contains("properties")) {
      const nlohmann::json& properties = value.at("properties");
      if (properties.is_object() && properties.contains("value")) {
        if (properties.at("value") == "previous") action = "app.orvik.previousslide";
        if (properties.at("value") == "next") action = "app.orvik.nextslide";
      }
    }
    std::shared_ptr<sdMessage> message = FindMessage(sdKindByActionId[action]);
    // The message gets the whole JSON object, not just its properties member. An exception thrown
    // while applying it is logged below and reported as empty_.
    if (message->GetKind() != 0) message->ApplyProperties(value);
    return message;
  } catch (const std::exception& e) {
    StreamDeckLog(std::string("JSON parsing failed: ") + e.what());
    return empty_;
  }
}

void sdConnection::RequestAllProperties(client::MainContext* context) {
  std::lock_guard<std::recursive_mutex> lock(messages_mutex_);
  for (std::int32_t kind = 1; kind <= kLastKind; ++kind) {
    auto it = table_.find(kind);
    if (it != table_.end()) it->second->RequestValue(context, kind == sdActionSwitchRoom);
  }
}

void sdConnection::HandleWebAppResponse(const std::string& call_id, const std::string& json_text) {
  std::lock_guard<std::recursive_mutex> lock(messages_mutex_);
  std::shared_ptr<sdMessage> message = FindMessageByUniqueId(call_id);
  // The id may be a message's unique id or its context; the unique id is tried first.
  if (message->GetKind() == 0) message = FindMessageByContext(call_id);
  if (message->GetKind() == 0) {
    StreamDeckLog("Unable to find message for context: " + call_id);
    return;
  }
  if (json_text.empty()) return;
  CefRefPtr<CefValue> value = CefValue::Create();
  try {
    const nlohmann::json parsed = nlohmann::json::parse(json_text);
    if (parsed.is_object()) {
      CefRefPtr<CefValue> object = CefParseJSON(json_text, JSON_PARSER_RFC);
      if (object) value = object;
    } else if (parsed.is_string()) {
      // Scalars are rebuilt by type so that SendPropertyToPlugin can choose the right member for
      // them.
      value->SetString(parsed.get<std::string>());
    } else if (parsed.is_number_integer() && parsed >= INT32_MIN && parsed <= INT32_MAX) {
      value->SetInt(parsed.get<std::int32_t>());
    } else if (parsed.is_number()) {
      value->SetDouble(parsed.get<double>());
    } else if (parsed.is_boolean()) {
      value->SetBool(parsed.get<bool>());
    } else {
      value->SetNull();
    }
    const std::int32_t kind = message->GetKind();
    // These two kinds carry the raw JSON text as a string, whatever its type, because
    // SendPropertyToPlugin parses it again.
    if (kind == sdActionSwitchRoom || kind == sdActionSwitchMedia) {
      value = CefValue::Create();
      value->SetString(json_text);
    } else if (kind >= sdActionPresenterOpacity && kind <= sdActionPresenterEnhancement) {
      if (!parsed.is_number()) {
        StreamDeckLog("Unexpected answer for key: " + std::string(sdPropertyByKind[kind]));
        return;
      }
      value = CefValue::Create();
      // Presenter values are made doubles even when the web app sends a whole number such as 5.
      value->SetDouble(parsed.get<double>());
    }
  } catch (const std::exception& e) {
    StreamDeckLog(std::string("JSON parsing failed: ") + e.what());
    return;
  }
  SendPropertyToPlugin(std::string(sdPropertyByKind[message->GetKind()]), value);
}

void sdConnection::SendPropertyToPlugin(const std::string& name, CefRefPtr<CefValue> value) {
  std::lock_guard<std::recursive_mutex> lock(messages_mutex_);
  const std::string action(sdActionIdByProperty[name]);
  // A property with no plug-in action is ignored without a log entry.
  if (action.empty()) return;
  nlohmann::json out = {{"action", action}, {"properties", nlohmann::json::object()}};
  // A reference into out, so filling it completes the line to be sent.
  nlohmann::json& properties = out["properties"];
  const std::int32_t kind = sdKindByActionId[action];
  const cef_value_type_t type = value ? value->GetType() : VTYPE_INVALID;
  try {
    switch (type) {
      case VTYPE_INVALID:
        StreamDeckLog("Invalid data type for key: " + name);
        return;
      case VTYPE_NULL:
        properties["value"] = nullptr;
        break;
      // Booleans use "enabled" where other scalars use "value", giving lines like
      // {"action":"...","properties":{"enabled":true}}.
      case VTYPE_BOOL:
        properties["enabled"] = value->GetBool();
        break;
      case VTYPE_INT:
        properties["value"] = value->GetInt();
        break;
      case VTYPE_DOUBLE:
        properties["value"] = value->GetDouble();
        break;
      case VTYPE_STRING:
        if (kind == sdActionSwitchRoom) {
          properties["options"] = nlohmann::json::parse(value->GetString().ToString());
        } else {
          properties["value"] = value->GetString().ToString();
        }
        break;
      case VTYPE_DICTIONARY: {
        CefRefPtr<CefDictionaryValue> dictionary = value->GetDictionary();
        CefDictionaryValue::KeyList keys;
        dictionary->GetKeys(keys);
        // Each key becomes a name/value pair in an array, and the icon table is sent along so the
        // plug-in receives both together.
        nlohmann::json options = nlohmann::json::array();
        for (const CefString& key : keys)
          options.push_back({{"name", key.ToString()}, {"value", dictionary->GetString(key).ToString()}});
        properties["options"] = options;
        nlohmann::json icons = nlohmann::json::object();
        // Ids and icons are paired by position, so kEffectIcons must have an entry for each id.
        for (std::size_t i = 0; i < kEffectIconIds.size(); ++i) icons[kEffectIconIds[i]] = kEffectIcons[i];
        properties["icons"] = icons;
        properties["value"] = nullptr;
        break;
      }
      default:
        StreamDeckLog("Unhandled data type for key: " + name);
        return;
    }
    if (kind == 0) {
      StreamDeckLog("Key not found for action: " + name);
      return;
    }
    std::shared_ptr<sdMessage> message = FindMessage(kind);
    if (message->GetKind() == 0) StreamDeckLog("Message not found by key: " + std::to_string(kind));
    if (kind == sdActionSwitchRoom || kind == sdActionSwitchMedia) {
      properties["context"] = message->GetContext();
      // Replaces the plain text set above with parsed JSON: the string "[1,2]" becomes an array.
      // Text that does not parse ends in the handler below and nothing is sent.
      properties["value"] = nlohmann::json::parse(value->GetString().ToString());
    }
    const double number = type == VTYPE_INT ? value->GetInt() : value->GetDouble();
    // Keeps the message object in step with the web app's value before the plug-in is told. Kinds
    // not listed hold no copy updated here.
    switch (kind) {
      case sdActionPresenterOpacity: message->SetOpacity(static_cast<float>(number), false); break;
      case sdActionPresenterRotation: message->SetRotation(static_cast<float>(number), false); break;
      case sdActionPresenterScale: message->SetScale(static_cast<float>(number), false); break;
      case sdActionPresenterEnhancement: message->SetEnhancement(static_cast<float>(number), false); break;
      case sdActionToggleSlide: message->SetBoolean(value->GetBool()); break;
      default: break;
    }
  } catch (const std::exception& e) {
    StreamDeckLog(std::string("JSON parsing failed: ") + e.what());
    return;
  }
  // The newline ends the message for the reader on the other side. JSON escapes newlines inside
  // strings, so the text itself contains none.
  SendLine(Dump(out) + "\n");
}

void StreamDeckBridgeHooks::OnBridgeInitialized(CefRefPtr<CefBrowser>) { g_bridge_initialized = true; }

void StreamDeckBridgeHooks::OnNativeCallback(CefRefPtr<CefBrowser>, const std::string& call_id,
                                             const std::string& json) {
  // Held for the whole call, which is what lets Close wait for a running hook before it stops the
  // writer. With no current connection the answer is dropped.
  std::lock_guard<std::recursive_mutex> lock(g_current_mutex);
  if (g_current) g_current->HandleWebAppResponse(call_id, json);
}

void StreamDeckBridgeHooks::OnPropertyChanged(CefRefPtr<CefBrowser>, const std::string& key,
                                              CefRefPtr<CefValue> value) {
  std::lock_guard<std::recursive_mutex> lock(g_current_mutex);
  if (g_current) g_current->SendPropertyToPlugin(key, value);
}

// These six events cause no traffic to the plug-in.
void StreamDeckBridgeHooks::OnShowMiniRemote(CefRefPtr<CefBrowser>) {}
void StreamDeckBridgeHooks::OnHideMiniRemote(CefRefPtr<CefBrowser>) {}
void StreamDeckBridgeHooks::OnEnterBroadcastMode(CefRefPtr<CefBrowser>) {}
void StreamDeckBridgeHooks::OnExitBroadcastMode(CefRefPtr<CefBrowser>) {}
void StreamDeckBridgeHooks::OnStageRenderingStarted(CefRefPtr<CefBrowser>) {}
void StreamDeckBridgeHooks::OnStageRenderingStopped(CefRefPtr<CefBrowser>) {}

bool StreamDeckBridgeHooks::IsBridgeInitialized() { return g_bridge_initialized; }
// The flag outlives each connection, so a test that needs the uninitialized state has to clear it
// here.
void StreamDeckBridgeHooks::ResetForTesting() { g_bridge_initialized = false; }

}  // namespace orvik
