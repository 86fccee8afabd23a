// A view that holds one browser; the browser is created when the view first enters a window.
#pragma once

#include "include/views/cef_view.h"

class CefBrowserViewDelegate : public virtual CefViewDelegate {
 public:
  virtual void OnBrowserCreated(CefRefPtr<CefBrowserView> /*browser_view*/, CefRefPtr<CefBrowser> /*browser*/) {}
  virtual void OnBrowserDestroyed(CefRefPtr<CefBrowserView> /*browser_view*/, CefRefPtr<CefBrowser> /*browser*/) {}
  // The delegate of a popup's browser view; null gives the popup a default window.
  virtual CefRefPtr<CefBrowserViewDelegate> GetDelegateForPopupBrowserView(
      CefRefPtr<CefBrowserView> /*browser_view*/, const CefBrowserSettings& /*settings*/,
      CefRefPtr<CefClient> /*client*/, bool /*is_devtools*/) {
    return nullptr;
  }
  // True when the delegate showed the popup view itself.
  virtual bool OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> /*browser_view*/,
                                         CefRefPtr<CefBrowserView> /*popup_browser_view*/, bool /*is_devtools*/) {
    return false;
  }
  virtual cef_chrome_toolbar_type_t GetChromeToolbarType(CefRefPtr<CefBrowserView> /*browser_view*/) {
    return CEF_CTT_NONE;
  }
  virtual bool UseFramelessWindowForPictureInPicture(CefRefPtr<CefBrowserView> /*browser_view*/) { return false; }
};

class CefBrowserView : public virtual CefView {
 public:
  static CefRefPtr<CefBrowserView> CreateBrowserView(CefRefPtr<CefClient> client, const CefString& url,
                                                     const CefBrowserSettings& settings,
                                                     CefRefPtr<CefDictionaryValue> extra_info,
                                                     CefRefPtr<CefRequestContext> request_context,
                                                     CefRefPtr<CefBrowserViewDelegate> delegate);
  static CefRefPtr<CefBrowserView> GetForBrowser(CefRefPtr<CefBrowser> browser);
  // Null until the view has entered a window.
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual CefRefPtr<CefClient> GetClient() = 0;
  // Null: this framework has no browser toolbar of its own.
  virtual CefRefPtr<CefView> GetChromeToolbar() = 0;
  virtual void SetPreferAccelerators(bool prefer_accelerators) = 0;
  virtual bool GetPreferAccelerators() = 0;
  // The popup path: asks this view's delegate for the popup's delegate, makes the popup's view
  // and offers it to OnPopupBrowserViewCreated; a popup nobody shows gets a default window.
  virtual CefRefPtr<CefBrowserView> OpenPopup(CefRefPtr<CefClient> client, const CefString& url, bool is_devtools) = 0;
};
