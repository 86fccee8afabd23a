/*
 * Tracks the life of one browser from its client handler's events and relays them to the owner.
 * Stored state changes before the owner is called, so the owner can query the window from inside
 * its callback.
 */
#include "browser/browser_window.h"

#include "include/wrapper/cef_helpers.h"

namespace client {

BrowserWindowBase::~BrowserWindowBase() {
  // The handler is still set if the window goes away before OnBrowserClosed. It is
  // reference-counted and may live longer, so its link to this object is cut here.
  if (client_handler_) client_handler_->DetachDelegate();
}

void BrowserWindowBase::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  browser_ = browser;
  owner_->OnBrowserReady(browser);
}

void BrowserWindowBase::OnBrowserClosing(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  is_closing_ = true;
  owner_->OnBrowserClosing(browser);
}

void BrowserWindowBase::OnBrowserClosed(CefRefPtr<CefBrowser> /*browser*/) {
  CEF_REQUIRE_UI_THREAD();
  // Both references are dropped before the owner is told, because no member may be touched after
  // that call.
  browser_ = nullptr;
  if (client_handler_) {
    client_handler_->DetachDelegate();
    client_handler_ = nullptr;
  }
  // The owner may delete this object.
  owner_->OnBrowserWindowGone();
}

void BrowserWindowBase::OnAddressChange(const std::string& url) { owner_->OnAddressChanged(url); }
void BrowserWindowBase::OnTitleChange(const std::string& title) { owner_->OnTitleChanged(title); }
void BrowserWindowBase::OnFullscreenChange(bool fullscreen) { owner_->OnFullscreenChanged(fullscreen); }
bool BrowserWindowBase::OnAutoResize(const CefSize& new_size) { return owner_->OnAutoResize(new_size); }
void BrowserWindowBase::OnLoadingStateChange(bool is_loading, bool can_go_back, bool can_go_forward) {
  owner_->OnLoadingStateChanged(is_loading, can_go_back, can_go_forward);
}
void BrowserWindowBase::OnDraggableRegionsChanged(const std::vector<CefDraggableRegion>& regions) {
  owner_->OnDraggableRegionsChanged(regions);
}

}  // namespace client
