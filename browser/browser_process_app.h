// Application object of the browser process: the fixed switch list, the pump scheduling hook and
// its delegates.
#pragma once

#include <set>

#include "browser/client_app.h"
#include "include/cef_browser_process_handler.h"
#include "include/cef_client.h"
#include "include/cef_render_process_handler.h"
#include "include/internal/cef_settings.h"

namespace client {

class BrowserProcessApp;

// Browser-process delegates; every operation does nothing by default.
class BrowserProcessDelegate : public virtual CefBaseRefCounted {
 public:
  virtual void OnBeforeCommandLineProcessing(CefRefPtr<BrowserProcessApp> /*app*/,
                                             CefRefPtr<CefCommandLine> /*command_line*/) {}
  virtual void OnRegisterCustomPreferences(CefRefPtr<BrowserProcessApp> /*app*/, cef_preferences_type_t /*type*/,
                                           CefRawPtr<CefPreferenceRegistrar> /*registrar*/) {}
  virtual void OnContextInitialized(CefRefPtr<BrowserProcessApp> /*app*/) {}
  virtual void OnBeforeChildProcessLaunch(CefRefPtr<BrowserProcessApp> /*app*/,
                                          CefRefPtr<CefCommandLine> /*command_line*/) {}
};

class BrowserProcessApp : public ClientApp, public CefBrowserProcessHandler {
 public:
  using DelegateSet = std::set<CefRefPtr<BrowserProcessDelegate>>;

  // The value of "disable-features", passed exactly as written.
  static constexpr char kDisabledFeatures[] =
      "CalculateNativeWinOcclusion,IntensiveWakeUpThrottling, TimeoutHangingVideoCaptureStarts, "
      "IPH_DemoMode, UserEducationExperienceVersion2, WebRtcHideLocalIpsWithMdns";

  BrowserProcessApp();

  // Called by MainContext::FillCefSettings before anything else fills the settings.
  static void FillSettings(CefRefPtr<CefCommandLine> command_line, CefSettings& settings);

  // CefApp
  void OnBeforeCommandLineProcessing(const CefString& process_type, CefRefPtr<CefCommandLine> command_line) override;
  void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> /*registrar*/) override {}
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  // Where the embedded browser runs the renderer side inside this process, as it does on this
  // platform, it takes the renderer's handler from here; none unless set.
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return render_process_handler_; }
  void SetRenderProcessHandler(CefRefPtr<CefRenderProcessHandler> handler) { render_process_handler_ = handler; }

  // CefBrowserProcessHandler
  void OnRegisterCustomPreferences(cef_preferences_type_t type, CefRawPtr<CefPreferenceRegistrar> registrar) override;
  void OnContextInitialized() override;
  void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) override;
  bool OnAlreadyRunningAppRelaunch(CefRefPtr<CefCommandLine> command_line,
                                   const CefString& current_directory) override;
  void OnScheduleMessagePumpWork(std::int64_t delay) override;
  CefRefPtr<CefClient> GetDefaultClient() override { return nullptr; }
  CefRefPtr<CefRequestContextHandler> GetDefaultRequestContextHandler() override { return nullptr; }

  const DelegateSet& delegates() const { return delegates_; }

 private:
  DelegateSet delegates_;
  CefRefPtr<CefRenderProcessHandler> render_process_handler_;
};

}  // namespace client
