// Focus events of a browser. UI thread.
#pragma once

#include "include/cef_browser.h"

class CefFocusHandler : public virtual CefBaseRefCounted {
 public:
  typedef cef_focus_source_t FocusSource;
  // Focus leaves the browser's last (next true) or first element.
  virtual void OnTakeFocus(CefRefPtr<CefBrowser> /*browser*/, bool /*next*/) {}
  // The browser asks for focus (SetFocus: FOCUS_SOURCE_SYSTEM; a main-frame load:
  // FOCUS_SOURCE_NAVIGATION). Return true to refuse it.
  virtual bool OnSetFocus(CefRefPtr<CefBrowser> /*browser*/, FocusSource /*source*/) { return false; }
  virtual void OnGotFocus(CefRefPtr<CefBrowser> /*browser*/) {}
};
