// Per-thread message queues. Each thread that makes a UI call gets a queue; posted messages, tasks
// of the embedded-browser stand-in and messages sent from other threads wait there, and timers
// produce WM_TIMER when the queue has nothing else, as on Windows.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "../testing/window_testing.h"
#include "ui_internal.h"
#include "win/internal/thread_tasks.h"
#include "../testing/ui_test_control.h"

namespace orvik_win_internal {
namespace {

// Never destroyed: thread-local queues unregister themselves late in the process's exit.
std::mutex& QueuesMutex() {
  static auto* m = new std::mutex;
  return *m;
}
// QueuesMutex guards this map alone; what is inside a queue is guarded by that queue's own mutex.
std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>>& Queues() {
  static auto* q = new std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>>;
  return *q;
}

// The result and the done flag are written under the sender's queue mutex because SendMessageW
// tests done while holding it; without that the wake-up could fall between the test and the wait.
// Call this with no queue locked: two threads completing each other's messages while holding their
// own mutexes would deadlock.
void CompleteSent(const std::shared_ptr<SentMessage>& sm, LRESULT result) {
  auto sender = sm->sender;
  std::lock_guard<std::mutex> lock(sender->mutex);
  sm->result = result;
  sm->done = true;
  sender->cv.notify_all();
}

// Ends the thread's queue when the thread exits: senders waiting on it get 0, tasks are dropped.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  // The queue leaves the map first, so FindQueue stops handing it out. A thread that fetched the
  // pointer earlier sees alive turn false under the queue's mutex. The containers are swapped into
  // locals that outlive the locked block, so the destructors of dropped tasks run with the mutex
  // free and may call back into the queue functions.
  ~QueueHolder() {
    if (!queue) return;
    {
      std::lock_guard<std::mutex> lock(QueuesMutex());
      Queues().erase(queue->thread_id);
    }
    std::deque<std::shared_ptr<SentMessage>> incoming;
    std::deque<QueueEntry> posted;
    std::multimap<Clock::time_point, std::function<void()>> delayed;
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      queue->alive = false;
      incoming.swap(queue->incoming);
      posted.swap(queue->posted);
      delayed.swap(queue->delayed_tasks);
      queue->timers.clear();
    }
    for (auto& sm : incoming) CompleteSent(sm, 0);
    DropThreadWindows(queue->thread_id);
  }
};
thread_local QueueHolder t_holder;

// A range of 0 to 0 means no filter. Otherwise both ends are included: 0x100 to 0x109 accepts
// 0x104 and rejects 0x113.
bool InRange(UINT msg, UINT min, UINT max) { return (min == 0 && max == 0) || (msg >= min && msg <= max); }

bool MatchesWindow(HWND msg_hwnd, HWND filter) {
  if (!filter) return true;
  // The filter value -1 selects messages that belong to no window, such as those from
  // PostThreadMessageW.
  if (filter == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) return msg_hwnd == nullptr;
  return msg_hwnd == filter;
}

// Entered and left with the lock held, but released while the window procedure runs, since that
// may post, send or run a nested message loop. Each message is popped before the unlock so that a
// nested call can't handle it twice. in_send is a count, not a flag, because such calls nest.
void HandleSent(ThreadQueue& q, std::unique_lock<std::mutex>& lock) {
  while (!q.incoming.empty()) {
    auto sm = q.incoming.front();
    q.incoming.pop_front();
    ++q.in_send;
    lock.unlock();
    LRESULT r = CallWindow(sm->msg.hwnd, sm->msg.message, sm->msg.wParam, sm->msg.lParam);
    CompleteSent(sm, r);
    lock.lock();
    --q.in_send;
  }
}

// Caller holds the queue's mutex. The map is ordered by due time, so the loop ends at the first
// task still in the future: with tasks due at 10, 20 and 30 ms and now at 20, the first two move.
// They join the back of the posted queue, behind messages already waiting.
void MoveDueTasks(ThreadQueue& q, Clock::time_point now) {
  while (!q.delayed_tasks.empty() && q.delayed_tasks.begin()->first <= now) {
    QueueEntry e;
    e.task = std::move(q.delayed_tasks.begin()->second);
    q.posted.push_back(std::move(e));
    q.delayed_tasks.erase(q.delayed_tasks.begin());
  }
}

MSG MakeMsg(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  MSG m{};
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wp;
  m.lParam = lp;
  // The 64-bit millisecond count is cut to 32 bits, so message times wrap about every 49.7 days.
  m.time = static_cast<DWORD>(TickCount());
  return m;
}

// kNothing arises only when the caller does not wait, kStopped only when it passed a stop flag
// that is set.
enum class Got { kMessage, kQuit, kNothing, kStopped };

// The heart of GetMessage/PeekMessage.
Got Retrieve(MSG* out, HWND filter, UINT min, UINT max, bool remove, bool wait, const std::atomic<bool>* stop) {
  auto q = CurrentQueue();
  std::unique_lock<std::mutex> lock(q->mutex);
  for (;;) {
    HandleSent(*q, lock);
    if (stop && stop->load()) return Got::kStopped;
    auto now = Clock::now();
    MoveDueTasks(*q, now);

    bool ran_task = false;
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
      if (it->task) {
        // A task that may not run now stays in its place, and the scan goes on to messages behind
        // it. A peek without removal never runs tasks.
        if (!q->run_tasks || !remove) continue;
        // The task is moved out and its entry erased before the unlock, as the task may change the
        // queue or run a nested loop that would otherwise meet the entry again.
        std::function<void()> task = std::move(it->task);
        q->posted.erase(it);
        lock.unlock();
        task();
        // Clearing the function destroys its captures while the mutex is still free; their
        // destructors may post to this queue.
        task = nullptr;
        lock.lock();
        ran_task = true;
        // The iterator is no longer valid after the unlock, so the scan is abandoned. The restart
        // also lets sent messages and the stop flag be seen between two tasks.
        break;
      }
      // A posted WM_QUIT ends GetMessage like PostQuitMessage does, whatever the filter.
      if (it->msg.message == WM_QUIT ||
          (MatchesWindow(it->msg.hwnd, filter) && InRange(it->msg.message, min, max))) {
        *out = it->msg;
        bool quit = it->msg.message == WM_QUIT;
        if (remove) {
          // The key is copied first because the erase destroys the entry. KeyInputRead is told
          // only when the message is removed, so peeking at key input does not count as reading
          // it.
          UINT key = it->input_key;
          q->posted.erase(it);
          if (key) KeyInputRead(*out, key);
        }
        return quit ? Got::kQuit : Got::kMessage;
      }
    }
    if (ran_task) continue;

    // Reached only when no posted message passes the filter, so messages already queued come out
    // before the quit. Without removal the flag stays set and the next call reports the quit
    // again.
    if (q->quit_posted) {
      *out = MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(q->quit_code), 0);
      if (remove) q->quit_posted = false;
      return Got::kQuit;
    }

    Clock::time_point next = Clock::time_point::max();
    // When the filter excludes WM_TIMER, timers neither produce a message nor shorten the wait
    // below.
    if (InRange(WM_TIMER, min, max)) {
      std::pair<HWND, UINT_PTR> best{};
      Timer* due = nullptr;
      for (auto& [key, timer] : q->timers) {
        if (!MatchesWindow(key.first, filter)) continue;
        // Of several timers that are due, the one that has been due longest wins, so a short
        // interval can't starve the others.
        if (timer.due <= now && (!due || timer.due < due->due)) {
          due = &timer;
          best = key;
        }
        next = std::min(next, timer.due);
      }
      if (due) {
        *out = MakeMsg(best.first, WM_TIMER, best.second, reinterpret_cast<LPARAM>(due->proc));
        // The next due time counts from now, not from the missed one, so late periods are not made
        // up. A 100 ms timer due at 1000 and read at 1350 gives one message and is due again at
        // 1450.
        if (remove) due->due = now + due->interval;
        return Got::kMessage;
      }
    }
    if (!wait) return Got::kNothing;
    if (q->run_tasks && !q->delayed_tasks.empty()) next = std::min(next, q->delayed_tasks.begin()->first);
    // The mutex has been held since the scan began, so a post made after the scan must change
    // wake_seq. Comparing it with this copy catches that post and ignores spurious wake-ups.
    std::uint64_t seq = q->wake_seq;
    auto woken = [&] { return q->wake_seq != seq || !q->incoming.empty() || (stop && stop->load()); };
    if (next == Clock::time_point::max())
      q->cv.wait(lock, woken);
    else
      q->cv.wait_until(lock, next, woken);
  }
}

// Caller holds q.mutex. Signalling without raising wake_seq would not end a wait in Retrieve,
// because its predicate looks at the number.
void Notify(ThreadQueue& q) {
  ++q.wake_seq;
  q.cv.notify_all();
}

bool PostTo(const std::shared_ptr<ThreadQueue>& q, const MSG& msg) {
  std::lock_guard<std::mutex> lock(q->mutex);
  // The owning thread may have exited after the caller looked the queue up.
  if (!q->alive) return false;
  QueueEntry e;
  e.msg = msg;
  q->posted.push_back(std::move(e));
  Notify(*q);
  return true;
}

// Shared by all threads, so two threads do not get the same number for window-less timers until
// the counter wraps.
std::atomic<UINT_PTR> g_next_thread_timer{0x7F00};

// Timers live in the queue of the window's own thread, and other threads are refused. The error is
// written only when the result is null.
std::shared_ptr<ThreadQueue> QueueOfWindowOrCurrent(HWND hwnd, DWORD* error) {
  if (!hwnd) return CurrentQueue();
  auto info = FindWindowInfo(hwnd);
  if (!info) {
    *error = IsRemoteWindow(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE;
    return nullptr;
  }
  if (info->thread_id != CurrentThreadId()) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return CurrentQueue();
}

}  // namespace

// Works like PostTo, but stamps the window and the time itself and marks the entry with the key,
// which Retrieve passes to KeyInputRead on removal.
bool PostKeyInput(HWND hwnd, const MSG& msg, UINT key) {
  auto info = FindWindowInfo(hwnd);
  auto q = info ? FindQueue(info->thread_id) : nullptr;
  if (!q) return false;
  std::lock_guard<std::mutex> lock(q->mutex);
  if (!q->alive) return false;
  QueueEntry e;
  e.msg = msg;
  e.msg.hwnd = hwnd;
  e.msg.time = static_cast<DWORD>(TickCount());
  e.input_key = key;
  q->posted.push_back(std::move(e));
  Notify(*q);
  return true;
}

DWORD CurrentThreadId() {
  // Cached per thread, so the system call is made once in each thread.
  thread_local DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}

// The queue is created on a thread's first call and entered in the map. Until then FindQueue
// returns null for the thread, and posting to it from elsewhere fails.
std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (!t_holder.queue) {
    auto q = std::make_shared<ThreadQueue>(CurrentThreadId());
    std::lock_guard<std::mutex> lock(QueuesMutex());
    Queues()[q->thread_id] = q;
    t_holder.queue = q;
  }
  return t_holder.queue;
}

// The returned pointer keeps the queue's memory valid even if its thread exits, but callers that
// add work must still check alive under the queue's mutex.
std::shared_ptr<ThreadQueue> FindQueue(DWORD thread_id) {
  std::lock_guard<std::mutex> lock(QueuesMutex());
  auto it = Queues().find(thread_id);
  return it == Queues().end() ? nullptr : it->second;
}

std::uint64_t TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

void KillWindowTimers(HWND hwnd, DWORD thread_id) {
  auto q = FindQueue(thread_id);
  if (!q) return;
  std::lock_guard<std::mutex> lock(q->mutex);
  for (auto it = q->timers.begin(); it != q->timers.end();) {
    if (it->first.first == hwnd)
      it = q->timers.erase(it);
    else
      ++it;
  }
}

// Removes the sent messages still waiting for a window that is going away and answers them with 0,
// so that their senders stop waiting. They are completed after the unlock because CompleteSent
// locks the sender's queue.
void PurgeWindowMessages(HWND hwnd, DWORD thread_id) {
  auto q = FindQueue(thread_id);
  if (!q) return;
  std::deque<std::shared_ptr<SentMessage>> orphans;
  {
    std::lock_guard<std::mutex> lock(q->mutex);
    for (auto it = q->incoming.begin(); it != q->incoming.end();) {
      if ((*it)->msg.hwnd == hwnd) {
        orphans.push_back(*it);
        it = q->incoming.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& sm : orphans) CompleteSent(sm, 0);
}

}  // namespace orvik_win_internal

using namespace orvik_win_internal;

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    // Errors return -1 rather than FALSE, since 0 tells the caller that WM_QUIT arrived.
    return -1;
  }
  if (hWnd && hWnd != reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)) && !FindWindowInfo(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  Got got = Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, true, nullptr);
  return got == Got::kQuit ? FALSE : TRUE;
}

// WM_QUIT counts as a message here and returns TRUE, so callers must check the message themselves.
// With PM_REMOVE the call may also run queued tasks, though it does not wait.
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (!lpMsg) return FALSE;
  Got got = Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, false, nullptr);
  return (got == Got::kMessage || got == Got::kQuit) ? TRUE : FALSE;
}

BOOL WaitMessage() {
  auto q = CurrentQueue();
  std::unique_lock<std::mutex> lock(q->mutex);
  // These tests follow the sources that Retrieve reads. Tasks count only while run_tasks is set;
  // otherwise the caller would be woken for work its loop then skips.
  auto has_work = [&] {
    if (!q->incoming.empty() || q->quit_posted) return true;
    for (auto& e : q->posted)
      if (!e.task || q->run_tasks) return true;
    auto now = Clock::now();
    for (auto& [key, timer] : q->timers)
      if (timer.due <= now) return true;
    return q->run_tasks && !q->delayed_tasks.empty() && q->delayed_tasks.begin()->first <= now;
  };
  while (!has_work()) {
    Clock::time_point next = Clock::time_point::max();
    for (auto& [key, timer] : q->timers) next = std::min(next, timer.due);
    if (q->run_tasks && !q->delayed_tasks.empty()) next = std::min(next, q->delayed_tasks.begin()->first);
    std::uint64_t seq = q->wake_seq;
    auto woken = [&] { return q->wake_seq != seq || !q->incoming.empty(); };
    if (next == Clock::time_point::max())
      q->cv.wait(lock, woken);
    else
      q->cv.wait_until(lock, next, woken);
    // A sent message that ended the wait is handled here, and the wait resumes unless there is now
    // something to read.
    HandleSent(*q, lock);
  }
  return TRUE;
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!hWnd) return PostTo(CurrentQueue(), MakeMsg(nullptr, Msg, wParam, lParam)) ? TRUE : FALSE;
  auto info = FindWindowInfo(hWnd);
  if (!info) {
    SetLastError(IsRemoteWindow(hWnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A window's message goes to the queue of the thread that owns the window.
  auto q = FindQueue(info->thread_id);
  if (!q || !PostTo(q, MakeMsg(hWnd, Msg, wParam, lParam))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// The target thread must already have a queue; this call does not create one for it.
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  auto q = FindQueue(idThread);
  if (!q || !PostTo(q, MakeMsg(nullptr, Msg, wParam, lParam))) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

// For a window of the calling thread this is a plain call of its procedure, ahead of everything
// queued. For another thread the message goes into that thread's incoming list, and the caller
// blocks until HandleSent there, or a clean-up path, completes it.
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  auto info = FindWindowInfo(hWnd);
  if (!info) {
    SetLastError(IsRemoteWindow(hWnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (info->thread_id == CurrentThreadId()) return CallWindow(hWnd, Msg, wParam, lParam);

  auto target = FindQueue(info->thread_id);
  if (!target) return 0;
  auto me = CurrentQueue();
  auto sm = std::make_shared<SentMessage>();
  sm->msg = MakeMsg(hWnd, Msg, wParam, lParam);
  // The sender must be set before the message is queued: the target may complete it at once, and
  // CompleteSent locks the sender's mutex.
  sm->sender = me;
  {
    std::lock_guard<std::mutex> lock(target->mutex);
    // A message queued while alive still holds is answered even if the thread then exits, because
    // QueueHolder completes whatever is left with 0.
    if (!target->alive) return 0;
    target->incoming.push_back(sm);
    Notify(*target);
  }
  // Wait for the result; messages sent to this thread meanwhile are handled, so two threads
  // sending to each other do not deadlock.
  std::unique_lock<std::mutex> lock(me->mutex);
  while (!sm->done) {
    if (!me->incoming.empty()) {
      HandleSent(*me, lock);
      continue;
    }
    me->cv.wait(lock, [&] { return sm->done || !me->incoming.empty(); });
  }
  return sm->result;
}

LRESULT DispatchMessageW(const MSG* lpMsg) {
  if (!lpMsg) return 0;
  if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
    // Only a callback armed with SetTimer for that timer is called (never a forged pointer).
    auto q = CurrentQueue();
    TIMERPROC proc = nullptr;
    {
      std::lock_guard<std::mutex> lock(q->mutex);
      auto it = q->timers.find({lpMsg->hwnd, static_cast<UINT_PTR>(lpMsg->wParam)});
      // The callback is copied and then called without the lock, since it may call SetTimer or
      // KillTimer. If the timer was killed or given another callback after the message was read,
      // the message takes the ordinary window path below.
      if (it != q->timers.end() && reinterpret_cast<LPARAM>(it->second.proc) == lpMsg->lParam) proc = it->second.proc;
    }
    if (proc) {
      proc(lpMsg->hwnd, WM_TIMER, static_cast<UINT_PTR>(lpMsg->wParam), static_cast<DWORD>(TickCount()));
      return 0;
    }
  }
  if (!lpMsg->hwnd) return 0;
  auto info = FindWindowInfo(lpMsg->hwnd);
  if (!info || info->thread_id != CurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return CallWindow(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

// Injected key input comes without character messages (see SendInput).
BOOL TranslateMessage(const MSG* lpMsg) {
  if (!lpMsg) return FALSE;
  return (lpMsg->message == WM_KEYDOWN || lpMsg->message == WM_SYSKEYDOWN) ? TRUE : FALSE;
}

// Sets a flag instead of queueing a message; Retrieve builds the WM_QUIT from it once no matching
// posted message is left.
void PostQuitMessage(int nExitCode) {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> lock(q->mutex);
  q->quit_posted = true;
  q->quit_code = nExitCode;
  Notify(*q);
}

LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

// True only inside a procedure that HandleSent runs for a message from another thread; a
// same-thread SendMessageW does not raise the count.
BOOL InSendMessage() {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> lock(q->mutex);
  return q->in_send > 0 ? TRUE : FALSE;
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  DWORD error = 0;
  auto q = QueueOfWindowOrCurrent(hWnd, &error);
  if (!q) {
    SetLastError(error);
    return 0;
  }
  // An interval of 0 becomes USER_TIMER_MINIMUM. The value asked for is kept in requested, which
  // ArmedTimerDelay reports.
  UINT effective = std::clamp<UINT>(uElapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  std::lock_guard<std::mutex> lock(q->mutex);
  UINT_PTR id = nIDEvent;
  // Without a window, the given id is kept only if that timer is already armed, which then resets
  // it. Otherwise a new number is drawn: asking for 5 with no such timer may return 0x7F00, and
  // the caller must use that one in KillTimer. Window timers keep the caller's id.
  if (!hWnd && (id == 0 || !q->timers.count({nullptr, id}))) {
    do {
      id = g_next_thread_timer.fetch_add(1);
    } while (id == 0 || q->timers.count({nullptr, id}));
  }
  Timer& t = q->timers[{hWnd, id}];
  t.requested = uElapse;
  t.interval = std::chrono::milliseconds(effective);
  t.due = Clock::now() + t.interval;
  t.proc = lpTimerFunc;
  Notify(*q);
  return id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  DWORD error = 0;
  auto q = QueueOfWindowOrCurrent(hWnd, &error);
  if (!q) {
    SetLastError(error);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(q->mutex);
  // Retrieve makes WM_TIMER from this map at the moment of reading, so erasing the entry leaves no
  // message of this timer in the queue.
  return q->timers.erase({hWnd, uIDEvent}) ? TRUE : FALSE;
}

namespace orvik::win::internal {

DWORD EnsureCurrentThreadQueue() { return orvik_win_internal::CurrentQueue()->thread_id; }
DWORD CurrentThreadId() { return orvik_win_internal::CurrentThreadId(); }

// Immediate tasks share one queue with posted messages and so keep their order relative to them. A
// delayed task joins that queue when it falls due and a loop or RunPendingTasks looks.
bool PostTaskToThread(DWORD thread_id, std::function<void()> task, std::int64_t delay_ms) {
  auto q = FindQueue(thread_id);
  if (!q || !task) return false;
  std::lock_guard<std::mutex> lock(q->mutex);
  if (!q->alive) return false;
  if (delay_ms <= 0) {
    QueueEntry e;
    e.task = std::move(task);
    q->posted.push_back(std::move(e));
  } else {
    q->delayed_tasks.emplace(Clock::now() + std::chrono::milliseconds(delay_ms), std::move(task));
  }
  Notify(*q);
  return true;
}

void SetRunTasksInMessageLoop(DWORD thread_id, bool run) {
  auto q = FindQueue(thread_id);
  if (!q) return;
  std::lock_guard<std::mutex> lock(q->mutex);
  q->run_tasks = run;
  // Wakes a waiting loop so that it rescans the tasks it skipped under the old setting.
  Notify(*q);
}

// Runs tasks regardless of run_tasks. The number is fixed at the start, so tasks posted by these
// tasks wait for the next call: with three pending, and the first posting a fourth, three run and
// one remains.
std::size_t RunPendingTasks() {
  auto q = orvik_win_internal::CurrentQueue();
  std::unique_lock<std::mutex> lock(q->mutex);
  MoveDueTasks(*q, Clock::now());
  std::size_t pending = std::count_if(q->posted.begin(), q->posted.end(), [](auto& e) { return bool(e.task); });
  std::size_t ran = 0;
  while (ran < pending) {
    auto it = std::find_if(q->posted.begin(), q->posted.end(), [](auto& e) { return bool(e.task); });
    // A task may itself have run or dropped the rest through a nested call.
    if (it == q->posted.end()) break;
    std::function<void()> task = std::move(it->task);
    q->posted.erase(it);
    lock.unlock();
    task();
    task = nullptr;
    ++ran;
    lock.lock();
  }
  return ran;
}

// Returns 0 when a task can run now and -1 when there is none. The rest is rounded up, 1.2 ms to
// 2, so that a caller sleeping that long does not wake before the task is due.
std::int64_t NextTaskDelayMs() {
  auto q = orvik_win_internal::CurrentQueue();
  std::lock_guard<std::mutex> lock(q->mutex);
  for (auto& e : q->posted)
    if (e.task) return 0;
  if (q->delayed_tasks.empty()) return -1;
  auto left = q->delayed_tasks.begin()->first - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

std::size_t DropPendingTasks(DWORD thread_id) {
  auto q = FindQueue(thread_id);
  if (!q) return 0;
  // Tasks are collected here and destroyed after the unlock, because destroying their captures may
  // call back into the queue.
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(q->mutex);
    for (auto it = q->posted.begin(); it != q->posted.end();) {
      if (it->task) {
        dropped.push_back(std::move(it->task));
        it = q->posted.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [due, task] : q->delayed_tasks) dropped.push_back(std::move(task));
    q->delayed_tasks.clear();
  }
  const std::size_t count = dropped.size();
  dropped.clear();
  return count;
}

// Returns true when WM_QUIT ended the loop, with its code in exit_code if given, and false when
// the stop flag did.
bool RunMessageLoopUntil(const std::atomic<bool>& stop, int* exit_code) {
  MSG msg{};
  for (;;) {
    Got got = Retrieve(&msg, nullptr, 0, 0, true, true, &stop);
    if (got == Got::kStopped) return false;
    if (got == Got::kQuit) {
      if (exit_code) *exit_code = static_cast<int>(msg.wParam);
      return true;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    if (stop.load()) return false;
  }
}

// Setting the stop flag of RunMessageLoopUntil does not by itself signal a sleeping loop, so the
// thread that sets it should call this afterwards.
void WakeThread(DWORD thread_id) {
  auto q = FindQueue(thread_id);
  if (!q) return;
  std::lock_guard<std::mutex> lock(q->mutex);
  Notify(*q);
}

}  // namespace orvik::win::internal

namespace orvik::win::testing {

std::size_t ArmedTimerCount() {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> lock(q->mutex);
  return q->timers.size();
}

// Reports the interval as passed to SetTimer, before clamping, and nothing when the window or the
// timer does not exist.
std::optional<UINT> ArmedTimerDelay(HWND hwnd, UINT_PTR id) {
  std::shared_ptr<ThreadQueue> q;
  if (hwnd) {
    auto info = FindWindowInfo(hwnd);
    if (!info) return std::nullopt;
    q = FindQueue(info->thread_id);
  } else {
    q = CurrentQueue();
  }
  if (!q) return std::nullopt;
  std::lock_guard<std::mutex> lock(q->mutex);
  auto it = q->timers.find({hwnd, id});
  if (it == q->timers.end()) return std::nullopt;
  return it->second.requested;
}

}  // namespace orvik::win::testing
