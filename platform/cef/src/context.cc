// Life of the embedded browser in a process: sub-process start, initialisation (threads, hooks,
// preferences), the UI thread's loop, and shut-down.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "command_line_impl.h"
#include "context_internal.h"
#include "include/base/cef_logging.h"
#include "include/cef_app.h"
#include "include/cef_crash_util.h"
#include "include/cef_file_util.h"
#include "include/cef_sandbox_win.h"
#include "include/wrapper/cef_closure_task.h"
#include "internal_hooks.h"
#include "log_sink.h"
#include "testing/cef_test_control.h"
#include "thread_registry.h"
#include "win/internal/thread_tasks.h"

namespace {

namespace wi = orvik::win::internal;

// Process-wide state. mutex guards the plain fields; quit and work_count are atomic and are used
// without it. The lock is not recursive, so code here copies what it needs and lets go before it
// calls the application, a hook or a role.
struct State {
  std::mutex mutex;
  bool initialized = false;
  CefSettings settings;
  CefRefPtr<CefApp> app;
  DWORD ui_thread = 0;
  bool external_pump = false;
  std::atomic<bool> quit{false};
  bool init_fails = false;
  int exit_code = 0;
  int sub_process_exit_code = 0;
  std::atomic<int> work_count{0};
  std::function<void()> work_hook;
  bool crash_reporting = false;
  std::vector<std::pair<std::string, std::string>> crash_keys;
  std::vector<std::string> crl_files;
  std::vector<cef_internal::LifecycleHook> hooks;
  std::map<std::string, cef_internal::SubProcessRole> roles;
  std::vector<cef_internal::CustomScheme> schemes;
};
// Allocated once and not deleted, so it stays usable while static objects are being destroyed at
// exit.
State& S() {
  static auto* s = new State;
  return *s;
}

// CefInitialize starts these and CefShutdown stops them, both in this order. TID_UI is absent
// because it is the thread that calls CefInitialize.
const CefThreadId kWorkerThreads[] = {TID_FILE_BACKGROUND, TID_FILE_USER_VISIBLE, TID_FILE_USER_BLOCKING,
                                      TID_PROCESS_LAUNCHER, TID_IO};

// The UI thread's tasks go into that thread's window-message queue.
class UiRunner : public cef_internal::TaskRunnerImpl {
 public:
  UiRunner(DWORD thread, CefRefPtr<CefBrowserProcessHandler> pump_handler)
      : thread_(thread), pump_handler_(std::move(pump_handler)) {}
  // Null tasks are refused. The closure holds a reference to the task until it has run. With an
  // external pump the handler is told, after queuing, when to call for work; a negative delay is
  // reported as 0.
  bool Post(CefRefPtr<CefTask> task, std::int64_t delay_ms) override {
    if (!task) return false;
    bool ok = wi::PostTaskToThread(
        thread_, [task]() mutable {
          task->Execute();
          task = nullptr;  // released on the UI thread
        },
        delay_ms);
    if (ok && pump_handler_) pump_handler_->OnScheduleMessagePumpWork(delay_ms > 0 ? delay_ms : 0);
    return ok;
  }
  bool RunsOnCurrentThread() const override { return wi::CurrentThreadId() == thread_; }

 private:
  const DWORD thread_;
  const CefRefPtr<CefBrowserProcessHandler> pump_handler_;  // set with an external pump only
};

// Compares exactly, so the name must already be lower case, as AddCustomScheme makes it.
bool IsBuiltInScheme(const std::string& s) {
  static const char* const kBuiltIn[] = {"http", "https", "file", "ftp", "about", "data", "javascript", "blob",
                                         "chrome", "chrome-extension", "devtools", "ws", "wss", "filesystem"};
  return std::find(std::begin(kBuiltIn), std::end(kBuiltIn), s) != std::end(kBuiltIn);
}

class SchemeRegistrarImpl : public CefSchemeRegistrar {
 public:
  // Refuses empty names, built-in schemes and names already registered, after folding to lower
  // case: "App" and "app" are one scheme. It takes the state lock itself, so it must be called
  // without that lock held.
  bool AddCustomScheme(const CefString& scheme_name, int options) override {
    std::string name = scheme_name.ToString();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name.empty() || IsBuiltInScheme(name)) return false;
    std::lock_guard<std::mutex> lock(S().mutex);
    for (auto& s : S().schemes)
      if (s.name.ToString() == name) return false;
    S().schemes.push_back({CefString(name), options});
    return true;
  }
};

// Severities without a case of their own fall back to LOG_INFO.
int MinLevelFor(cef_log_severity_t severity) {
  switch (severity) {
    case LOGSEVERITY_VERBOSE:
      return cef_logging::LOG_VERBOSE;
    case LOGSEVERITY_WARNING:
      return cef_logging::LOG_WARNING;
    case LOGSEVERITY_ERROR:
      return cef_logging::LOG_ERROR;
    case LOGSEVERITY_FATAL:
      return cef_logging::LOG_FATAL;
    case LOGSEVERITY_DISABLE:
      return cef_logging::LOG_NUM_SEVERITIES;
    default:
      return cef_logging::LOG_INFO;
  }
}

// Returns a copy, so hooks run without the lock and may register or unregister others. The stable
// sort keeps registration order among equal `order` values: hooks registered with orders 2, 1, 1
// run as second, third, first.
std::vector<cef_internal::LifecycleHook> SortedHooks() {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto hooks = S().hooks;
  std::stable_sort(hooks.begin(), hooks.end(), [](auto& a, auto& b) { return a.order < b.order; });
  return hooks;
}

// False before CefInitialize has recorded its state and after CefShutdown has cleared it,
// whichever thread asks.
bool OnUiThread() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().initialized && wi::CurrentThreadId() == S().ui_thread;
}

}  // namespace

namespace cef_internal {

void RegisterLifecycleHook(LifecycleHook hook) {
  std::lock_guard<std::mutex> lock(S().mutex);
  for (auto& h : S().hooks) {
    // Registering a name again replaces the hook in its old position, so its rank among hooks of
    // equal order is kept.
    if (h.name == hook.name) {
      h = std::move(hook);
      return;
    }
  }
  S().hooks.push_back(std::move(hook));
}

void UnregisterLifecycleHook(const std::string& name) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto& hooks = S().hooks;
  hooks.erase(std::remove_if(hooks.begin(), hooks.end(), [&](auto& h) { return h.name == name; }), hooks.end());
}

void RegisterSubProcessRole(const std::string& type, SubProcessRole role) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().roles[type] = std::move(role);
}

CefRefPtr<CefApp> CurrentApp() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().app;
}

bool IsInitialized() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().initialized;
}

CefSettings CurrentSettings() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().settings;
}

std::vector<CustomScheme> RegisteredCustomSchemes() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().schemes;
}

std::string ToFsPath(const CefString& path) {
  std::string p = path.ToString();
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

}  // namespace cef_internal

// Decides the kind of process by the "type" switch. Without one it returns -1 and the caller goes
// on as the browser process. Otherwise the result is an exit code, from the role registered for
// that type or, failing that, the number set by SetSubProcessExitCode.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* /*windows_sandbox_info*/) {
  CefRefPtr<CefCommandLine> command_line;
  if (args.argc > 0 && args.argv) {
    command_line = CefCommandLine::CreateCommandLine();
    command_line->InitFromArgv(args.argc, args.argv);
  } else {
    command_line = cef_internal::WritableGlobalCommandLine();
  }
  const CefString type = command_line->GetSwitchValue("type");
  if (type.empty()) return -1;  // the browser process

  if (application) {
    application->OnBeforeCommandLineProcessing(type, command_line);
    // The registrar is a local object, valid for the duration of the callback.
    SchemeRegistrarImpl registrar;
    application->OnRegisterCustomSchemes(&registrar);
  }
  // Set after the callbacks, so the application's edits are part of the global command line that
  // the role sees.
  cef_internal::SetGlobalCommandLine(command_line);

  cef_internal::SubProcessRole role;
  int code;
  {
    // The role is copied out and run after the lock is released, since it may run for long and use
    // this state itself.
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().roles.find(type.ToString());
    if (it != S().roles.end()) role = it->second;
    code = S().sub_process_exit_code;
  }
  if (role) return role(args, application);
  return code;
}

// The calling thread becomes the UI thread. Order matters: the task runner comes first so that the
// callbacks can post to TID_UI, and command line, schemes and preferences are settled before
// worker threads and hooks start. Returns false, with the state unchanged, when already
// initialised or when SetInitializeFails asked for failure.
bool CefInitialize(const CefMainArgs& /*args*/, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* /*windows_sandbox_info*/) {
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (S().initialized) {
      LOG(ERROR) << "CefInitialize called twice";
      return false;
    }
    if (S().init_fails) return false;
  }
  cef_logging::SetMinLogLevel(MinLevelFor(settings.log_severity));
  cef_internal::SetLogFile(cef_internal::ToFsPath(settings.log_file));

  // The calling thread is TID_UI from here on (the application's callbacks below run on it); its
  // tasks share its window-message queue.
  CefRefPtr<CefBrowserProcessHandler> handler = application ? application->GetBrowserProcessHandler() : nullptr;
  const DWORD ui = wi::EnsureCurrentThreadQueue();
  // A multi-threaded message loop overrides a request for an external pump.
  const bool external_pump = settings.external_message_pump && !settings.multi_threaded_message_loop;
  // With an external pump the message loop leaves the tasks alone; CefDoMessageLoopWork runs them
  // instead.
  wi::SetRunTasksInMessageLoop(ui, !external_pump);
  cef_internal::SetRunner(TID_UI, std::make_shared<UiRunner>(ui, external_pump ? handler : nullptr));

  // 1. The process's command line, offered to the application before it is sealed.
  CefRefPtr<CefCommandLine> command_line = cef_internal::WritableGlobalCommandLine();
  // The empty type marks the browser process; CefExecuteProcess passes the sub-process's type
  // here.
  if (application) application->OnBeforeCommandLineProcessing(CefString(), command_line);
  cef_internal::SetGlobalCommandLine(command_line);

  // 2. Custom schemes.
  if (application) {
    SchemeRegistrarImpl registrar;
    application->OnRegisterCustomSchemes(&registrar);
  }

  // 3. Preferences: the stored values first, then the application's registrations.
  cef_internal::LoadPreferences(settings);
  if (handler) {
    handler->OnRegisterCustomPreferences(CEF_PREFERENCES_TYPE_GLOBAL, cef_internal::GlobalRegistrar());
    handler->OnRegisterCustomPreferences(CEF_PREFERENCES_TYPE_REQUEST_CONTEXT, cef_internal::ContextRegistrar());
  }
  cef_internal::EndPreferenceRegistration();

  // 4. Threads: the IO and FILE threads start; the application's state is recorded.
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    // Recorded before the worker threads and hooks start, so code running there finds
    // IsInitialized, CurrentApp and CurrentSettings ready.
    S().initialized = true;
    S().settings = settings;
    S().app = application;
    S().ui_thread = ui;
    S().external_pump = external_pump;
  }
  for (CefThreadId id : kWorkerThreads) cef_internal::StartWorkerThread(id);

  // 5. The pieces beside the core (the web engine, ...).
  for (auto& hook : SortedHooks())
    if (hook.on_initialize) hook.on_initialize();

  // 6. OnContextInitialized, on the UI thread.
  if (handler) CefPostTask(TID_UI, base::BindOnce(&CefBrowserProcessHandler::OnContextInitialized, handler));
  return true;
}

int CefGetExitCode() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().exit_code;
}

// Takes down the hooks, the worker threads and the preferences, then the state and the task queue.
// Called on another thread, or when not initialised, it logs and does nothing else.
void CefShutdown() {
  if (!OnUiThread()) {
    LOG(ERROR) << "CefShutdown must be called on the UI thread of an initialised browser";
    return;
  }
  // Runs in the reverse of the start order, so a hook can still use those that were started before
  // it.
  auto hooks = SortedHooks();
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
    if (it->on_shutdown) it->on_shutdown();
  for (CefThreadId id : kWorkerThreads) cef_internal::StopWorkerThread(id);
  // Saved after the hooks and workers have ended, so that their last changes are written too.
  cef_internal::SavePreferencesAndReset();

  DWORD ui;
  CefRefPtr<CefApp> app;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    ui = S().ui_thread;
    // Moved out so that this reference is dropped at the end of the function, without the lock:
    // destroying the application may call back into code that takes it.
    app = std::move(S().app);
    S().initialized = false;
    S().ui_thread = 0;
    S().settings = CefSettings();
  }
  // Pending UI tasks are released while this is still the UI thread: an object whose last
  // reference they hold is deleted here, not posted to a queue that is going away. Releasing
  // one may post more, so this repeats (boundedly) until the queue is empty.
  for (int round = 0; round < 8 && wi::DropPendingTasks(ui) > 0; ++round) {
  }
  // With the runner gone, TID_UI no longer leads to this queue, so the next drop can clear what
  // the bounded loop left behind.
  cef_internal::SetRunner(TID_UI, nullptr);
  wi::DropPendingTasks(ui);
  // Undoes the external-pump setting that CefInitialize may have made for this thread.
  wi::SetRunTasksInMessageLoop(ui, true);
  app = nullptr;
}

// Does one pass for an application with its own loop: the test hook, then the pending tasks. Calls
// from other threads, or while not initialised, return before they are counted.
void CefDoMessageLoopWork() {
  if (!OnUiThread()) return;
  ++S().work_count;
  std::function<void()> hook;
  bool external_pump;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    hook = S().work_hook;
    external_pump = S().external_pump;
  }
  if (hook) hook();
  wi::RunPendingTasks();
  // Delayed work that is not due yet: ask for another pass when it is.
  if (external_pump) {
    // UiRunner::Post announced the tasks when they were queued; this asks again for what remains.
    // A result of 250 requests a call in 250 ms, while 0 or less requests nothing.
    std::int64_t delay = wi::NextTaskDelayMs();
    if (delay > 0) {
      CefRefPtr<CefApp> app = cef_internal::CurrentApp();
      CefRefPtr<CefBrowserProcessHandler> handler = app ? app->GetBrowserProcessHandler() : nullptr;
      if (handler) handler->OnScheduleMessagePumpWork(delay);
    }
  }
}

void CefRunMessageLoop() {
  if (!OnUiThread()) {
    LOG(ERROR) << "CefRunMessageLoop must be called on the UI thread of an initialised browser";
    return;
  }
  DWORD ui;
  bool external_pump;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    ui = S().ui_thread;
    external_pump = S().external_pump;
  }
  // This loop runs the tasks itself, even when the browser was set up for an external pump.
  if (external_pump) wi::SetRunTasksInMessageLoop(ui, true);
  // Cleared on both sides of the loop: a leftover quit must not end this run, and this run's quit
  // must not end the next.
  S().quit = false;
  wi::RunMessageLoopUntil(S().quit, nullptr);
  S().quit = false;
  if (external_pump) wi::SetRunTasksInMessageLoop(ui, false);
}

void CefQuitMessageLoop() {
  // Quits once the work queued before this call has run.
  if (!CefPostTask(TID_UI, base::BindOnce([] { S().quit = true; }))) {
    // Posting failed, so there is no queue to wait for. The flag is set directly and the UI thread
    // is woken, as it may be blocked waiting for messages and not notice the change.
    S().quit = true;
    DWORD ui;
    {
      std::lock_guard<std::mutex> lock(S().mutex);
      ui = S().ui_thread;
    }
    // ui_thread is 0 while not initialised, which leaves no thread to wake.
    if (ui) wi::WakeThread(ui);
  }
}

void CefSetOSModalLoop(bool) {}
void CefEnableHighDPISupport() {}

extern "C" int cef_get_min_log_level() { return cef_logging::GetMinLogLevel(); }

// The int is a mere handle; CefExecuteProcess and CefInitialize ignore it.
// cef_sandbox_info_destroy deletes it as an int, so it must be given a pointer from here or null.
extern "C" void* cef_sandbox_info_create() { return new int(0); }
extern "C" void cef_sandbox_info_destroy(void* sandbox_info) { delete static_cast<int*>(sandbox_info); }

bool CefCrashReportingEnabled() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().crash_reporting;
}

// An empty value removes the key. An existing key is changed in place, so CrashKeys lists keys in
// the order they were first set.
void CefSetCrashKeyValue(const CefString& key, const CefString& value) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto& keys = S().crash_keys;
  std::string k = key.ToString();
  auto it = std::find_if(keys.begin(), keys.end(), [&](auto& e) { return e.first == k; });
  if (value.empty()) {
    if (it != keys.end()) keys.erase(it);
  } else if (it != keys.end()) {
    it->second = value.ToString();
  } else {
    keys.emplace_back(k, value.ToString());
  }
}

// Records the path for LoadedCrlSetsFiles, repeats included; the file is not opened here.
void CefLoadCRLSetsFile(const CefString& path) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().crl_files.push_back(path.ToString());
}

namespace cef_testing {

// exit_code is what CefGetExitCode returns while failure is switched on; switching it off sets the
// code back to 0.
void SetInitializeFails(bool fails, int exit_code) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().init_fails = fails;
  S().exit_code = fails ? exit_code : 0;
}

void SetSubProcessExitCode(int code) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().sub_process_exit_code = code;
}

std::optional<CefSettings> InitializedSettings() {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (!S().initialized) return std::nullopt;
  return S().settings;
}

bool IsInitialized() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().initialized;
}

int DoMessageLoopWorkCount() { return S().work_count; }
void ResetDoMessageLoopWorkCount() { S().work_count = 0; }
// The hook runs at the start of a CefDoMessageLoopWork pass, from a copy and without the lock, so
// it may replace itself. An empty function removes it.
void SetDoMessageLoopWorkHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().work_hook = std::move(hook);
}

void SetCrashReportingEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().crash_reporting = enabled;
}

std::vector<std::pair<std::string, std::string>> CrashKeys() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().crash_keys;
}

void ClearCrashKeys() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().crash_keys.clear();
}

std::vector<std::string> LoadedCrlSetsFiles() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().crl_files;
}

void SetLogCapture(std::function<void(int, const std::string&)> capture) {
  cef_internal::SetLogCapture(std::move(capture));
}

}  // namespace cef_testing
