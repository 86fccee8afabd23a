#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "browser/browser_process_app.h"
#include "browser/main_message_loop_external_pump_win.h"
#include "browser/main_message_loop_standard.h"
#include "include/cef_app.h"
#include "include/wrapper/cef_closure_task.h"
#include "testing/cef_test_control.h"
#include "win/testing/ui_test_control.h"

namespace {

using client::MainMessageLoop;
using client::MainMessageLoopExternalPump;
using client::MainMessageLoopExternalPumpWin;

// Runs the embedded browser on this thread with the given pump mode.
class CefOnThisThread {
 public:
  explicit CefOnThisThread(bool external_pump) {
    CefSettings settings;
    settings.external_message_pump = external_pump ? 1 : 0;
    settings.log_severity = LOGSEVERITY_WARNING;
    app_ = new client::BrowserProcessApp;
    ok_ = CefInitialize(CefMainArgs(), settings, app_, nullptr);
  }
  ~CefOnThisThread() {
    if (ok_) CefShutdown();
  }
  bool ok() const { return ok_; }

 private:
  CefRefPtr<client::BrowserProcessApp> app_;
  bool ok_ = false;
};

// Drains the thread's queue without the browser's work.
void PumpWindowMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

TEST(MainMessageLoopTest, RegistrationFollowsTheLoopsLife) {
  EXPECT_EQ(MainMessageLoop::Get(), nullptr);
  {
    client::MainMessageLoopStandard loop;
    EXPECT_EQ(MainMessageLoop::Get(), &loop);
    EXPECT_EQ(MainMessageLoopExternalPump::Get(), nullptr);
    loop.SetCurrentModelessDialog(nullptr);
  }
  EXPECT_EQ(MainMessageLoop::Get(), nullptr);
  {
    auto pump = MainMessageLoopExternalPumpWin::Create();
    EXPECT_EQ(MainMessageLoop::Get(), pump.get());
    EXPECT_EQ(MainMessageLoopExternalPump::Get(), pump.get());
  }
  EXPECT_EQ(MainMessageLoop::Get(), nullptr);
  EXPECT_EQ(MainMessageLoopExternalPump::Get(), nullptr);
}

TEST(MainMessageLoopTest, StandardLoopRunsPostedCallbacksUntilQuit) {
  CefOnThisThread cef(false);
  ASSERT_TRUE(cef.ok());
  client::MainMessageLoopStandard loop;
  EXPECT_TRUE(loop.RunsTasksOnCurrentThread());
  std::atomic<bool> ran_on_main{false};
  std::atomic<bool> worker_off_main{true};
  std::thread worker([&] {
    worker_off_main = !loop.RunsTasksOnCurrentThread();
    loop.PostCallback(base::OnceClosure([&] {
      ran_on_main = loop.RunsTasksOnCurrentThread();
      loop.Quit();
    }));
  });
  EXPECT_EQ(loop.Run(), 0);
  worker.join();
  EXPECT_TRUE(worker_off_main);
  EXPECT_TRUE(ran_on_main);
}

class ExternalPumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cef_.ok());
    loop_ = MainMessageLoopExternalPumpWin::Create();
    window_ = static_cast<MainMessageLoopExternalPumpWin*>(loop_.get())->window();
    ASSERT_NE(window_, nullptr);
    PumpWindowMessages();
    cef_testing::ResetDoMessageLoopWorkCount();
  }
  void TearDown() override {
    cef_testing::SetDoMessageLoopWorkHook(nullptr);
    loop_.reset();
  }
  // The scheduling message as the embedded browser's request would bring it.
  void Schedule(std::int64_t delay) {
    SendMessageW(window_, MainMessageLoopExternalPumpWin::kMsgHaveWork, 0, static_cast<LPARAM>(delay));
  }
  std::optional<UINT> Timer() {
    return orvik::win::testing::ArmedTimerDelay(window_, MainMessageLoopExternalPumpWin::kTimerId);
  }

  CefOnThisThread cef_{true};
  std::unique_ptr<MainMessageLoopExternalPump> loop_;
  HWND window_ = nullptr;
};

TEST_F(ExternalPumpTest, DelayTable) {
  struct Case {
    std::int64_t delay;
    bool immediate;
    UINT timer;
  } cases[] = {{0, true, 0}, {-5, true, 0}, {1, false, 1}, {32, false, 32}, {33, false, 33}, {1000, false, 33}};
  for (const auto& c : cases) {
    loop_->OnScheduleMessagePumpWork(0x7FFFFFFF);  // settles on a 33 ms timer
    PumpWindowMessages();
    cef_testing::ResetDoMessageLoopWorkCount();
    Schedule(c.delay);
    EXPECT_EQ(cef_testing::DoMessageLoopWorkCount(), c.immediate ? 1 : 0) << c.delay;
    // Work done at once arms the longest wait afterwards (through a posted schedule).
    if (c.immediate) {
      PumpWindowMessages();
      EXPECT_EQ(Timer(), std::optional<UINT>(33)) << c.delay;
    } else {
      EXPECT_EQ(Timer(), std::optional<UINT>(c.timer)) << c.delay;
    }
  }
}

TEST_F(ExternalPumpTest, PlaceholderKeepsAPendingTimer) {
  Schedule(5);
  EXPECT_EQ(Timer(), std::optional<UINT>(5));
  Schedule(0x7FFFFFFF);
  EXPECT_EQ(Timer(), std::optional<UINT>(5));
  EXPECT_EQ(cef_testing::DoMessageLoopWorkCount(), 0);

  // Without a pending timer the placeholder arms the longest wait.
  SendMessageW(window_, WM_TIMER, MainMessageLoopExternalPumpWin::kTimerId, 0);
  EXPECT_EQ(cef_testing::DoMessageLoopWorkCount(), 1);
  EXPECT_EQ(Timer(), std::nullopt);
  Schedule(0x7FFFFFFF);
  EXPECT_EQ(Timer(), std::optional<UINT>(33));
}

TEST_F(ExternalPumpTest, ReentrantWorkIsNotNestedAndIsRescheduledAtOnce) {
  int nested_calls = 0;
  cef_testing::SetDoMessageLoopWorkHook([&] {
    if (nested_calls++ == 0) Schedule(0);  // work asked for from inside the browser's work
  });
  Schedule(0);
  EXPECT_EQ(cef_testing::DoMessageLoopWorkCount(), 1);
  EXPECT_EQ(nested_calls, 1);
  // The outer pass posted a schedule with delay 0: it runs on the next turn of the loop.
  PumpWindowMessages();
  EXPECT_EQ(cef_testing::DoMessageLoopWorkCount(), 2);
}

TEST_F(ExternalPumpTest, RunEndsWithTenRoundsOfWork) {
  Schedule(20);
  ASSERT_TRUE(Timer());
  int work_at_quit = -1;
  // The task asks for work (a scheduling message); the loop's dispatch runs it, and its WM_QUIT
  // ends the message loop.
  loop_->PostCallback(base::OnceClosure([&] {
    work_at_quit = cef_testing::DoMessageLoopWorkCount();
    loop_->Quit();
  }));
  EXPECT_EQ(loop_->Run(), 0);
  EXPECT_GE(work_at_quit, 1);
  EXPECT_EQ(Timer(), std::nullopt);
  EXPECT_EQ(cef_testing::DoMessageLoopWorkCount() - work_at_quit, 10);
}

TEST_F(ExternalPumpTest, BrowserTasksAskForWorkThroughTheApplication) {
  std::atomic<bool> ran{false};
  std::thread worker([&] { loop_->PostCallback(base::OnceClosure([&] { ran = true; })); });
  worker.join();
  // The posted task made the browser call OnScheduleMessagePumpWork, which queued the
  // scheduling message; dispatching it performs the work.
  PumpWindowMessages();
  EXPECT_TRUE(ran);
}

}  // namespace
