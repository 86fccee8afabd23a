/*
 * Runs the core's life cycle, task threads, message pumps, sub-process start, crash keys, logging
 * and stored preferences through their public calls. The fixture starts the core on the test's own
 * thread, which thereby becomes the UI thread, so UI tasks advance only while a test pumps
 * messages or calls CefDoMessageLoopWork. Other named threads run by themselves, and tests wait
 * for them through futures. Callbacks leave their names in a shared event list that is compared
 * with the expected order. Test settings and hooks are kept outside the fixture, so the tests that
 * change them mostly put them back by hand.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "include/base/cef_logging.h"
#include "include/cef_app.h"
#include "include/cef_crash_util.h"
#include "include/cef_preference.h"
#include "include/cef_request_context.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"
#include "src/internal_hooks.h"
#include "testing/cef_test_control.h"
#include "testing/temp_dir.h"

namespace {

// A list of event names guarded by a mutex. Get returns a copy made under the lock, so a caller
// can compare or index it while further events are being added.
class Events {
 public:
  void Add(std::string e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Application object that is its own browser process handler. It records each start-up callback in
// Events and keeps the results of its registrations in plain flags, which a test reads once
// CefInitialize has returned. It holds Events by raw pointer, so the list must outlive it.
class TestApp : public CefApp, public CefBrowserProcessHandler {
 public:
  explicit TestApp(Events* events) : events_(events) {}
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  void OnBeforeCommandLineProcessing(const CefString& type, CefRefPtr<CefCommandLine> cl) override {
    events_->Add("cmdline:" + type.ToString());
    cl->AppendSwitch("added-by-app");
  }
  void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) override {
    events_->Add("schemes");
    scheme_added = registrar->AddCustomScheme("Orvik-Client", CEF_SCHEME_OPTION_STANDARD);
    // A built-in scheme name must be refused, so the flag stores the negated result and true means
    // the refusal happened.
    builtin_refused = !registrar->AddCustomScheme("https", 0);
  }
  // Called once for the global store and once for the request-context store. The two sets are
  // disjoint: intl.lang belongs to the context, the orvik entries to the global one. The value
  // given here is both the default and the type that later writes must match.
  void OnRegisterCustomPreferences(cef_preferences_type_t type, CefRawPtr<CefPreferenceRegistrar> r) override {
    events_->Add(type == CEF_PREFERENCES_TYPE_GLOBAL ? "prefs:global" : "prefs:context");
    EXPECT_TRUE(CefCurrentlyOn(TID_UI));
    if (type != CEF_PREFERENCES_TYPE_GLOBAL) {
      auto v = CefValue::Create();
      v->SetString("en");
      r->AddPreference("intl.lang", v);
      return;
    }
    auto window = CefValue::Create();
    auto d = CefDictionaryValue::Create();
    d->SetInt("width", 800);
    window->SetDictionary(d);
    r->AddPreference("orvik.window", window);
    auto flag = CefValue::Create();
    flag->SetBool(false);
    r->AddPreference("orvik.flag", flag);
    // A name can be registered once per store; the second attempt returns false and does not stop
    // the start-up.
    duplicate_refused = !r->AddPreference("orvik.flag", flag);
  }
  void OnContextInitialized() override {
    events_->Add(std::string("context-initialized:") + (CefCurrentlyOn(TID_UI) ? "ui" : "other"));
  }
  void OnScheduleMessagePumpWork(std::int64_t delay_ms) override {
    // The lock is needed because a task may be posted from another thread, while the test reads
    // and clears the list on its own thread.
    std::lock_guard<std::mutex> lock(mutex);
    schedules.push_back(delay_ms);
  }

  bool scheme_added = false;
  bool builtin_refused = false;
  bool duplicate_refused = false;
  std::mutex mutex;
  std::vector<std::int64_t> schedules;

 private:
  Events* events_;
  IMPLEMENT_REFCOUNTING(TestApp);
};

// Fixture that owns the temporary directory, the event list and the latest app. Members are
// destroyed in reverse order, so app_ lets go of its reference before the events_ it points to is
// gone.
class ContextTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Covers tests that end with the core running, including those that leave early through an
    // ASSERT. Tests that already shut down, or never started, skip the call.
    if (cef_testing::IsInitialized()) CefShutdown();
    cef_testing::SetPreferenceWriteHook(nullptr);
  }
  bool Init(bool external_pump = false) {
    CefSettings settings;
    // The cache path stays the same for the whole test, so a second Init after CefShutdown reads
    // the preferences the first run stored.
    settings.cache_path = (dir_.path() / "cache").string();
    settings.external_message_pump = external_pump;
    settings.log_severity = LOGSEVERITY_WARNING;
    app_ = new TestApp(&events_);
    return CefInitialize(CefMainArgs(), settings, app_, nullptr);
  }
  // Runs the UI loop until `done` or a time limit.
  void PumpUntil(const std::function<bool()>& done) {
    // At most 2000 passes with a sleep of 1 ms each, so a condition that never comes true gives up
    // after two seconds or a little more. Nothing is reported on giving up, and the caller must
    // check the result afterwards.
    for (int i = 0; i < 2000 && !done(); ++i) {
      // PeekMessageW does not block, so done is looked at again even when no message arrives. UI
      // tasks also run inside this call.
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  orvik::testing::TempDir dir_;
  Events events_;
  CefRefPtr<TestApp> app_;
};

TEST_F(ContextTest, InitializeRunsInOrderAndShutdownStopsThreads) {
  int hook_started = 0, hook_stopped = 0;
  // Registered before Init so that the start callback is counted. Both callbacks capture locals by
  // reference, which is why the hook is unregistered at the end of the test.
  cef_internal::RegisterLifecycleHook({"test-hook", 5, [&] { ++hook_started; }, [&] { ++hook_stopped; }});
  ASSERT_TRUE(Init());
  EXPECT_EQ(hook_started, 1);
  EXPECT_TRUE(app_->scheme_added);
  EXPECT_TRUE(app_->builtin_refused);
  EXPECT_TRUE(app_->duplicate_refused);
  EXPECT_TRUE(CefCommandLine::GetGlobalCommandLine()->HasSwitch("added-by-app"));
  EXPECT_EQ(cef_logging::GetMinLogLevel(), cef_logging::LOG_WARNING);
  // The first four events are recorded during CefInitialize, but the fifth comes from a UI task
  // and needs the loop to be pumped. The empty type in the first event marks the browser process.
  PumpUntil([&] { return events_.Get().size() == 5; });
  EXPECT_EQ(events_.Get(), (std::vector<std::string>{"cmdline:", "schemes", "prefs:global", "prefs:context",
                                                     "context-initialized:ui"}));
  EXPECT_FALSE(CefInitialize(CefMainArgs(), CefSettings(), app_, nullptr));  // only once

  CefShutdown();
  EXPECT_EQ(hook_stopped, 1);
  // Once the core is down a post is refused with false, for the test's own thread as well as for a
  // worker.
  EXPECT_FALSE(CefPostTask(TID_IO, base::BindOnce([] {})));
  EXPECT_FALSE(CefPostTask(TID_UI, base::BindOnce([] {})));
  cef_internal::UnregisterLifecycleHook("test-hook");
}

TEST_F(ContextTest, FailingInitializeReportsExitCode) {
  cef_testing::SetInitializeFails(true, 7);
  EXPECT_FALSE(Init());
  EXPECT_EQ(CefGetExitCode(), 7);
  EXPECT_FALSE(cef_testing::IsInitialized());
  // TearDown does not reset this setting, so it is cleared here; otherwise the next Init would
  // fail too.
  cef_testing::SetInitializeFails(false);
}

// For each thread, 20 numbered tasks and then one that fulfils a promise are posted. Tasks on one
// thread run in posting order, so once the promise is fulfilled the 20 before it have finished and
// order must read 0 to 19.
TEST_F(ContextTest, TasksRunOnEveryNamedThreadInOrder) {
  ASSERT_TRUE(Init());
  for (CefThreadId id : {TID_UI, TID_IO, TID_FILE_BACKGROUND, TID_FILE_USER_VISIBLE, TID_FILE_USER_BLOCKING,
                         TID_PROCESS_LAUNCHER}) {
    std::vector<int> order;
    std::mutex m;
    std::atomic<int> on_thread{0};
    std::promise<void> done;
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(CefPostTask(id, base::BindOnce(
                                      [&, id](int n) {
                                        std::lock_guard<std::mutex> lock(m);
                                        order.push_back(n);
                                        // Counts the tasks that see themselves on the requested
                                        // thread; a total of 20 shows that none ran elsewhere.
                                        if (CefCurrentlyOn(id)) ++on_thread;
                                      },
                                      i)));
    }
    CefPostTask(id, base::BindOnce([&] { done.set_value(); }));
    auto f = done.get_future();
    // The UI thread is the one running this test, so blocking on the future would keep its tasks
    // from running. It is pumped first, and the wait below then only confirms the result.
    if (id == TID_UI)
      PumpUntil([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready) << id;
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[i] = i;
    EXPECT_EQ(order, expected) << id;
    EXPECT_EQ(on_thread, 20) << id;
  }
  EXPECT_TRUE(CefCurrentlyOn(TID_UI));
  EXPECT_FALSE(CefCurrentlyOn(TID_IO));
  EXPECT_FALSE(CefPostTask(TID_RENDERER, base::BindOnce([] {})));  // not started by the core
}

// A window procedure is a plain function and cannot capture the test's local list, so it reaches
// it through this pointer. It is null outside the test that uses it.
std::vector<std::string>* g_window_seen = nullptr;
LRESULT CALLBACK LoopWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_USER + 1 && g_window_seen) g_window_seen->push_back("window-message");
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Reports which thread its destructor runs on. The CefDeleteOnIOThread trait moves the deletion to
// the IO thread, wherever the last reference is released.
class DeletedOnIo : public CefBaseRefCounted {
 public:
  explicit DeletedOnIo(std::promise<bool>* deleted_on_io) : deleted_on_io_(deleted_on_io) {}
  ~DeletedOnIo() override { deleted_on_io_->set_value(CefCurrentlyOn(TID_IO)); }

 private:
  std::promise<bool>* deleted_on_io_;
  IMPLEMENT_REFCOUNTING_EX(DeletedOnIo, CefDeleteOnIOThread);
};

TEST_F(ContextTest, TaskRunnersAndDeletionOnAGivenThread) {
  ASSERT_TRUE(Init());
  std::promise<bool> deleted_on_io;
  {
    CefRefPtr<DeletedOnIo> object = new DeletedOnIo(&deleted_on_io);
  }  // the last reference goes on the UI thread
  // No pumping is needed while waiting, since the deletion runs on the IO thread. The time limit
  // turns a lost deletion into a failure instead of a hang.
  auto f = deleted_on_io.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(f.get());

  CefRefPtr<CefTaskRunner> ui = CefTaskRunner::GetForCurrentThread();
  ASSERT_TRUE(ui);
  EXPECT_TRUE(ui->BelongsToThread(TID_UI));
  EXPECT_TRUE(ui->IsSame(CefTaskRunner::GetForThread(TID_UI)));
  CefRefPtr<CefTaskRunner> io = CefTaskRunner::GetForThread(TID_IO);
  EXPECT_FALSE(io->BelongsToCurrentThread());
  std::promise<bool> on_io;
  io->PostTask(CefCreateClosureTask(base::BindOnce([&] { on_io.set_value(CefCurrentlyOn(TID_IO)); })));
  EXPECT_TRUE(on_io.get_future().get());
  // A thread the core did not create has no task runner, so the lookup gives null there.
  std::thread([] { EXPECT_FALSE(CefTaskRunner::GetForCurrentThread()); }).join();
}

TEST_F(ContextTest, RunMessageLoopRunsTasksAndWindowMessagesUntilQuit) {
  ASSERT_TRUE(Init());
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = LoopWindowProc;
  wc.lpszClassName = L"CefLoopTestWindow";
  RegisterClassExW(&wc);
  // HWND_MESSAGE makes a window that is never shown and serves only to receive messages.
  HWND hwnd = CreateWindowExW(0, L"CefLoopTestWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  std::vector<std::string> seen;
  g_window_seen = &seen;
  // Tasks posted from a worker thread and window messages run inside the loop, in order; the quit
  // comes after the work queued before it.
  std::thread worker([&] {
    CefPostTask(TID_UI, base::BindOnce([&] { seen.push_back("from-worker"); }));
    PostMessageW(hwnd, WM_USER + 1, 0, 0);
    // The quit is itself a task, so it takes its turn behind the first task and the window
    // message. The task it posts after quitting must stay queued when the loop returns.
    CefPostTask(TID_UI, base::BindOnce([&] {
      CefQuitMessageLoop();
      CefPostTask(TID_UI, base::BindOnce([&] { seen.push_back("after-quit"); }));
    }));
  });
  // Joining first puts all the work in the queue before the loop starts, so the expected order
  // does not depend on thread timing.
  worker.join();
  CefRunMessageLoop();
  EXPECT_EQ(seen, (std::vector<std::string>{"from-worker", "window-message"}));
  MSG msg;
  // Tasks are not window messages: the call returns false although it has just run the waiting
  // task.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // runs the task left behind
  EXPECT_EQ(seen.back(), "after-quit");
  // seen is a local, so the pointer must not outlive this test.
  g_window_seen = nullptr;
  DestroyWindow(hwnd);
}

TEST_F(ContextTest, ModalLoopKeepsRunningBrowserTasks) {
  ASSERT_TRUE(Init());
  bool ran = false;
  // This task stays on the stack while its inner loop runs. The inner GetMessageW returns 0 on
  // WM_QUIT, which the delayed task posts after setting ran, so that task has to run inside the
  // loop it ends.
  CefPostTask(TID_UI, base::BindOnce([&] {
    // A nested (modal) loop inside a task still runs tasks posted meanwhile.
    CefPostDelayedTask(TID_UI, base::BindOnce([&] {
      ran = true;
      PostQuitMessage(0);
    }), 5);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  }));
  CefPostTask(TID_UI, base::BindOnce([] { CefQuitMessageLoop(); }));
  CefRunMessageLoop();
  EXPECT_TRUE(ran);
}

// With an external pump, posting a task only asks the application for a later pass through
// OnScheduleMessagePumpWork; the task itself waits for CefDoMessageLoopWork. The test follows one
// immediate and one delayed task through the requests and passes.
TEST_F(ContextTest, ExternalPumpSchedulesWorkAndRunsItInDoMessageLoopWork) {
  ASSERT_TRUE(Init(/*external_pump=*/true));
  cef_testing::ResetDoMessageLoopWorkCount();
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // tasks wait for the pump
  CefDoMessageLoopWork();  // runs OnContextInitialized
  EXPECT_EQ(events_.Get().back(), "context-initialized:ui");
  {
    std::lock_guard<std::mutex> lock(app_->mutex);
    // Drops the requests made during start-up, so that the next check sees just those for the two
    // tasks below.
    app_->schedules.clear();
  }
  int ran = 0;
  // Joined at once, so its request for 0 ms is recorded before the 40 ms one from this thread.
  std::thread([&] { CefPostTask(TID_UI, base::BindOnce([&] { ++ran; })); }).join();
  CefPostDelayedTask(TID_UI, base::BindOnce([&] { ran += 10; }), 40);
  {
    std::lock_guard<std::mutex> lock(app_->mutex);
    EXPECT_EQ(app_->schedules, (std::vector<std::int64_t>{0, 40}));
    app_->schedules.clear();
  }
  EXPECT_EQ(ran, 0);
  CefDoMessageLoopWork();
  EXPECT_EQ(ran, 1);
  {
    // The delayed task is not due: another pass is asked for when it is.
    std::lock_guard<std::mutex> lock(app_->mutex);
    ASSERT_EQ(app_->schedules.size(), 1u);
    // Part of the 40 ms has already passed, so the new request carries the remaining time: more
    // than 0 and at most 40.
    EXPECT_GT(app_->schedules[0], 0);
    EXPECT_LE(app_->schedules[0], 40);
  }
  // 45 ms is longer than the whole delay, so the second task is due whatever time was used before.
  // It adds 10 to the 1 already counted, giving 11.
  std::this_thread::sleep_for(std::chrono::milliseconds(45));
  CefDoMessageLoopWork();
  EXPECT_EQ(ran, 11);
  // Three passes since the count was reset: one for the context callback, one for the immediate
  // task and one for the delayed task.
  EXPECT_EQ(cef_testing::DoMessageLoopWorkCount(), 3);

  int hook_calls = 0;
  cef_testing::SetDoMessageLoopWorkHook([&] { ++hook_calls; });
  CefDoMessageLoopWork();
  EXPECT_EQ(hook_calls, 1);
  cef_testing::SetDoMessageLoopWorkHook(nullptr);
}

// An externally pumped loop as applications write it: a message-only window gets a scheduling
// message for each OnScheduleMessagePumpWork and runs CefDoMessageLoopWork at once or on a timer.
class PumpApp : public CefApp, public CefBrowserProcessHandler {
 public:
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  void OnScheduleMessagePumpWork(std::int64_t delay_ms) override {
    // A request can come from any posting thread. PostMessageW hands it to the thread that owns
    // the window, where the pass must run, and carries the delay in lParam.
    PostMessageW(window, WM_USER + 1, 0, static_cast<LPARAM>(delay_ms));
  }
  // Turns requests into passes. A delay of 0 or less runs one at once; a longer one sets timer 1,
  // capped at 33 ms. A delay of 20 gives a 20 ms timer, while 40 gives 33, and that early pass
  // leads to a new request for the rest.
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_TIMER) {
      // Windows timers repeat until killed, so this makes the timer fire once per request.
      KillTimer(hwnd, 1);
      CefDoMessageLoopWork();
    } else if (msg == WM_USER + 1) {
      // A newer request replaces the pending timer, so there is at most one waiting pass.
      KillTimer(hwnd, 1);
      if (lp <= 0)
        CefDoMessageLoopWork();
      else
        SetTimer(hwnd, 1, static_cast<UINT>(std::min<LPARAM>(lp, 33)), nullptr);
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  HWND window = nullptr;
  IMPLEMENT_REFCOUNTING(PumpApp);
};

TEST_F(ContextTest, ExternallyPumpedWindowsLoopRunsBrowserWork) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = PumpApp::Proc;
  wc.lpszClassName = L"CefPumpTestWindow";
  RegisterClassExW(&wc);
  CefRefPtr<PumpApp> app = new PumpApp;
  // The window must exist before CefInitialize, because requests are posted to it, and it is
  // destroyed only after CefShutdown.
  app->window =
      CreateWindowExW(0, L"CefPumpTestWindow", L"", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  CefSettings settings;
  settings.external_message_pump = true;
  ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, app, nullptr));
  std::vector<std::string> seen;
  std::thread([&] {
    // The delayed task is posted first but must run last, since order follows the due time. It
    // runs on the UI thread, so WM_QUIT with a null window goes to that thread's own queue and
    // ends the GetMessageW loop.
    CefPostDelayedTask(TID_UI, base::BindOnce([&] {
      seen.push_back("delayed");
      PostMessageW(nullptr, WM_QUIT, 0, 0);
    }), 20);
    CefPostTask(TID_UI, base::BindOnce([&] { seen.push_back("soon"); }));
  }).join();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"soon", "delayed"}));
  CefShutdown();
  DestroyWindow(app->window);
}

TEST_F(ContextTest, ExecuteProcessHonoursTypeSwitch) {
  // Expected result per command line. -1 means no type switch was found and the caller goes on as
  // the browser process; 3 is the exit code set below for sub-processes. Other switches and plain
  // arguments do not change the outcome.
  struct Case {
    std::vector<const char*> argv;
    int expected;
  } cases[] = {
      {{"orvik-hybrid.exe"}, -1},
      {{"orvik-hybrid.exe", "--lang=de", "orvik://open"}, -1},
      {{"orvik-hybrid.exe", "--type=renderer"}, 3},
      {{"orvik-hybrid.exe", "--type=gpu-process", "--x"}, 3},
  };
  cef_testing::SetSubProcessExitCode(3);
  for (auto& c : cases) {
    events_.Clear();
    CefRefPtr<TestApp> app = new TestApp(&events_);
    CefMainArgs args(static_cast<int>(c.argv.size()), const_cast<char**>(c.argv.data()));
    EXPECT_EQ(CefExecuteProcess(args, app, nullptr), c.expected) << c.argv.back();
    if (c.expected >= 0) {
      auto events = events_.Get();
      ASSERT_EQ(events.size(), 2u);
      // The first event must start with the prefix and have something after it, which shows that a
      // sub-process is given its type. In the browser case no callback may run at all.
      EXPECT_EQ(events[0].rfind("cmdline:", 0), 0u);
      EXPECT_NE(events[0], "cmdline:");
    } else {
      EXPECT_TRUE(events_.Get().empty());
    }
  }
  // A registered role runs the sub-process.
  cef_internal::RegisterSubProcessRole("utility", [](const CefMainArgs&, CefRefPtr<CefApp>) { return 42; });
  const char* argv[] = {"orvik-hybrid.exe", "--type=utility"};
  // The role's own return value, 42, is passed on in place of the configured 3. A null app is
  // accepted here.
  EXPECT_EQ(CefExecuteProcess(CefMainArgs(2, const_cast<char**>(argv)), nullptr, nullptr), 42);
  cef_testing::SetSubProcessExitCode(0);
}

TEST_F(ContextTest, CrashKeysAreRecorded) {
  cef_testing::ClearCrashKeys();
  EXPECT_FALSE(CefCrashReportingEnabled());
  cef_testing::SetCrashReportingEnabled(true);
  EXPECT_TRUE(CefCrashReportingEnabled());
  CefSetCrashKeyValue("testkey_small1", "value1_small_browser");
  CefSetCrashKeyValue("testkey_small2", "value2");
  // Setting an existing key replaces its value and keeps its place, so two keys remain and the
  // first one holds the new value.
  CefSetCrashKeyValue("testkey_small1", "replaced");
  auto keys = cef_testing::CrashKeys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], (std::pair<std::string, std::string>{"testkey_small1", "replaced"}));
  cef_testing::SetCrashReportingEnabled(false);
  cef_testing::ClearCrashKeys();
}

TEST(LoggingTest, MinimumLevelAndCheckFailures) {
  std::vector<std::string> lines;
  cef_testing::SetLogCapture([&](int, const std::string& line) { lines.push_back(line); });
  cef_logging::SetMinLogLevel(cef_logging::LOG_WARNING);
  LOG(INFO) << "hidden";
  LOG(ERROR) << "shown " << 5;
  // Capture and level are put back before the checks, because the capture refers to the local list
  // and a failed ASSERT would leave the test at once.
  cef_testing::SetLogCapture(nullptr);
  cef_logging::SetMinLogLevel(cef_logging::LOG_INFO);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(":ERROR:context_test.cc("), std::string::npos);
  EXPECT_NE(lines[0].find("] shown 5\n"), std::string::npos);
  EXPECT_EQ(cef_get_min_log_level(), cef_logging::LOG_INFO);
  // The statement runs in a child process that must die, and its error output is matched as a
  // regular expression, hence the escaped plus signs and dot.
  EXPECT_DEATH(CHECK(1 + 1 == 3) << "extra", "Check failed: 1 \\+ 1 == 3\\. extra");
}

// Same fixture under its own name, so the preference tests form a separate suite.
class PreferencesTest : public ContextTest {};

// Builds a value of the same shape as the registered default of orvik.window, so the type check
// accepts it.
CefRefPtr<CefValue> IntDict(int width) {
  auto v = CefValue::Create();
  auto d = CefDictionaryValue::Create();
  d->SetInt("width", width);
  v->SetDictionary(d);
  return v;
}

TEST_F(PreferencesTest, TypedValuesPersistAcrossRestart) {
  ASSERT_TRUE(Init());
  auto prefs = CefPreferenceManager::GetGlobalPreferenceManager();
  EXPECT_TRUE(prefs->HasPreference("orvik.window"));
  EXPECT_EQ(prefs->GetPreference("orvik.window")->GetDictionary()->GetInt("width"), 800);
  EXPECT_EQ(prefs->GetPreference("unknown"), nullptr);
  CefString error;
  EXPECT_TRUE(prefs->SetPreference("orvik.window", IntDict(1024), error));
  auto flag = CefValue::Create();
  flag->SetInt(1);
  // An integer 1 is not converted to true: the type must match exactly, and a refused write fills
  // in the error text.
  EXPECT_FALSE(prefs->SetPreference("orvik.flag", flag, error));  // the default is a bool
  EXPECT_EQ(error, "Wrong type for preference");
  EXPECT_FALSE(prefs->SetPreference("unknown", flag, error));
  flag->SetBool(true);
  EXPECT_TRUE(prefs->SetPreference("orvik.flag", flag, error));
  // A copy is returned: changing it changes nothing stored.
  prefs->GetPreference("orvik.window")->GetDictionary()->SetInt("width", 1);
  EXPECT_EQ(prefs->GetPreference("orvik.window")->GetDictionary()->GetInt("width"), 1024);
  // Off the UI thread nothing is set.
  std::thread([&] {
    CefString e;
    EXPECT_FALSE(prefs->SetPreference("orvik.flag", flag, e));
  }).join();
  auto lang = CefValue::Create();
  lang->SetString("de");
  EXPECT_TRUE(CefRequestContext::GetGlobalContext()->SetPreference("intl.lang", lang, error));
  EXPECT_FALSE(prefs->HasPreference("intl.lang"));  // a request-context preference
  CefShutdown();
  EXPECT_EQ(CefRequestContext::GetGlobalContext(), nullptr);

  ASSERT_TRUE(Init());  // a restart
  // Fetched again, because the earlier pointer belongs to the run that was shut down.
  prefs = CefPreferenceManager::GetGlobalPreferenceManager();
  EXPECT_EQ(prefs->GetPreference("orvik.window")->GetDictionary()->GetInt("width"), 1024);
  EXPECT_TRUE(prefs->GetPreference("orvik.flag")->GetBool());
  EXPECT_EQ(CefRequestContext::GetGlobalContext()->GetPreference("intl.lang")->GetString(), "de");
  // Null restores the default.
  EXPECT_TRUE(prefs->SetPreference("orvik.flag", nullptr, error));
  EXPECT_FALSE(prefs->GetPreference("orvik.flag")->GetBool());
  // Passing false leaves out entries at their default. The flag was just reset, so only the window
  // width of 1024 counts; with true both global entries are listed, and intl.lang is in neither
  // result because it lives in the request context.
  EXPECT_EQ(prefs->GetAllPreferences(false)->GetSize(), 1u);
  EXPECT_EQ(prefs->GetAllPreferences(true)->GetSize(), 2u);
}

TEST_F(PreferencesTest, WrongTypeOrCorruptStoredValuesFallBackToDefaults) {
  // Written before Init so that start-up loads it. The check is made per entry: the window has the
  // wrong type and falls back to 800, while the flag beside it keeps its stored true.
  orvik::testing::WriteFile(dir_.path() / "cache" / "Local State",
                            R"({"orvik.window": "not a dictionary", "orvik.flag": true, "other.kept": 5})");
  ASSERT_TRUE(Init());
  auto prefs = CefPreferenceManager::GetGlobalPreferenceManager();
  EXPECT_EQ(prefs->GetPreference("orvik.window")->GetDictionary()->GetInt("width"), 800);
  EXPECT_TRUE(prefs->GetPreference("orvik.flag")->GetBool());
  CefShutdown();
  // Entries nobody registered are kept.
  EXPECT_NE(orvik::testing::ReadFile(dir_.path() / "cache" / "Local State").find("other.kept"), std::string::npos);

  // The JSON breaks off in the middle of a value, so nothing can be read from it. Start-up still
  // succeeds and the flag has its default, false.
  orvik::testing::WriteFile(dir_.path() / "cache" / "Local State", "{\"orvik.flag\": tr");
  ASSERT_TRUE(Init());
  EXPECT_FALSE(CefPreferenceManager::GetGlobalPreferenceManager()->GetPreference("orvik.flag")->GetBool());
}

TEST_F(PreferencesTest, CrashMidWriteLeavesPreviousFileIntact) {
  ASSERT_TRUE(Init());
  CefString error;
  auto prefs = CefPreferenceManager::GetGlobalPreferenceManager();
  ASSERT_TRUE(prefs->SetPreference("orvik.window", IntDict(640), error));
  CefShutdown();
  const std::string before = orvik::testing::ReadFile(dir_.path() / "cache" / "Local State");

  // Forked while the core is shut down, because fork copies only the calling thread and a running
  // core's workers would be missing in the child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The process dies while writing: half the new file is on disk, the rename never happens.
    cef_testing::SetPreferenceWriteHook([](const std::string& temp) {
      truncate(temp.c_str(), 10);
      // The exit code tells the parent how far the child got: 9 from inside the write, 2 if
      // start-up failed, 3 if the hook never ran. _exit skips destructors, so the child does not
      // tear down the fixture whose directory the parent still uses.
      _exit(9);
    });
    if (!Init()) _exit(2);
    CefString e;
    CefPreferenceManager::GetGlobalPreferenceManager()->SetPreference("orvik.window", IntDict(1), e);
    CefShutdown();
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 9);
  // The bytes must be unchanged, which shows that new content goes to a temporary file and the
  // stored one is not written in place.
  EXPECT_EQ(orvik::testing::ReadFile(dir_.path() / "cache" / "Local State"), before);

  // A fresh start must also cope with the cut-off temporary file and read 640, not the 1 the child
  // tried to store.
  ASSERT_TRUE(Init());
  EXPECT_EQ(CefPreferenceManager::GetGlobalPreferenceManager()->GetPreference("orvik.window")->GetDictionary()->GetInt(
                "width"),
            640);
}

}  // namespace
