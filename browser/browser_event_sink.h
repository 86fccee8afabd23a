// The window-level browser events that a client handler reports to its window.
#pragma once

#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_image.h"
#include "include/cef_menu_model.h"

namespace client {

// Always called on the main thread.
class BrowserEventSink {
 public:
  virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnBrowserClosing(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnBrowserClosed(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnAddressChange(const std::string& url) = 0;
  virtual void OnTitleChange(const std::string& title) = 0;
  virtual void OnFaviconImage(CefRefPtr<CefImage> /*image*/) {}
  virtual void OnFullscreenChange(bool fullscreen) = 0;
  // True when the window handled the new size.
  virtual bool OnAutoResize(const CefSize& new_size) = 0;
  virtual void OnLoadingStateChange(bool is_loading, bool can_go_back, bool can_go_forward) = 0;
  virtual void OnDraggableRegionsChanged(const std::vector<CefDraggableRegion>& regions) = 0;
  virtual void OnTakeFocus(bool /*next*/) {}
  virtual void OnBeforeContextMenu(CefRefPtr<CefMenuModel> /*model*/) {}

 protected:
  virtual ~BrowserEventSink() = default;
};

}  // namespace client
