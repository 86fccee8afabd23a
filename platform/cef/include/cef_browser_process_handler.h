// Browser-process events of the application.
#pragma once

#include <cstdint>

#include "include/cef_base.h"
#include "include/cef_command_line.h"
#include "include/cef_preference.h"
#include "include/cef_request_context_handler.h"

class CefClient;

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  // During CefInitialize, once for each preference type.
  virtual void OnRegisterCustomPreferences(cef_preferences_type_t /*type*/,
                                           CefRawPtr<CefPreferenceRegistrar> /*registrar*/) {}
  // On the UI thread, once the browser is initialised.
  virtual void OnContextInitialized() {}
  // Before a sub-process is started, with its command line.
  virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> /*command_line*/) {}
  virtual bool OnAlreadyRunningAppRelaunch(CefRefPtr<CefCommandLine> /*command_line*/,
                                           const CefString& /*current_directory*/) {
    return false;
  }
  // With an externally pumped loop: call CefDoMessageLoopWork after `delay_ms` (0 or less: soon).
  // Called from any thread.
  virtual void OnScheduleMessagePumpWork(std::int64_t /*delay_ms*/) {}
  virtual CefRefPtr<CefClient> GetDefaultClient();
  virtual CefRefPtr<CefRequestContextHandler> GetDefaultRequestContextHandler() { return nullptr; }
};
