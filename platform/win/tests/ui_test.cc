/*
 * Exercises windows, message queues, posted tasks, timers, menus, message boxes and memory
 * figures. Most window tests share a fixture whose window procedure writes each message into a
 * recorder reached through a global pointer. Cross-thread tests let a second thread create a
 * window and run a message loop, then stop it by setting a flag and waking the thread before
 * joining it. One test forks a second process and steps it through two pipes. Settings changed
 * through the testing hooks are global, so the tests put them back.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "platform/win/testing/message_box_testing.h"
#include "platform/win/testing/ui_test_control.h"
#include "platform/win/testing/window_testing.h"
#include "win/internal/thread_tasks.h"

namespace {

using orvik::win::internal::CurrentThreadId;
using orvik::win::internal::PostTaskToThread;

// Collects what the window procedure sees. The mutex covers `messages` only; the cross-thread test
// reads `thread` after SendMessageW has returned, when the procedure has finished.
struct Recorder {
  std::mutex mutex;
  std::vector<UINT> messages;
  LPVOID create_param = nullptr;
  DWORD thread = 0;
  void Add(UINT m) {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(m);
  }
};
// A window procedure gets no context of its own, so the current recorder is reached through this
// pointer. It is null outside fixture tests, and recording is then skipped.
Recorder* g_rec = nullptr;

// Records each message before answering it. For the two creation messages `lp` points to the
// CREATESTRUCTW, from which the creator's parameter is taken.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (g_rec) {
    g_rec->Add(msg);
    g_rec->thread = CurrentThreadId();
    if (msg == WM_NCCREATE || msg == WM_CREATE)
      g_rec->create_param = reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams;
  }
  // Doubles `wp` so that a sender can tell that its value arrived and that the result came back.
  if (msg == WM_USER + 7) return static_cast<LRESULT>(wp * 2);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// A class stays registered after the test that made it, so a later registration under the same
// name fails with ERROR_CLASS_ALREADY_EXISTS and is accepted.
void RegisterTestClass(const wchar_t* name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  // Room for two pointer-sized values on a 64-bit build, at offsets 0 and 8.
  wc.cbWndExtra = 16;
  ATOM atom = RegisterClassExW(&wc);
  ASSERT_TRUE(atom != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS);
}

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rec = &rec_;
    RegisterTestClass(L"OrvikTestClass", RecordingProc);
  }
  // The recorder dies with the fixture object, so the pointer is cleared first.
  void TearDown() override { g_rec = nullptr; }
  Recorder rec_;
};

TEST_F(UiTest, MessageOnlyWindowLifecycleAndUserData) {
  int param = 0;
  // The class was registered as "OrvikTestClass"; class names are matched without regard to case.
  HWND hwnd = CreateWindowExW(0, L"orviktestclass", L"hidden", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, HWND_MESSAGE,
                              nullptr, nullptr, &param);
  ASSERT_NE(hwnd, nullptr);
  // Handles fit in a positive int, as Windows handles do.
  EXPECT_LE(reinterpret_cast<std::uintptr_t>(hwnd), 0x7FFFFFFFu);
  // The creation sequence of Windows: the frame is measured before WM_CREATE, the size and
  // position reported after it.
  EXPECT_EQ(rec_.messages, (std::vector<UINT>{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE}));
  EXPECT_EQ(rec_.create_param, &param);
  EXPECT_EQ(FindWindowW(nullptr, L"hidden"), nullptr);  // message-only windows are not found

  // A return of 0 may mean failure or a previous value of 0. Clearing the last error beforehand is
  // what tells the two apart.
  SetLastError(0);
  EXPECT_EQ(SetWindowLongPtrW(hwnd, GWLP_USERDATA, 42), 0);
  EXPECT_EQ(GetLastError(), 0u);  // a previous value of 0 leaves the last error alone
  EXPECT_EQ(SetWindowLongPtrW(hwnd, GWLP_USERDATA, 43), 42);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_USERDATA), 43);
  EXPECT_EQ(SetWindowLongPtrW(hwnd, 8, 5), 0);  // extra bytes of the class
  EXPECT_EQ(GetWindowLongPtrW(hwnd, 8), 5);
  // An eight-byte value at offset 9 would end at 17, past the 16 extra bytes.
  EXPECT_EQ(GetWindowLongPtrW(hwnd, 9), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));

  // Only the creating thread destroys the window.
  std::thread([hwnd] { EXPECT_FALSE(DestroyWindow(hwnd)); }).join();
  // Drops the creation messages, so the next comparison sees the destruction sequence alone.
  rec_.messages.clear();
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_EQ(rec_.messages, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(SetWindowLongPtrW(hwnd, GWLP_USERDATA, 1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

// Returning -1 for WM_CREATE makes CreateWindowExW destroy the new window and return null.
LRESULT CALLBACK RefusingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) return -1;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The procedure that SubclassProc replaced and hands its messages on to.
WNDPROC g_previous_proc = nullptr;
LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Adds 1000 to the inner result, so the answer shows that both procedures ran.
  if (msg == WM_USER + 7) return 1000 + CallWindowProcW(g_previous_proc, hwnd, msg, wp, lp);
  return CallWindowProcW(g_previous_proc, hwnd, msg, wp, lp);
}

TEST_F(UiTest, CreateFailureSubclassingAndCaptions) {
  RegisterTestClass(L"OrvikRefusing", RefusingProc);
  EXPECT_EQ(CreateWindowExW(0, L"OrvikRefusing", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr),
            nullptr);

  // A top-level window this time, not a message-only one, so that FindWindowW can find it.
  HWND hwnd = CreateWindowExW(0, L"OrvikTestClass", L"Orvik caption test", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10,
                              nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(FindWindowW(nullptr, L"Orvik caption test"), hwnd);
  // Any window of the class will do here; only the caption lookup above names a particular one.
  EXPECT_EQ(FindWindowW(L"OrvikTestClass", nullptr) != nullptr, true);
  EXPECT_TRUE(SetWindowTextW(hwnd, L"Renamed"));
  EXPECT_EQ(FindWindowW(nullptr, L"Orvik caption test"), nullptr);
  wchar_t buf[4];
  // Four characters hold three of the caption plus the terminator; the count leaves the terminator
  // out.
  EXPECT_EQ(GetWindowTextW(hwnd, buf, 4), 3);
  EXPECT_EQ(std::wstring(buf), L"Ren");

  // The call returns the old procedure, which must be stored before the next message reaches
  // SubclassProc.
  g_previous_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc)));
  EXPECT_EQ(g_previous_proc, &RecordingProc);
  // RecordingProc gives 4 * 2 = 8, and SubclassProc adds 1000.
  EXPECT_EQ(SendMessageW(hwnd, WM_USER + 7, 4, 0), 1008);
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_EQ(FindWindowW(nullptr, L"Renamed"), nullptr);
}

// Messages and tasks posted in turn must come out in that same order, with the quit last.
TEST_F(UiTest, PostedMessagesTasksAndQuitInOrder) {
  HWND hwnd = CreateWindowExW(0, L"OrvikTestClass", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  std::vector<std::string> seen;
  ASSERT_TRUE(PostMessageW(hwnd, WM_USER + 1, 0, 0));
  ASSERT_TRUE(PostTaskToThread(CurrentThreadId(), [&] { seen.push_back("task1"); }, 0));
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 2, 0, 0));  // a thread message
  ASSERT_TRUE(PostTaskToThread(CurrentThreadId(), [&] { seen.push_back("task2"); }, 0));
  MSG msg;
  // PM_NOREMOVE leaves the message queued, so it appears again as "msg1" in the loop.
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER + 5, WM_USER + 6, PM_NOREMOVE));
  PostQuitMessage(3);  // retrieved after the posted messages, whatever the filter
  // GetMessageW returns 0 on WM_QUIT and ends the loop. The tasks add themselves to `seen` while
  // messages are being fetched; the body sees only the messages.
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    seen.push_back("msg" + std::to_string(msg.message - WM_USER));
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_EQ(seen, (std::vector<std::string>{"msg1", "task1", "msg2", "task2"}));
  // Retrieving the quit used it up, so nothing is left in the queue.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // A WM_QUIT posted as a message ends the loop too.
  PostMessageW(nullptr, WM_QUIT, 5, 0);
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.wParam, 5u);
  DestroyWindow(hwnd);
}

// With tasks taken out of the message loop, fetching messages must leave them alone, and only
// RunPendingTasks may run them.
TEST_F(UiTest, TasksWaitForRunPendingTasksWhenPumpedExternally) {
  // Makes sure the thread has a queue before its setting is changed, and returns the thread's id.
  DWORD me = orvik::win::internal::EnsureCurrentThreadQueue();
  orvik::win::internal::SetRunTasksInMessageLoop(me, false);
  int ran = 0;
  PostTaskToThread(me, [&] { ++ran; }, 0);
  PostTaskToThread(me, [&] {
    ++ran;
    PostTaskToThread(me, [&] { ++ran; }, 0);  // waits for the next call
  }, 0);
  // Not due during the test. If it ran by mistake, the 100 would stand out in `ran`.
  PostTaskToThread(me, [&] { ran += 100; }, 60000);
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(orvik::win::internal::NextTaskDelayMs(), 0);
  // Runs the two tasks that were due at the start. The one posted from inside the second waits for
  // the next call, so a task that keeps reposting itself cannot hold this call for ever.
  EXPECT_EQ(orvik::win::internal::RunPendingTasks(), 2u);
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(orvik::win::internal::RunPendingTasks(), 1u);
  EXPECT_EQ(ran, 3);
  // Only the delayed task is left, so the delay is what remains of its 60000 ms.
  std::int64_t delay = orvik::win::internal::NextTaskDelayMs();
  EXPECT_GT(delay, 59000);
  EXPECT_LE(delay, 60000);
  // The delayed task refers to the local `ran`, so it must not outlive the test. With nothing
  // pending the delay is -1.
  orvik::win::internal::DropPendingTasks(me);
  EXPECT_EQ(orvik::win::internal::NextTaskDelayMs(), -1);
  // Restores the default for later tests on this thread.
  orvik::win::internal::SetRunTasksInMessageLoop(me, true);
}

TEST_F(UiTest, PostAndSendToAnotherThreadsWindow) {
  std::promise<HWND> made;
  std::atomic<bool> stop{false};
  DWORD owner_id = 0;
  // A window belongs to the thread that creates it, so the owner thread creates it, pumps its
  // messages and destroys it.
  std::thread owner([&] {
    owner_id = CurrentThreadId();
    HWND h = CreateWindowExW(0, L"OrvikTestClass", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    // `owner_id` is written before this, so the main thread can read it once the future is ready.
    made.set_value(h);
    int code = 0;
    orvik::win::internal::RunMessageLoopUntil(stop, &code);
    DestroyWindow(h);
  });
  HWND hwnd = made.get_future().get();
  ASSERT_NE(hwnd, nullptr);
  // SendMessage blocks until the owner thread has run the window procedure.
  EXPECT_EQ(SendMessageW(hwnd, WM_USER + 7, 21, 0), 42);
  EXPECT_EQ(rec_.thread, owner_id);
  // A posted message is queued on the owner's thread.
  std::promise<DWORD> ran_on;
  PostTaskToThread(owner_id, [&] { ran_on.set_value(CurrentThreadId()); }, 0);
  EXPECT_EQ(ran_on.get_future().get(), owner_id);
  // The flag is set before the wake-up; a loop woken earlier would find it false and go back to
  // sleep.
  stop = true;
  orvik::win::internal::WakeThread(owner_id);
  owner.join();
  // The thread has gone: its queue is gone with it.
  EXPECT_FALSE(PostThreadMessageW(owner_id, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

// The window PingProc sends back to. It is set before the second thread starts and cleared after
// that thread has been joined.
HWND g_main_window = nullptr;
LRESULT CALLBACK PingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Sends back to the other thread's window while that thread waits in its own SendMessage.
  if (msg == WM_USER + 9 && g_main_window) return 1 + SendMessageW(g_main_window, WM_USER + 7, wp, 0);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Each thread sends to the other's window. The main thread is blocked in its own send when the
// reply arrives, so it has to serve incoming sends while it waits.
TEST_F(UiTest, NestedSendsAcrossThreadsDoNotDeadlock) {
  RegisterTestClass(L"OrvikPing", PingProc);
  g_main_window = CreateWindowExW(0, L"OrvikTestClass", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  std::promise<HWND> made;
  std::atomic<bool> stop{false};
  DWORD other_id = 0;
  std::thread other([&] {
    other_id = CurrentThreadId();
    made.set_value(CreateWindowExW(0, L"OrvikPing", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr));
    orvik::win::internal::RunMessageLoopUntil(stop, nullptr);
  });
  HWND ping = made.get_future().get();
  // PingProc sends 5 back to the main window, gets 5 * 2 = 10 from RecordingProc and adds 1.
  EXPECT_EQ(SendMessageW(ping, WM_USER + 9, 5, 0), 11);
  stop = true;
  orvik::win::internal::WakeThread(other_id);
  other.join();
  DestroyWindow(g_main_window);
  g_main_window = nullptr;
}

std::atomic<int> g_timer_calls{0};
void CALLBACK CountingTimerProc(HWND, UINT, UINT_PTR, DWORD) { ++g_timer_calls; }

TEST_F(UiTest, TimersRepeatUntilKilled) {
  HWND hwnd = CreateWindowExW(0, L"OrvikTestClass", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  EXPECT_EQ(SetTimer(hwnd, 1, 10, nullptr), 1u);
  EXPECT_EQ(orvik::win::testing::ArmedTimerDelay(hwnd, 1), std::optional<UINT>(10));
  int timers = 0;
  MSG msg;
  // The timer is never set again, so reaching three shows that it repeats by itself.
  while (timers < 3 && GetMessageW(&msg, nullptr, 0, 0)) {
    if (msg.message == WM_TIMER && msg.hwnd == hwnd && msg.wParam == 1) ++timers;
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(timers, 3);
  EXPECT_TRUE(KillTimer(hwnd, 1));
  // The first call removed the timer, so there is nothing left to kill.
  EXPECT_FALSE(KillTimer(hwnd, 1));
  EXPECT_EQ(orvik::win::testing::ArmedTimerDelay(hwnd, 1), std::nullopt);

  // A thread timer calls its procedure through DispatchMessage; a forged pointer is never called.
  UINT_PTR id = SetTimer(nullptr, 0, 1, &CountingTimerProc);
  // A timer without a window gets its id from the system, so it has to be kept for KillTimer.
  ASSERT_NE(id, 0u);
  while (g_timer_calls == 0 && GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  EXPECT_TRUE(KillTimer(nullptr, id));
  int before = g_timer_calls;
  // Carries a real procedure and an id that was valid a moment ago. Since that timer is gone,
  // dispatching the message must not call the procedure.
  MSG forged{};
  forged.message = WM_TIMER;
  forged.wParam = id;
  forged.lParam = reinterpret_cast<LPARAM>(&CountingTimerProc);
  DispatchMessageW(&forged);
  EXPECT_EQ(g_timer_calls, before);

  // Destroying the window kills its timers.
  SetTimer(hwnd, 2, 1000, nullptr);
  DestroyWindow(hwnd);
  EXPECT_EQ(orvik::win::testing::ArmedTimerDelay(hwnd, 2), std::nullopt);
}

// Names are compared without regard to case, and the ids fall in the C000 to FFFF range set aside
// for registered messages. An empty name gives 0.
TEST(RegisterWindowMessageTest, SameNameSameIdInRange) {
  UINT a = RegisterWindowMessageW(L"Orvik_Update_Progress");
  UINT b = RegisterWindowMessageW(L"orvik_update_progress");
  UINT c = RegisterWindowMessageW(L"Orvik_Other");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageW(L""), 0u);
}

TEST(MemoryStatusTest, RealFiguresAndOverride) {
  MEMORYSTATUSEX ms{};
  EXPECT_FALSE(GlobalMemoryStatusEx(&ms));  // dwLength not set
  ms.dwLength = sizeof ms;
  ASSERT_TRUE(GlobalMemoryStatusEx(&ms));
  EXPECT_GT(ms.ullTotalPhys, 0u);
  EXPECT_LE(ms.ullAvailPhys, ms.ullTotalPhys);
  EXPECT_LE(ms.dwMemoryLoad, 100u);
  EXPECT_GT(ms.ullAvailVirtual, 0u);
  orvik::win::testing::SetMemoryFigures(
      orvik::win::testing::MemoryFigures{8ull << 30, 2ull << 30, 12ull << 30, 5ull << 30});
  ASSERT_TRUE(GlobalMemoryStatusEx(&ms));
  EXPECT_EQ(ms.ullTotalPhys, 8ull << 30);
  EXPECT_EQ(ms.ullAvailPageFile, 5ull << 30);
  // With 8 GiB in total and 2 GiB available, 6 of 8 are in use: 75 percent.
  EXPECT_EQ(ms.dwMemoryLoad, 75u);
  // Returns to the machine's real figures for later tests.
  orvik::win::testing::SetMemoryFigures(std::nullopt);
}

LRESULT CALLBACK PlainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd, msg, wp, lp); }

// A second process finds the first one's window by its caption and asks for it to come forward.
TEST(FindWindowAcrossProcessesTest, FindsCaptionAndDeliversForegroundRequest) {
  // The process id keeps test runs side by side from finding each other's windows. The variable is
  // set before the fork, so the child inherits it.
  const std::string ns = "win-ui-test-" + std::to_string(getpid());
  setenv("ORVIK_OBJECT_NAMESPACE", ns.c_str(), 1);
  // Registered before the fork, so the child has the class as well.
  RegisterTestClass(L"OrvikPlain", PlainProc);
  // One pipe for each direction: the child reports that its window exists, and the parent reports
  // that its request has been made.
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  const std::wstring caption = L"Orvik cross-process " + std::to_wstring(getpid());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on every path, so it never returns into the test runner. The
  // exit codes tell the failures apart: 3 and 4 for the pipes, 1 for a wrong request.
  if (child == 0) {
    HWND h = CreateWindowExW(0, L"OrvikPlain", caption.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 1, 1, nullptr,
                             nullptr, nullptr, nullptr);
    char c = h ? 'r' : 'f';
    if (write(to_parent[1], &c, 1) != 1) _exit(3);
    // Blocks until the parent has asked for the foreground, so the request is already waiting when
    // recording starts.
    if (read(to_child[0], &c, 1) != 1) _exit(4);
    orvik::win::testing::RecordForegroundRequests(true);  // picks the waiting request up
    auto requests = orvik::win::testing::ForegroundRequests();
    bool ok = requests.size() == 1 && requests[0].hwnd == h &&
              requests[0].requester_pid == static_cast<DWORD>(getppid()) && GetForegroundWindow() == h;
    _exit(ok ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'r');
  HWND found = FindWindowW(nullptr, caption.c_str());
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(IsWindow(found));
  DWORD pid = 0;
  // Names the process that owns the window, which must be the child and not the caller.
  GetWindowThreadProcessId(found, &pid);
  EXPECT_EQ(pid, static_cast<DWORD>(child));
  wchar_t text[128];
  EXPECT_EQ(GetWindowTextW(found, text, 128), static_cast<int>(caption.size()));
  EXPECT_EQ(FindWindowW(L"OrvikPlain", caption.c_str()), found);
  EXPECT_EQ(FindWindowW(L"OtherClass", caption.c_str()), nullptr);
  EXPECT_FALSE(PostMessageW(found, WM_USER, 0, 0));  // messages do not cross processes
  EXPECT_TRUE(SetForegroundWindow(found));
  // The child does not look at the value; the arrival of a byte is the signal.
  c = 'q';
  ASSERT_EQ(write(to_child[1], &c, 1), 1);
  int status = 0;
  // Waiting for the child also makes sure it is gone before the lookups below.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The process has ended without cleaning up: its entry no longer counts.
  EXPECT_EQ(FindWindowW(nullptr, caption.c_str()), nullptr);
  EXPECT_FALSE(IsWindow(found));
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
  // The folder is asked for while the namespace variable is still set, and its parent is removed
  // along with it.
  std::filesystem::remove_all(std::filesystem::path(orvik::win::testing::WindowRegistryFolder()).parent_path());
  unsetenv("ORVIK_OBJECT_NAMESPACE");
}

}  // namespace

namespace {

// Shown menus, message boxes and foreground requests are kept only while a test records them,
// never for ever.
TEST(UiRecordsTest, MenusMessageBoxesAndForegroundRequestsAreRecordedOnlyWhileRecording) {
  namespace wt = orvik::win::testing;
  namespace mt = winstub::testing;
  RegisterTestClass(L"OrvikPlain", PlainProc);
  HWND window = CreateWindowExW(0, L"OrvikPlain", L"recorded", WS_OVERLAPPEDWINDOW, 0, 0, 1, 1, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 5, L"Item");
  // The last pass matters as much as the first: switching the recording off must also empty the
  // lists filled by the second pass.
  for (bool on : {false, true, false}) {
    SCOPED_TRACE(on ? "recording" : "not recording");
    wt::RecordShownMenus(on);
    mt::RecordMessageBoxes(on);
    wt::RecordForegroundRequests(on);
    EXPECT_TRUE(SetForegroundWindow(window));
    // The window comes to the foreground whether or not the request is recorded.
    EXPECT_EQ(GetForegroundWindow(), window);
    EXPECT_EQ(wt::ForegroundRequests().size(), on ? 1u : 0u);
    wt::SetNextMenuCommand(0);  // dismissed, not shown to a person
    TrackPopupMenu(menu, TPM_RETURNCMD, 10, 20, 0, nullptr, nullptr);
    // Queued before the call, so that MessageBoxW returns this answer at once.
    mt::QueueMessageBoxAnswer(IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, L"text", L"caption", MB_YESNO), IDNO);
    EXPECT_EQ(wt::ShownMenus().size(), on ? 1u : 0u);
    EXPECT_EQ(mt::MessageBoxCalls().size(), on ? 1u : 0u);
  }
  DestroyMenu(menu);
  DestroyWindow(window);
}

}  // namespace
