#include "browser/client_handler.h"

#include "browser/bridge_dispatcher.h"
#include "browser/main_context.h"
#include "browser/main_message_loop.h"
#include "browser/root_window_manager.h"
#include "browser/util.h"
#include "include/cef_command_line.h"
#include "include/wrapper/cef_helpers.h"

#include <shellapi.h>

namespace client {

namespace {

// Runs `task` on the main thread: at once there, else posted with a reference to the handler.
template <class F>
void OnMain(ClientHandler* handler, F task) {
  MainMessageLoop* loop = MainMessageLoop::Get();
  if (!loop || loop->RunsTasksOnCurrentThread()) {
    task();
    return;
  }
  CefRefPtr<ClientHandler> keep(handler);
  loop->PostCallback(base::OnceClosure([keep, task] { task(); }));
}

}  // namespace

ClientHandler::ClientHandler(BrowserEventSink* event_sink, bool show_controls, const std::string& start_url)
    : showControls(show_controls), startUrl(start_url), eventSink(event_sink) {}

bool ClientHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                             CefProcessId source_process, CefRefPtr<CefProcessMessage> message) {
  return DispatchBridgeMessage(messageRouter, editableFocused, browser, frame, source_process, message);
}

void ClientHandler::OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, const CefString& url) {
  if (!frame || !frame->IsMain()) return;
  std::string text = url.ToString();
  OnMain(this, [this, text] {
    if (eventSink) eventSink->OnAddressChange(text);
  });
}

void ClientHandler::OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) {
  std::string text = title.ToString();
  OnMain(this, [this, text] {
    if (eventSink) eventSink->OnTitleChange(text);
  });
}

void ClientHandler::OnFullscreenModeChange(CefRefPtr<CefBrowser>, bool fullscreen) {
  OnMain(this, [this, fullscreen] {
    if (eventSink) eventSink->OnFullscreenChange(fullscreen);
  });
}

bool ClientHandler::OnAutoResize(CefRefPtr<CefBrowser>, const CefSize& new_size) {
  OnMain(this, [this, new_size] {
    if (eventSink) eventSink->OnAutoResize(new_size);
  });
  return true;
}

void ClientHandler::OnDraggableRegionsChanged(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                              const std::vector<CefDraggableRegion>& regions) {
  OnMain(this, [this, regions] {
    if (eventSink) eventSink->OnDraggableRegionsChanged(regions);
  });
}

bool ClientHandler::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int, const CefString& target_url,
                                  const CefString&, WindowOpenDisposition, bool, const CefPopupFeatures& popup_features,
                                  CefWindowInfo& window_info, CefRefPtr<CefClient>& client,
                                  CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue>& extra_info, bool*) {
  CEF_REQUIRE_UI_THREAD();
  const std::string url = target_url.ToString();
  orvik::WindowKind kind = orvik::GetInternalPageKind(url);
  if (kind == orvik::WindowKindExternal) {
    // Outside addresses open in the system browser.
    std::wstring wide = orvik::Utf8ToWide(url);
    ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return true;
  }
  MainContext* context = MainContext::Get();
  RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
  if (!manager) return true;
  bool owned = kind != orvik::WindowKindMiniRemote && kind != orvik::WindowKindBroadcast &&
               kind != orvik::WindowKindApiTester;
  manager->CreatePopupRootWindow(kind, showControls, owned, popup_features, window_info, client, settings,
                                 extra_info);
  return false;
}

void ClientHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (!messageRouter) messageRouter = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
  ++browserCount;
  OnMain(this, [this, browser] {
    if (eventSink) eventSink->OnBrowserCreated(browser);
  });
}

bool ClientHandler::DoClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  OnMain(this, [this, browser] {
    if (eventSink) eventSink->OnBrowserClosing(browser);
  });
  return false;
}

void ClientHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (messageRouter) messageRouter->OnBeforeClose(browser);
  if (--browserCount == 0) messageRouter = nullptr;
  OnMain(this, [this, browser] {
    if (eventSink) eventSink->OnBrowserClosed(browser);
  });
}

void ClientHandler::OnLoadingStateChange(CefRefPtr<CefBrowser>, bool is_loading, bool can_go_back,
                                         bool can_go_forward) {
  OnMain(this, [this, is_loading, can_go_back, can_go_forward] {
    if (eventSink) eventSink->OnLoadingStateChange(is_loading, can_go_back, can_go_forward);
  });
}

void ClientHandler::DetachDelegate() {
  OnMain(this, [this] { eventSink = nullptr; });
}

void ClientHandler::Undo(CefRefPtr<CefBrowser> browser) {
  if (browser && browser->GetFocusedFrame()) browser->GetFocusedFrame()->Undo();
}

void ClientHandler::Redo(CefRefPtr<CefBrowser> browser) {
  if (browser && browser->GetFocusedFrame()) browser->GetFocusedFrame()->Redo();
}

}  // namespace client
