/*
 * Builds analytics messages on the calling thread and posts them over HTTPS from one worker
 * thread. Identify and TrackEvent turn their data into a finished form body and give it to Queue,
 * which wakes SendLoop. The loop takes the message with the earliest due time, sends it without
 * holding the lock, and puts it back with a later due time when the failure may pass. mutex_
 * guards queue_, and the destructor clears running_ to end the loop.
 */
#include "browser/mix_panel_service.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <objbase.h>
#include <windows.h>
#include <wininet.h>

#include <stdexcept>
#include <system_error>

#include "browser/app_constants.h"
#include "browser/util.h"
#include "browser/web_client_url.h"

namespace orvik {

namespace {

// A message's attempts count starts at 0 and it is put back while the count is below 10, so it is
// sent at most 11 times.
constexpr std::int32_t kMaxAttempts = 10;
constexpr std::int64_t kLongestWaitMs = 86400000;
constexpr DWORD kRegistryBufferBytes = 520;

// Wall-clock time since the epoch, because it also supplies the event's "time" property.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Compact JSON with members in ascending byte order and UTF-8 text unescaped; throws for
// invalid UTF-8.
std::string Dump(const nlohmann::json& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict); }

}  // namespace

MixPanelService::MixPanelService(std::wstring track_name, std::wstring version, std::shared_ptr<spdlog::logger> logger,
                                 std::chrono::milliseconds retry_step)
    : version_(std::move(version)), track_name_(std::move(track_name)), retry_step_(retry_step),
      logger_(std::move(logger)) {
  // The id is read before the worker exists, and running_ must be true before the thread starts,
  // or SendLoop would return at once.
  ReadDistinctId();
  running_ = true;
  worker_ = std::thread(&MixPanelService::SendLoop, this);
}

MixPanelService::~MixPanelService() noexcept(false) {
  {
    // Clearing the flag under the mutex keeps the worker from missing the wake-up between its test
    // of running_ and its wait. That wait can last 24 hours, and join would last as long.
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  wake_.notify_all();
  if (worker_.joinable()) {
    // A thread cannot join itself, so destruction on the worker is reported as an error.
    if (worker_.get_id() == std::this_thread::get_id())
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    // A send in progress is finished first. The logger is released only afterwards, since the
    // worker logs through it.
    worker_.join();
  }
  logger_.reset();
}

void MixPanelService::ReadDistinctId() {
  HKEY key = nullptr;
  wchar_t buffer[kRegistryBufferBytes / sizeof(wchar_t)] = {};
  DWORD size = sizeof(buffer);
  DWORD type = 0;
  bool read = false;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUserIdRegistryKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    // The size is in bytes, and a value longer than the buffer makes the query fail. Values of a
    // type other than REG_SZ are not used.
    read = RegQueryValueExW(key, kUserIdRegistryValue, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) ==
               ERROR_SUCCESS &&
           type == REG_SZ;
    RegCloseKey(key);
  }
  if (read) {
    // Registry strings may be stored without a terminator. The buffer starts zeroed and its last
    // element is forced to zero, so at most 259 characters are taken.
    buffer[kRegistryBufferBytes / sizeof(wchar_t) - 1] = L'\0';
    distinct_id_ = buffer;
  } else if (logger_) {
    SPDLOG_LOGGER_WARN(logger_, "Unable to resolve distinct id from registry.");
  }
}

bool MixPanelService::Identify(const std::wstring& user_id) {
  // An identify message links the two ids, so it needs both. TrackEvent does not use the
  // installation id and works without it.
  if (user_id.empty() || distinct_id_.empty()) return false;
  // Must be set before the build, which reads user_id_ from the object.
  user_id_ = user_id;
  std::string body;
  try {
    body = BuildIdentifyMessage();
  } catch (const std::exception& e) {
    if (logger_) SPDLOG_LOGGER_ERROR(logger_, "Unable to build MixPanel message: {}", e.what());
    return false;
  }
  Queue(std::move(body));
  return true;
}

void MixPanelService::ResetUser() { user_id_.clear(); }

void MixPanelService::TrackEvent(MixPanelEventType type, const std::wstring& user_id, const std::wstring& bundle_id,
                                 const std::wstring& session_id, std::int32_t duration, const std::wstring& build,
                                 const std::wstring& release_track, const std::wstring& error_signature) {
  std::string body;
  try {
    // The values are matched by position to the fields of MixPanelEvent. Six of them are strings,
    // so a swapped pair would still compile.
    MixPanelEvent event{WideToUtf8(user_id),       WideToUtf8(bundle_id),     WideToUtf8(session_id), WideToUtf8(build),
                        WideToUtf8(release_track), WideToUtf8(error_signature), duration};
    // Text that is not valid UTF-8 or an unknown event type throws here; the event is then logged
    // and dropped, and the caller sees no exception.
    body = BuildEventMessage(type, event);
  } catch (const std::exception& e) {
    const char* text = e.what();
    if (logger_) SPDLOG_LOGGER_ERROR(logger_, "Unable to build MixPanel message: {}", text && *text ? text : "unknown exception");
    return;
  } catch (...) {
    if (logger_) SPDLOG_LOGGER_ERROR(logger_, "Unable to build MixPanel message: {}", "unknown exception");
    return;
  }
  Queue(std::move(body));
}

std::string MixPanelService::GetEventName(MixPanelEventType type) {
  switch (type) {
    case MixPanelEventType::CameraAppConnected: return kEventCameraAppConnected;
    case MixPanelEventType::CameraAppDisconnected: return kEventCameraAppDisconnected;
    case MixPanelEventType::VirtualCameraInstallationAttempted: return kEventInstallationAttempted;
    case MixPanelEventType::VirtualCameraInstallationSuccessful: return kEventInstallationSuccessful;
    case MixPanelEventType::VirtualCameraInstallationCancelled: return kEventInstallationCancelled;
    case MixPanelEventType::VirtualCameraInstallationFailed: return kEventInstallationFailed;
    case MixPanelEventType::VirtualCameraUninstallationSuccessful: return kEventUninstallationSuccessful;
    case MixPanelEventType::VirtualCameraUninstallationFailed: return kEventUninstallationFailed;
  }
  // Reached only by a number cast to the enum that matches no enumerator.
  throw std::invalid_argument("Unknown MixPanelEventType");
}

std::string MixPanelService::BuildIdentifyMessage() const {
  nlohmann::json message;
  message["event"] = "$identify";
  message["properties"] = {{"$identified_id", WideToUtf8(user_id_)},
                           {"$anon_id", WideToUtf8(distinct_id_)},
                           {"token", WideToUtf8(kAnalyticsProjectToken.value())}};
  // Escaping keeps characters such as & inside the JSON from ending the form field "data".
  return "data=" + UrlEscape(Dump(message));
}

std::string MixPanelService::BuildEventMessage(MixPanelEventType type, const MixPanelEvent& event) const {
  // The insert id and the time are fixed when the body is built. Retries send the same body, so a
  // repeated delivery carries the same id. The time is in whole seconds, written as a string: 5999
  // ms becomes "5".
  nlohmann::json properties = {
      {"$user_id", event.user_id},
      {"distinct_id", event.user_id},
      {"app", WideToUtf8(kAnalyticsAppName)},
      {"component", WideToUtf8(kAnalyticsComponentName)},
      {"hybrid_version", WideToUtf8(version_)},
      {"$os", WideToUtf8(kAnalyticsOsName)},
      {"hybrid_release_track", WideToUtf8(track_name_)},
      {"release_track", event.release_track},
      {"token", WideToUtf8(kAnalyticsProjectToken.value())},
      {"$insert_id", NewInsertId()},
      {"build", event.build},
      {"time", std::to_string(NowMs() / 1000)},
  };
  if (type == MixPanelEventType::CameraAppConnected || type == MixPanelEventType::CameraAppDisconnected) {
    properties["bundle_id"] = event.bundle_id;
    properties["session_id"] = event.session_id;
  }
  if (type == MixPanelEventType::CameraAppDisconnected) properties["duration"] = std::to_string(event.duration);
  if (type == MixPanelEventType::VirtualCameraInstallationFailed ||
      type == MixPanelEventType::VirtualCameraUninstallationFailed)
    properties["ErrorSignature"] = event.error_signature;
  nlohmann::json message = {{"event", GetEventName(type)}, {"properties", properties}};
  return "data=" + UrlEscape(Dump(message));
}

std::string MixPanelService::NewInsertId() const {
  GUID guid{};
  wchar_t text[64] = {};
  const int length = SUCCEEDED(CoCreateGuid(&guid)) ? StringFromGUID2(guid, text, 64) : 0;
  const std::wstring id(text);
  // StringFromGUID2 writes 38 characters, a GUID of 36 between braces, and substr(1, 36) removes
  // the braces. On failure the id is empty and the event is still sent.
  if (length <= 0 || id.size() < 37) {
    if (logger_) SPDLOG_LOGGER_WARN(logger_, "Unexpected id structure!");
    return {};
  }
  return WideToUtf8(id.substr(1, 36));
}

void MixPanelService::Queue(std::string body) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Due time 0 makes a new message ready at once and places it ahead of waiting retries.
    // Messages with equal due times have no promised order.
    queue_.push(QueuedMessage{0, 0, std::move(body)});
  }
  wake_.notify_one();
}

void MixPanelService::SendLoop() {
  while (running_) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (running_) {
      const std::int64_t now = NowMs();
      // The test is strict, hence the extra 1 ms in the wait: due at 1500 and now 1000 gives 501,
      // so the worker wakes at 1501. The loop tests again after each wake-up, because a wake-up
      // may be early or bring an earlier message.
      if (!queue_.empty() && now > queue_.top().due_ms) break;
      const std::int64_t wait = queue_.empty() ? kLongestWaitMs : std::min(kLongestWaitMs, queue_.top().due_ms - now + 1);
      wake_.wait_for(lock, std::chrono::milliseconds(wait));
    }
    if (!running_ || queue_.empty()) break;
    // top() gives a const reference, so the message is copied before pop() destroys it.
    QueuedMessage message = queue_.top();
    queue_.pop();
    // The network call can be slow, and holding the lock would block callers in Queue.
    lock.unlock();
    const auto [ok, retryable] = Send(message.body);
    if (!ok && retryable && message.attempts < kMaxAttempts) {
      // The delay uses the count before it is raised. With the default step of 500 ms the retries
      // wait 0, 500, 1000 and so on up to 4500 ms.
      message.due_ms = NowMs() + message.attempts * retry_step_.count();
      ++message.attempts;
      lock.lock();
      queue_.push(std::move(message));
    }
  }
}

std::pair<bool, bool> MixPanelService::Send(const std::string& body) {
  HINTERNET session = InternetOpenW(kHttpUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  // Failing to open any of the three handles is final: the message is dropped without a retry.
  if (!session) {
    if (logger_) SPDLOG_LOGGER_ERROR(logger_, "Unable to open MixPanel session.");
    return {false, false};
  }
  const std::wstring host = kAnalyticsHost.value();
  HINTERNET connection = InternetConnectW(session, host.c_str(), INTERNET_DEFAULT_HTTPS_PORT, nullptr, nullptr,
                                          INTERNET_SERVICE_HTTP, INTERNET_FLAG_SECURE, 0);
  if (!connection) {
    if (logger_) SPDLOG_LOGGER_ERROR(logger_, "Unable to estabilish MixPanel connection.");
    InternetCloseHandle(session);
    return {false, false};
  }
  LPCWSTR accept[] = {kAnalyticsAcceptType, nullptr};
  HINTERNET request = HttpOpenRequestW(connection, kAnalyticsMethod, kAnalyticsTrackPath, nullptr, nullptr, accept,
                                       INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_SECURE | INTERNET_FLAG_NO_AUTH |
                                           INTERNET_FLAG_PRAGMA_NOCACHE,
                                       0);
  if (!request) {
    if (logger_) SPDLOG_LOGGER_ERROR(logger_, "Unable to send MixPanel message.");
    InternetCloseHandle(connection);
    InternetCloseHandle(session);
    return {false, false};
  }
  // This value stands when the request itself cannot be sent, for example without a network, so
  // that case is retried.
  std::pair<bool, bool> result{false, true};
  // HttpSendRequestW takes a non-const pointer, so it gets a copy of the body. The header length
  // of -1 makes it measure the zero-terminated header text.
  std::string data = body;
  if (HttpSendRequestW(request, kAnalyticsContentTypeHeader, static_cast<DWORD>(-1), data.data(),
                       static_cast<DWORD>(data.size()))) {
    DWORD status = 0;
    DWORD length = sizeof(status);
    if (HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr)) {
      // Only 200 counts as sent. 429, 502 and 503 are retried; any other status, such as 400,
      // drops the message.
      result = {status == 200, status == 429 || status == 502 || status == 503};
    } else {
      result = {false, false};
    }
  }
  InternetCloseHandle(request);
  InternetCloseHandle(connection);
  InternetCloseHandle(session);
  return result;
}

}  // namespace orvik
