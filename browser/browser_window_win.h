// The browser of a native root window in a child window.
#pragma once

#include "browser/browser_window.h"

namespace client {

// CEF creates the child window; this class stores no handle and asks the browser for it each time.
// Placement, visibility and focus calls therefore do nothing while there is no browser.
class BrowserWindowWin : public BrowserWindowBase {
 public:
  // Creates the client handler but no browser.
  BrowserWindowWin(BrowserWindowOwner* owner, bool handler_flag, const std::string& startup_url);

  void CreateBrowser(HWND parent_handle, const CefRect& rect, const CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extra_info,
                     CefRefPtr<CefRequestContext> request_context) override;
  void GetPopupConfig(HWND temp_handle, CefWindowInfo& window_info, CefRefPtr<CefClient>& client) override;
  void ShowPopup(HWND parent_handle, int x, int y, size_t width, size_t height) override;
  void Show() override;
  // Shrinks the window to zero size instead of hiding it.
  void Hide() override;
  void Undo() override;
  void Redo() override;
  void SetBounds(int x, int y, size_t width, size_t height) override;
  void SetSize(size_t width, size_t height) override;
  void SetFocus(bool focus) override;
  // Null until the browser exists and after it has closed.
  HWND GetWindowHandle() const override;
};

}  // namespace client
