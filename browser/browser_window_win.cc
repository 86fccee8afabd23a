/*
 * Hosts a browser in a child window of a native root window. A browser comes either from
 * CreateBrowser or as a popup configured by GetPopupConfig and later placed by ShowPopup. In both
 * cases the client handler reports the finished browser through OnBrowserCreated, and from then on
 * the window operations find their handle through it.
 */
#include "browser/browser_window_win.h"

#include "browser/bridge_origin.h"
#include "browser/bridge_records.h"
#include "browser/client_handler_std.h"
#include "browser/main_context.h"
#include "include/wrapper/cef_helpers.h"

namespace client {

namespace {
constexpr DWORD kChildStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP;
}

BrowserWindowWin::BrowserWindowWin(BrowserWindowOwner* owner, bool handler_flag, const std::string& startup_url)
    : BrowserWindowBase(owner) {
  // The handler exists from construction on, so CreateBrowser and GetPopupConfig can both hand it
  // to CEF.
  client_handler_ = new StandardClientHandler(this, handler_flag, startup_url);
}

void BrowserWindowWin::CreateBrowser(HWND parent_handle, const CefRect& rect, const CefBrowserSettings& settings,
                                     CefRefPtr<CefDictionaryValue>& extra_info,
                                     CefRefPtr<CefRequestContext> request_context) {
  CEF_REQUIRE_UI_THREAD();
  CefWindowInfo window_info;
  window_info.SetAsChild(parent_handle, rect);
  window_info.style = kChildStyle;
  // A parent that must not be activated passes that style on, so its browser does not take
  // activation either.
  if (GetWindowLongPtrW(parent_handle, GWL_EXSTYLE) & WS_EX_NOACTIVATE) window_info.ex_style |= WS_EX_NOACTIVATE;
  if (!extra_info) extra_info = CefDictionaryValue::Create();
  if (MainContext* context = MainContext::Get()) {
    // CEF delivers extra_info to the render process when the browser is created there. These
    // dictionaries are therefore snapshots; later changes need another route.
    extra_info->SetDictionary("appCapabilities", context->GetAppCapabilities().ToDictionary());
    extra_info->SetDictionary("virtualCamera", context->GetVirtualCameraState().ToDictionary());
    AddBridgeOrigin(extra_info, context->GetMainUrl());
  }
  // The call returns before the browser exists; browser_ is set later, in OnBrowserCreated.
  CefBrowserHost::CreateBrowser(window_info, client_handler_.get(), client_handler_->start_url(), settings, extra_info,
                                request_context);
}

void BrowserWindowWin::GetPopupConfig(HWND temp_handle, CefWindowInfo& window_info, CefRefPtr<CefClient>& client) {
  CEF_REQUIRE_UI_THREAD();
  // The rectangle is empty because ShowPopup sets the real position and size.
  window_info.SetAsChild(temp_handle, CefRect());
  window_info.style = kChildStyle;
  window_info.ex_style |= WS_EX_NOACTIVATE;
  // The popup shares this window's handler, so its events arrive at this object.
  client = client_handler_.get();
}

void BrowserWindowWin::ShowPopup(HWND parent_handle, int x, int y, size_t width, size_t height) {
  HWND hwnd = GetWindowHandle();
  if (!hwnd) return;
  // The new parent comes first because x and y are relative to it.
  SetParent(hwnd, parent_handle);
  SetWindowPos(hwnd, nullptr, x, y, static_cast<int>(width), static_cast<int>(height),
               SWP_NOZORDER | SWP_NOACTIVATE);
  const bool no_activate = (GetWindowLongPtrW(parent_handle, GWL_EXSTYLE) & WS_EX_NOACTIVATE) != 0;
  // SW_SHOW would activate the window, which a no-activate parent rules out.
  ShowWindow(hwnd, no_activate ? SW_SHOWNOACTIVATE : SW_SHOW);
}

void BrowserWindowWin::Show() {
  HWND hwnd = GetWindowHandle();
  if (hwnd && !IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_SHOW);
}

// The window stays visible in the Windows sense, so Show does not restore the size; SetBounds or
// SetSize has to.
void BrowserWindowWin::Hide() {
  HWND hwnd = GetWindowHandle();
  // A zero size keeps the browser alive and stops its painting.
  if (hwnd) SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

void BrowserWindowWin::Undo() {
  // The handler is gone once the browser has closed.
  if (client_handler_) client_handler_->Undo(browser_);
}

void BrowserWindowWin::Redo() {
  if (client_handler_) client_handler_->Redo(browser_);
}

void BrowserWindowWin::SetBounds(int x, int y, size_t width, size_t height) {
  if (HWND hwnd = GetWindowHandle())
    SetWindowPos(hwnd, nullptr, x, y, static_cast<int>(width), static_cast<int>(height), SWP_NOZORDER);
}

void BrowserWindowWin::SetSize(size_t width, size_t height) {
  // SWP_NOMOVE makes Windows ignore the zero position.
  if (HWND hwnd = GetWindowHandle())
    SetWindowPos(hwnd, nullptr, 0, 0, static_cast<int>(width), static_cast<int>(height), SWP_NOZORDER | SWP_NOMOVE);
}

void BrowserWindowWin::SetFocus(bool focus) {
  // A focus request made before the browser exists is dropped, not remembered.
  if (browser_) browser_->GetHost()->SetFocus(focus);
}

HWND BrowserWindowWin::GetWindowHandle() const {
  return browser_ ? browser_->GetHost()->GetWindowHandle() : nullptr;
}

}  // namespace client
