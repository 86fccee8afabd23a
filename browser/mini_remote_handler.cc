/*
 * Passes scripts between the main web application and the mini remote by sending process messages
 * to each browser's main frame. Property changes in the main application are gathered in mirror_,
 * and the whole mirror goes to the remote. Note requests become awaited calls in the main page,
 * and OnNativeResponse passes an answer on to the remote. OnRemoteOpened and OnRemoteClosed set
 * open_ and browser_id_, which decide whether the remote can be found. Ids, notes and answers are
 * written as string literals or parsed JSON before they enter a script.
 */
#include "browser/mini_remote_handler.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "browser/app_constants.h"
#include "browser/app_controller.h"
#include "browser/js_literal.h"
#include "browser/main_context.h"
#include "browser/root_window.h"
#include "browser/root_window_manager.h"
#include "browser/util.h"
#include "browser/window_prefs.h"
#include "include/base/cef_logging.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"

namespace orvik {

namespace {

// A code above U+10FFFF or a lone surrogate has no UTF-8 form and becomes U+FFFD. The ranges then
// choose one to four bytes: 0xE9 gives C3 A9, since 0xE9 >> 6 is 3 and its low six bits are 0x29.
void AppendUtf8(std::string& out, char32_t code) {
  if (code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// `count` hexadecimal digits at `at` (advanced past them); nullopt when they are not there.
std::optional<char32_t> Hex(std::string_view text, std::size_t& at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  char32_t value = 0;
  for (std::size_t end = at + count; at < end; ++at) {
    const char c = text[at];
    // Either letter case is accepted and -1 marks any other character. `at` then stays on that
    // character, so callers must give up the parse on nullopt.
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  return value;
}

// The value of `text` when it is exactly one JavaScript string literal in single or double
// quotes (JSON strings among them); nullopt for anything else.
std::optional<std::string> ParseStringLiteral(std::string_view text) {
  // The size test comes first, because a single quote character would match itself as both the
  // opening and the closing quote.
  if (text.size() < 2 || (text[0] != '\'' && text[0] != '"') || text.back() != text[0]) return std::nullopt;
  const char quote = text[0];
  const std::string_view body = text.substr(1, text.size() - 2);
  std::string out;
  std::optional<char32_t> high;  // a high surrogate waiting for its low half
  // Numeric escapes may name surrogate halves, which are joined here: D83D followed by DE00 gives
  // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high half followed by any other code is written as
  // U+FFFD.
  auto put = [&](char32_t code) {
    if (high && code >= 0xDC00 && code < 0xE000) {
      AppendUtf8(out, 0x10000 + ((*high - 0xD800) << 10) + (code - 0xDC00));
      high.reset();
      return;
    }
    if (high) AppendUtf8(out, 0xFFFD);
    high.reset();
    if (code >= 0xD800 && code < 0xDC00) {
      high = code;
    } else {
      AppendUtf8(out, code);
    }
  };
  // Needed before characters that bypass put, and at the end of the text, so that a waiting high
  // half appears as U+FFFD in its own place.
  auto flush = [&] {
    if (high) AppendUtf8(out, 0xFFFD);
    high.reset();
  };
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    // An unescaped quote of the opening kind would end the literal early, so "a" + "b" is refused
    // although its first and last characters match. The other kind of quote may stand inside.
    if (c == quote || c == '\n' || c == '\r') return std::nullopt;
    if (c != '\\') {
      // Text outside escapes is copied byte by byte, which keeps multi-byte UTF-8 sequences as
      // they were.
      flush();
      out += c;
      ++i;
      continue;
    }
    if (++i >= body.size()) return std::nullopt;  // the backslash would escape the closing quote
    const char e = body[i++];
    switch (e) {
      case 'n': put('\n'); break;
      case 't': put('\t'); break;
      case 'r': put('\r'); break;
      case 'b': put('\b'); break;
      case 'f': put('\f'); break;
      case 'v': put('\v'); break;
      case '0': put(0); break;
      case '\r':
        // CR LF counts as one line break. A continuation does not call flush, so the two halves of
        // a surrogate pair may stand on either side of it.
        if (i < body.size() && body[i] == '\n') ++i;
        break;
      case '\n': break;  // a line continuation adds nothing
      case 'x': {
        const auto code = Hex(body, i, 2);
        if (!code) return std::nullopt;
        put(*code);
        break;
      }
      case 'u': {
        std::optional<char32_t> code;
        if (i < body.size() && body[i] == '{') {
          const std::size_t close = body.find('}', i);
          // The braced form needs one to six digits. The digits are read with a cursor of their
          // own, and i then jumps past the closing brace.
          if (close == std::string_view::npos || close == i + 1 || close - i - 1 > 6) return std::nullopt;
          std::size_t at = i + 1;
          code = Hex(body, at, close - i - 1);
          i = close + 1;
        } else {
          code = Hex(body, i, 4);
        }
        // Six hexadecimal digits can reach 0xFFFFFF, so the Unicode limit needs its own test.
        if (!code || *code > 0x10FFFF) return std::nullopt;
        put(*code);
        break;
      }
      default:
        // \', \", \\ and any other character stand for themselves.
        flush();
        out += e;
        break;
    }
  }
  flush();
  return out;
}

constexpr char kShownScript[] =
    "VuroveRudizu.enableSlideThumbnailNotifications(true);VuroveRudizu.remote_visible = true;";
constexpr char kOpenWebRemoteScript[] = "gApp.openMiniRemoteWindow();";
constexpr char kRemoteFeatures[] = "width=550,height=278";

// True means that the message was handed to the main frame, not that the renderer has run the
// script. A null browser or frame gives false, so callers need not test the browser first.
bool Send(CefRefPtr<CefBrowser> browser, const char* name, const std::string& script) {
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  if (!frame) return false;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  message->GetArgumentList()->SetString(0, script);
  frame->SendProcessMessage(PID_RENDERER, message);
  return true;
}

// Null without a main context; the lookups below then find no window and their callers do nothing.
client::RootWindowManager* Manager() {
  client::MainContext* context = client::MainContext::Get();
  return context ? context->GetRootWindowManager() : nullptr;
}

// The mirror is handed over as one string literal, so no property text can end it early.
std::string UpdateScript(const nlohmann::json& mirror) {
  // The replace handler writes U+FFFD for invalid UTF-8, where the library's default handler would
  // throw.
  return "updateProperty(" + JsStringLiteral(mirror.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), '\'') +
         ");";
}

// The awaited call in the page's native-call wrapper, answered under a fixed call id.
std::string AwaitedCall(const std::string& call, const char* call_id) {
  // await takes a promise or a plain value, so the call may return either. The call is inserted as
  // code, so callers must already have quoted its arguments.
  return "async function orvik_runNative() { const orvik_read = () => { return " + call +
         "; }; const orvik_result = await orvik_read(); window.orvik_nativeCallback(" + JsStringLiteral(call_id, '"') +
         ", JSON.stringify(orvik_result)); } orvik_runNative();";
}

// A JSON text as a script expression; text that is not JSON becomes null.
std::string JsonExpression(const std::string& json) {
  try {
    // Parsing and writing the text again lets only JSON into the script: {"a": 1} becomes {"a":1},
    // while alert(1) fails to parse and becomes null.
    return nlohmann::json::parse(json).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    return "null";
  }
}

}  // namespace

// Looked up anew on each call, so this class keeps no browser reference between calls.
CefRefPtr<CefBrowser> MiniRemoteHandler::MainBrowser() const {
  client::RootWindowManager* manager = Manager();
  CefRefPtr<client::RootWindow> window = manager ? manager->FindMainWindow() : nullptr;
  return window ? window->GetBrowser() : nullptr;
}

CefRefPtr<CefBrowser> MiniRemoteHandler::RemoteBrowser() const {
  // While the remote is closed the result is null, which makes SendToRemote return false without
  // sending.
  if (!open_ || browser_id_ < 0) return nullptr;
  client::RootWindowManager* manager = Manager();
  CefRefPtr<client::RootWindow> window = manager ? manager->FindWindowByBrowserId(browser_id_) : nullptr;
  return window ? window->GetBrowser() : nullptr;
}

void MiniRemoteHandler::OnRemoteShown() { ExecuteInMainApp(kShownScript); }

bool MiniRemoteHandler::ExecuteInMainApp(const std::string& script) {
  return Send(MainBrowser(), "execute_javascript", script);
}

bool MiniRemoteHandler::SendToRemote(const std::string& script) {
  return Send(RemoteBrowser(), "mini_remote_property_update", script);
}

void MiniRemoteHandler::OnRemoteOpened(int browser_id) {
  // Both fields must be set before anything is sent, because RemoteBrowser finds the window
  // through them. The mirror goes out at the end, so a remote that opens late still gets the
  // properties gathered while it was closed.
  open_ = true;
  browser_id_ = browser_id;
  int font_size = 0;
  bool notes_expanded = false;
  if (WindowPrefs::LoadMiniRemotePrefs(font_size, notes_expanded)) SetState(font_size, notes_expanded);
  OnRemoteShown();
  SendToRemote(UpdateScript(mirror_));
}

void MiniRemoteHandler::OnRemoteClosed() {
  open_ = false;
  browser_id_ = -1;
}

// The value is stored even when no remote is open; false then only means that nothing was sent.
// Lists, dictionaries, binary and null values are refused and leave the mirror unchanged.
bool MiniRemoteHandler::OnMainPropertyChanged(const std::string& key, CefRefPtr<CefValue> value) {
  if (key.empty() || !value) return false;
  nlohmann::json member;
  switch (value->GetType()) {
    case VTYPE_BOOL: member = value->GetBool(); break;
    case VTYPE_INT: member = value->GetInt(); break;
    case VTYPE_DOUBLE: member = value->GetDouble(); break;
    case VTYPE_STRING: member = value->GetString().ToString(); break;
    default: return false;
  }
  // Indexing by key works on a JSON object or null and throws for other kinds, so the mirror is
  // made an object first.
  if (!mirror_.is_object()) mirror_ = nlohmann::json::object();
  mirror_[key] = member;
  return SendToRemote(UpdateScript(mirror_));
}

void MiniRemoteHandler::OnNativeResponse(const std::string& call_id, const std::string& json) {
  SendToRemote("onNativeResponse(" + JsStringLiteral(call_id, '"') + " , " + JsonExpression(json) + ");");
}

void MiniRemoteHandler::GetSpeakerNotes(const std::string& id) {
  ExecuteInMainApp(AwaitedCall("VuroveRudizu.getSpeakerNotes(" + JsStringLiteral(id, '"') + ")", "getSpeakerNotes"));
}

void MiniRemoteHandler::SetSpeakerNotes(const std::string& id, const std::string& notes) {
  // The remote sends the notes written as a string literal: the page gets the literal's value,
  // written anew; any other text is taken as plain text, so it can never run as script.
  const std::optional<std::string> value = ParseStringLiteral(notes);
  // The literal 'it\'s' is decoded to it's and quoted anew, while alert(1) is no literal and
  // reaches the page as the string "alert(1)".
  const std::string literal = JsStringLiteral(value ? *value : notes, '"');
  ExecuteInMainApp(AwaitedCall("VuroveRudizu.setSpeakerNotes(" + JsStringLiteral(id, '"') + " , " + literal + ")",
                               "setSpeakerNotes"));
}

void MiniRemoteHandler::SetMinimumSize(int width, int height) {
  client::RootWindowManager* manager = Manager();
  // After OnRemoteClosed browser_id_ is -1. When the manager finds no window for the id, the
  // request is dropped.
  CefRefPtr<client::RootWindow> window = manager ? manager->FindWindowByBrowserId(browser_id_) : nullptr;
  if (window) window->SetMinimumSize(width, height);
}

void MiniRemoteHandler::AdjustHeight(int change) {
  client::RootWindowManager* manager = Manager();
  CefRefPtr<client::RootWindow> window = manager ? manager->FindWindowByBrowserId(browser_id_) : nullptr;
  if (!window) return;
  // A Views window cannot change its height by a delta: the page's request is ignored.
  try {
    window->AdjustHeight(change);
  } catch (const NotImplementedException&) {
    LOG(WARNING) << "The mini remote's window does not change its height by " << change;
  }
}

void MiniRemoteHandler::SetState(int font_size, bool notes_expanded) {
  // Sizes below 1 are dropped together with the notes flag. SetState(14, true) sends
  // "setState(14,1); ".
  if (font_size < 1) return;
  SendToRemote("setState(" + std::to_string(font_size) + "," + (notes_expanded ? "1" : "0") + "); ");
}

bool MiniRemoteHandler::SaveState(int font_size, bool notes_expanded) {
  return WindowPrefs::SaveMiniRemoteFontSize(font_size, notes_expanded);
}

void MiniRemoteHandler::OpenRemote() {
  client::MainContext* context = client::MainContext::Get();
  if (!context) return;
  const std::vector<std::string> features = context->GetWebAppFeatures();
  // With this feature the page opens its own remote, and the script is sent without looking at
  // whether one is open.
  if (std::find(features.begin(), features.end(), kWebMiniRemoteFeature) != features.end()) {
    ExecuteInMainApp(kOpenWebRemoteScript);
    return;
  }
  std::shared_ptr<MiniRemoteHandler> handler = context->GetMiniRemoteHandler();
  // Otherwise a second request while the remote is open changes nothing.
  if (handler && handler->IsRemoteOpen()) return;
  std::shared_ptr<AppController> controller = context->GetAppController();
  const std::string theme = controller ? WideToUtf8(controller->GetThemeName()) : "dark";
  CefRefPtr<CefBrowser> browser = MainBrowser();
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  if (!frame) return;
  // The main page's renderer is asked to launch the window: argument 0 is the address ending in
  // the theme name, argument 1 the window features. open_ stays as it is until OnRemoteOpened is
  // called.
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("launch_url");
  message->GetArgumentList()->SetString(0, std::string(kMiniRemoteUrlPrefix) + theme);
  message->GetArgumentList()->SetString(1, kRemoteFeatures);
  frame->SendProcessMessage(PID_RENDERER, message);
}

void MiniRemoteHandler::CloseRemote() {
  client::RootWindowManager* manager = Manager();
  CefRefPtr<client::RootWindow> window = manager ? manager->FindWindowByBrowserId(browser_id_) : nullptr;
  // This only asks the window to close; OnRemoteClosed clears the state.
  if (window) window->CloseWindow(false);
}

}  // namespace orvik
