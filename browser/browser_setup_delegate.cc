/*
 * Performs the browser process's one-time setup at two moments of CEF startup. Preferences are
 * declared while CEF is still building its registries; crash keys, revocation sets, scheme
 * handlers and the preview capture hook wait until the global context is initialized.
 */
#include "browser/browser_setup_delegate.h"

#include "browser/client_media_request_handler_factory.h"
#include "browser/client_request_handler_factory.h"
#include "browser/screenshare_media.h"
#include "browser/window_prefs.h"
#include "include/cef_crash_util.h"
#include "include/cef_file_util.h"

namespace client {

void BrowserSetupDelegate::OnRegisterCustomPreferences(CefRefPtr<BrowserProcessApp> /*app*/,
                                                       cef_preferences_type_t type,
                                                       CefRawPtr<CefPreferenceRegistrar> registrar) {
  // CEF also asks for preferences of request contexts. The window preferences belong to the global
  // registry, so other types are ignored.
  if (type == CEF_PREFERENCES_TYPE_GLOBAL) orvik::WindowPrefs::RegisterPreferences(registrar);
}

void BrowserSetupDelegate::OnContextInitialized(CefRefPtr<BrowserProcessApp> /*app*/) {
  if (CefCrashReportingEnabled()) {
    CefSetCrashKeyValue("testkey_small1", "value1_small_browser");
    CefSetCrashKeyValue("testkey_small2", "value2_small_browser");
    CefSetCrashKeyValue("testkey_medium1", "value1_medium_browser");
    CefSetCrashKeyValue("testkey_medium2", "value2_medium_browser");
    CefSetCrashKeyValue("testkey_large1", "value1_large_browser");
    CefSetCrashKeyValue("testkey_large2", "value2_large_browser");
  }
  const CefString crl_sets_path = CefCommandLine::GetGlobalCommandLine()->GetSwitchValue("crl-sets-path");
  // A missing switch yields an empty value, and then no file is loaded.
  if (!crl_sets_path.empty()) CefLoadCRLSetsFile(crl_sets_path);
  RegisterClientSchemeHandler();
  RegisterMediaSchemeHandler();
  SetPreviewCapture(&orvik::ScreenshareMedia::CapturePreview);
}

}  // namespace client
