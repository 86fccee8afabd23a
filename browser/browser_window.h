// The browser of a native root window: events from its client handler reach the root window
// through BrowserWindowOwner.
#pragma once

#include <string>
#include <vector>

#include "browser/browser_event_sink.h"
#include "browser/client_handler.h"
#include "include/cef_browser.h"
#include "include/cef_request_context.h"

namespace client {

// What a browser window calls on its root window (main thread).
class BrowserWindowOwner {
 public:
  // GetBrowser() already returns this browser during the call.
  virtual void OnBrowserReady(CefRefPtr<CefBrowser> browser) = 0;
  // IsClosing() is already true here, while the browser pointer has not been cleared yet.
  virtual void OnBrowserClosing(CefRefPtr<CefBrowser> browser) = 0;
  // The window has released its browser and client handler by now and touches no member
  // afterwards, so the owner may delete it inside this call.
  virtual void OnBrowserWindowGone() = 0;
  virtual void OnAddressChanged(const std::string& url) = 0;
  virtual void OnTitleChanged(const std::string& title) = 0;
  virtual void OnFullscreenChanged(bool fullscreen) = 0;
  // The result travels back to the client handler as the answer to its own OnAutoResize call.
  virtual bool OnAutoResize(const CefSize& new_size) = 0;
  virtual void OnLoadingStateChanged(bool is_loading, bool can_go_back, bool can_go_forward) = 0;
  virtual void OnDraggableRegionsChanged(const std::vector<CefDraggableRegion>& regions) = 0;

 protected:
  // Protected, so nobody can delete an owner through this interface.
  virtual ~BrowserWindowOwner() = default;
};

// Holds the state common to native browser windows and relays handler events. A derived class
// creates client_handler_ and implements the window operations.
class BrowserWindowBase : public BrowserEventSink {
 public:
  // BrowserEventSink.
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserClosing(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserClosed(CefRefPtr<CefBrowser> browser) override;
  void OnAddressChange(const std::string& url) override;
  void OnTitleChange(const std::string& title) override;
  void OnFullscreenChange(bool fullscreen) override;
  bool OnAutoResize(const CefSize& new_size) override;
  void OnLoadingStateChange(bool is_loading, bool can_go_back, bool can_go_forward) override;
  void OnDraggableRegionsChanged(const std::vector<CefDraggableRegion>& regions) override;

  // extra_info is passed by reference so that an implementation can create the dictionary when it
  // comes in null.
  virtual void CreateBrowser(HWND parent_handle, const CefRect& rect, const CefBrowserSettings& settings,
                             CefRefPtr<CefDictionaryValue>& extra_info,
                             CefRefPtr<CefRequestContext> request_context) = 0;
  // Fills window_info and client in place for a popup; temp_handle is its parent until ShowPopup
  // supplies the real one.
  virtual void GetPopupConfig(HWND temp_handle, CefWindowInfo& window_info, CefRefPtr<CefClient>& client) = 0;
  virtual void ShowPopup(HWND parent_handle, int x, int y, size_t width, size_t height) = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void Undo() = 0;
  virtual void Redo() = 0;
  virtual void SetBounds(int x, int y, size_t width, size_t height) = 0;
  virtual void SetSize(size_t width, size_t height) = 0;
  virtual void SetFocus(bool focus) = 0;
  // The scale is ignored by default and reported as 1.0; a class that uses it has to override both
  // methods.
  virtual void SetScaleFactor(float /*scale*/) {}
  virtual float GetScaleFactor() const { return 1.0f; }
  virtual HWND GetWindowHandle() const = 0;

  // Null before OnBrowserCreated and again after OnBrowserClosed.
  CefRefPtr<CefBrowser> GetBrowser() const { return browser_; }
  // Stays true once closing has begun.
  bool IsClosing() const { return is_closing_; }

  ~BrowserWindowBase() override;

 protected:
  explicit BrowserWindowBase(BrowserWindowOwner* owner) : owner_(owner) {}

  // Not owned and called without a null check, so it must outlive this object.
  BrowserWindowOwner* const owner_;
  CefRefPtr<CefBrowser> browser_;
  // Null after OnBrowserClosed, so later users have to test it.
  CefRefPtr<ClientHandler> client_handler_;
  bool is_closing_ = false;
};

}  // namespace client
