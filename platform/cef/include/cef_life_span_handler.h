// Creation and closing of browsers and popups. UI thread.
#pragma once

#include "include/cef_browser.h"

class CefClient;

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
 public:
  typedef cef_window_open_disposition_t WindowOpenDisposition;

  // Before a popup is made; return true to cancel it. `client` (and the other in/out arguments)
  // may be replaced for the popup.
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                             int /*popup_id*/, const CefString& /*target_url*/,
                             const CefString& /*target_frame_name*/,
                             WindowOpenDisposition /*target_disposition*/, bool /*user_gesture*/,
                             const CefPopupFeatures& /*popupFeatures*/,
                             CefWindowInfo& /*windowInfo*/, CefRefPtr<CefClient>& /*client*/,
                             CefBrowserSettings& /*settings*/,
                             CefRefPtr<CefDictionaryValue>& /*extra_info*/,
                             bool* /*no_javascript_access*/) {
    return false;
  }
  // A popup allowed by OnBeforePopup was not made after all.
  virtual void OnBeforePopupAborted(CefRefPtr<CefBrowser> /*browser*/, int /*popup_id*/) {}
  virtual void OnBeforeDevToolsPopup(CefRefPtr<CefBrowser> /*browser*/,
                                     CefWindowInfo& /*windowInfo*/,
                                     CefRefPtr<CefClient>& /*client*/,
                                     CefBrowserSettings& /*settings*/,
                                     CefRefPtr<CefDictionaryValue>& /*extra_info*/,
                                     bool* /*use_default_window*/) {}
  virtual void OnAfterCreated(CefRefPtr<CefBrowser> /*browser*/) {}
  // Return true when the client closes the browser's window itself.
  virtual bool DoClose(CefRefPtr<CefBrowser> /*browser*/) { return false; }
  // Last event of a browser; drop every reference to it here.
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> /*browser*/) {}
};
