#include "browser/mini_remote_handler.h"

#include "browser/bridge_messages.h"
#include "browser/main_context.h"
#include "include/cef_frame.h"

namespace orvik {

bool MiniRemoteHandler::IsOpen() const {
  std::lock_guard<std::mutex> lock(lock_);
  return open_;
}

int MiniRemoteHandler::GetBrowserId() const {
  std::lock_guard<std::mutex> lock(lock_);
  return browser_id_;
}

void MiniRemoteHandler::OnRemoteOpened(int browser_id) {
  std::lock_guard<std::mutex> lock(lock_);
  open_ = true;
  browser_id_ = browser_id;
}

void MiniRemoteHandler::OnRemoteClosed() {
  std::lock_guard<std::mutex> lock(lock_);
  open_ = false;
  browser_id_ = -1;
}

bool MiniRemoteHandler::ExecuteInMainApp(const std::string& script) {
  client::MainContext* context = client::MainContext::Get();
  CefRefPtr<CefBrowser> browser = context ? context->GetMainBrowser() : nullptr;
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  if (!frame) return false;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(client::bridge::kExecuteJavascript);
  message->GetArgumentList()->SetString(0, script);
  frame->SendProcessMessage(PID_RENDERER, message);
  return true;
}

bool MiniRemoteHandler::OnMainPropertyChanged(const CefString&, CefRefPtr<CefValue>) { return false; }
void MiniRemoteHandler::OnNativeResponse(const CefString&, const CefString&) {}
void MiniRemoteHandler::GetSpeakerNotes(const std::string&) {}
void MiniRemoteHandler::SetSpeakerNotes(const std::string&, const std::string&) {}
void MiniRemoteHandler::SetMinimumSize(int, int) {}
void MiniRemoteHandler::AdjustHeight(int) {}
void MiniRemoteHandler::SaveState(int, bool) {}
void MiniRemoteHandler::OpenRemote() {}
void MiniRemoteHandler::CloseRemote() {}

}  // namespace orvik
