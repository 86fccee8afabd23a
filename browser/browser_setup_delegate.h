// The browser process's one delegate: window preferences, crash keys, revocation sets and the two
// custom schemes.
#pragma once

#include "browser/browser_process_app.h"

namespace client {

class BrowserSetupDelegate : public BrowserProcessDelegate {
 public:
  BrowserSetupDelegate() = default;

  void OnRegisterCustomPreferences(CefRefPtr<BrowserProcessApp> app, cef_preferences_type_t type,
                                   CefRawPtr<CefPreferenceRegistrar> registrar) override;
  void OnContextInitialized(CefRefPtr<BrowserProcessApp> app) override;

 private:
  IMPLEMENT_REFCOUNTING(BrowserSetupDelegate);
};

}  // namespace client
