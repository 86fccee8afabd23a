// The application object and the life of the embedded browser in a process.
#pragma once

#include <windows.h>

#include "include/cef_base.h"
#include "include/cef_browser_process_handler.h"
#include "include/cef_command_line.h"
#include "include/cef_resource_bundle_handler.h"
#include "include/cef_scheme_registrar.h"

class CefRenderProcessHandler;

// Arguments of the process's entry point.
class CefMainArgs {
 public:
  CefMainArgs() = default;
  explicit CefMainArgs(HINSTANCE hInstance) : instance(hInstance) {}
  CefMainArgs(int argc_, char** argv_) : argc(argc_), argv(argv_) {}
  HINSTANCE instance = nullptr;
  int argc = 0;
  char** argv = nullptr;
};

class CefApp : public virtual CefBaseRefCounted {
 public:
  // `process_type` is empty in the browser process.
  virtual void OnBeforeCommandLineProcessing(const CefString& /*process_type*/,
                                             CefRefPtr<CefCommandLine> /*command_line*/) {}
  virtual void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> /*registrar*/) {}
  virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler();
};

// Runs a sub-process (the "type" switch of the command line) and returns its exit code, or -1 in
// the browser process.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);
// Initialises the embedded browser in the browser process; the calling thread becomes TID_UI.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);
// The exit code to use when CefInitialize failed.
int CefGetExitCode();
// On the UI thread: stops the embedded browser's threads and writes the preferences.
void CefShutdown();
// One pass of the UI thread's pending work (for an externally pumped loop).
void CefDoMessageLoopWork();
// Runs the UI thread's tasks and window messages until CefQuitMessageLoop (or WM_QUIT).
void CefRunMessageLoop();
// Ends CefRunMessageLoop once the work queued before it has run. Thread-safe.
void CefQuitMessageLoop();
void CefSetOSModalLoop(bool osModalLoop);
void CefEnableHighDPISupport();

extern "C" {
// The embedded browser's minimum log level (as logging::GetMinLogLevel).
int cef_get_min_log_level();
}
