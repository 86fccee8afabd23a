// Start-up and shut-down hooks for the pieces of the stand-in that live beside the core (renderer
// thread, message transport, ...). CefInitialize runs the initialise hooks in ascending order after
// the IO and FILE threads have started and before OnContextInitialized is queued; CefShutdown runs
// the shut-down hooks in the reverse order before those threads stop.
//
// Register from a translation unit that is linked anyway (a static object in a file that the
// browser or frame code references), or explicitly before CefInitialize: an object file of a static
// library that nothing references is not linked, and its static objects never run.
#pragma once

#include <functional>
#include <string>

namespace cef_internal {

struct LifecycleHook {
  std::string name;
  int order = 0;
  std::function<void()> on_initialize;
  std::function<void()> on_shutdown;
};

// Thread-safe; a hook with the name of an existing one replaces it.
void RegisterLifecycleHook(LifecycleHook hook);
void UnregisterLifecycleHook(const std::string& name);

// Helper for static registration: `static cef_internal::LifecycleHookRegistrar reg({...});`
struct LifecycleHookRegistrar {
  explicit LifecycleHookRegistrar(LifecycleHook hook) { RegisterLifecycleHook(std::move(hook)); }
};

}  // namespace cef_internal

#include "include/cef_app.h"

namespace cef_internal {

// Runs a sub-process of the given type ("renderer", "gpu-process", ...) for CefExecuteProcess and
// returns its exit code. Without a role for the type, CefExecuteProcess returns the configured code.
using SubProcessRole = std::function<int(const CefMainArgs& args, CefRefPtr<CefApp> app)>;
void RegisterSubProcessRole(const std::string& type, SubProcessRole role);

// The application object and settings of the running browser (null / defaults when not initialised).
CefRefPtr<CefApp> CurrentApp();
CefSettings CurrentSettings();
// True between a successful CefInitialize and CefShutdown.
bool IsInitialized();

}  // namespace cef_internal
