#include "browser/mini_remote_handler.h"

#include <algorithm>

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

constexpr char kShownScript[] =
    "VuroveRudizu.enableSlideThumbnailNotifications(true);VuroveRudizu.remote_visible = true;";
constexpr char kOpenWebRemoteScript[] = "gApp.openMiniRemoteWindow();";
constexpr char kRemoteFeatures[] = "width=550,height=278";

bool Send(CefRefPtr<CefBrowser> browser, const char* name, const std::string& script) {
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  if (!frame) return false;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  message->GetArgumentList()->SetString(0, script);
  frame->SendProcessMessage(PID_RENDERER, message);
  return true;
}

client::RootWindowManager* Manager() {
  client::MainContext* context = client::MainContext::Get();
  return context ? context->GetRootWindowManager() : nullptr;
}

// The mirror is handed over as one string literal, so no property text can end it early.
std::string UpdateScript(const nlohmann::json& mirror) {
  return "updateProperty(" + JsStringLiteral(mirror.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), '\'') +
         ");";
}

// The awaited call in the page's native-call wrapper, answered under a fixed call id.
std::string AwaitedCall(const std::string& call, const char* call_id) {
  return "async function orvik_runNative() { const orvik_read = () => { return " + call +
         "; }; const orvik_result = await orvik_read(); window.orvik_nativeCallback(" + JsStringLiteral(call_id, '"') +
         ", JSON.stringify(orvik_result)); } orvik_runNative();";
}

// A JSON text as a script expression; text that is not JSON becomes null.
std::string JsonExpression(const std::string& json) {
  try {
    return nlohmann::json::parse(json).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    return "null";
  }
}

}  // namespace

CefRefPtr<CefBrowser> MiniRemoteHandler::MainBrowser() const {
  client::RootWindowManager* manager = Manager();
  CefRefPtr<client::RootWindow> window = manager ? manager->FindMainWindow() : nullptr;
  return window ? window->GetBrowser() : nullptr;
}

CefRefPtr<CefBrowser> MiniRemoteHandler::RemoteBrowser() const {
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
  // The remote sends the notes written as a literal; only a JSON literal is taken as such, any
  // other text as plain text.
  std::string literal;
  try {
    const nlohmann::json parsed = nlohmann::json::parse(notes);
    literal = parsed.is_string() ? parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                 : JsStringLiteral(notes, '"');
  } catch (const nlohmann::json::exception&) {
    literal = JsStringLiteral(notes, '"');
  }
  ExecuteInMainApp(AwaitedCall("VuroveRudizu.setSpeakerNotes(" + JsStringLiteral(id, '"') + " , " + literal + ")",
                               "setSpeakerNotes"));
}

void MiniRemoteHandler::SetMinimumSize(int width, int height) {
  client::RootWindowManager* manager = Manager();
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
  if (std::find(features.begin(), features.end(), kWebMiniRemoteFeature) != features.end()) {
    ExecuteInMainApp(kOpenWebRemoteScript);
    return;
  }
  std::shared_ptr<MiniRemoteHandler> handler = context->GetMiniRemoteHandler();
  if (handler && handler->IsRemoteOpen()) return;
  std::shared_ptr<AppController> controller = context->GetAppController();
  const std::string theme = controller ? WideToUtf8(controller->GetThemeName()) : "dark";
  CefRefPtr<CefBrowser> browser = MainBrowser();
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  if (!frame) return;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("launch_url");
  message->GetArgumentList()->SetString(0, std::string(kMiniRemoteUrlPrefix) + theme);
  message->GetArgumentList()->SetString(1, kRemoteFeatures);
  frame->SendProcessMessage(PID_RENDERER, message);
}

void MiniRemoteHandler::CloseRemote() {
  client::RootWindowManager* manager = Manager();
  CefRefPtr<client::RootWindow> window = manager ? manager->FindWindowByBrowserId(browser_id_) : nullptr;
  if (window) window->CloseWindow(false);
}

}  // namespace orvik
