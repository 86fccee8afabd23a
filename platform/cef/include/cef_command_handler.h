// Commands of the embedded browser's own menus and shortcuts. UI thread.
#pragma once

#include "include/cef_browser.h"
#include "include/internal/cef_input_types.h"

class CefCommandHandler : public virtual CefBaseRefCounted {
 public:
  // Return true to block the command.
  virtual bool OnChromeCommand(CefRefPtr<CefBrowser> /*browser*/, int /*command_id*/,
                               cef_window_open_disposition_t /*disposition*/) {
    return false;
  }
  virtual bool IsChromeAppMenuItemVisible(CefRefPtr<CefBrowser> /*browser*/, int /*command_id*/) {
    return true;
  }
  virtual bool IsChromeAppMenuItemEnabled(CefRefPtr<CefBrowser> /*browser*/, int /*command_id*/) {
    return true;
  }
  virtual bool IsChromePageActionIconVisible(cef_chrome_page_action_icon_type_t /*icon_type*/) {
    return true;
  }
  virtual bool IsChromeToolbarButtonVisible(cef_chrome_toolbar_button_type_t /*button_type*/) {
    return true;
  }
};
