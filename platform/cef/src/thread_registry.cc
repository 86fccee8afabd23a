/*
 * Runs posted tasks on the browser process's threads. A table indexed by thread id holds the
 * runner of each id; the free functions and the TaskRunner objects look it up at each call and
 * hand the task over, so posting to an id without a runner returns false. A worker owns a thread
 * that sleeps until a task is ready or due, while the UI slot can only be filled through
 * SetRunner. One mutex guards the table and another each worker's queues. A worker is stopped and
 * joined outside the table lock, because its tasks may use the table themselves.
 */
#include "thread_registry.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "include/wrapper/cef_closure_task.h"

namespace cef_internal {
namespace {

using Clock = std::chrono::steady_clock;

// Linux limits a thread name to 15 characters and pthread_setname_np refuses longer ones;
// CefFileBlocking is exactly 15.
const char* ThreadName(CefThreadId id) {
  switch (id) {
    case TID_UI:
      return "CrBrowserMain";
    case TID_FILE_BACKGROUND:
      return "CefFileBg";
    case TID_FILE_USER_VISIBLE:
      return "CefFileVisible";
    case TID_FILE_USER_BLOCKING:
      return "CefFileBlocking";
    case TID_PROCESS_LAUNCHER:
      return "CefLauncher";
    case TID_IO:
      return "CrBrowserIO";
    case TID_RENDERER:
      return "CrRendererMain";
    default:
      return "CefThread";
  }
}

class WorkerThread : public TaskRunnerImpl {
 public:
  explicit WorkerThread(CefThreadId id) {
    thread_ = std::thread([this, id] {
      pthread_setname_np(pthread_self(), ThreadName(id));
      Loop();
    });
    // Kept apart from thread_, whose get_id() turns empty after a join or detach.
    thread_id_ = thread_.get_id();
  }
  ~WorkerThread() override { Stop(); }

  bool Post(CefRefPtr<CefTask> task, std::int64_t delay_ms) override {
    if (!task) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    if (delay_ms <= 0) {
      ready_.push_back(std::move(task));
    } else {
      // The sequence number keeps equal due times in posting order and the keys unique; without it
      // the map would refuse a second task due at the same instant.
      delayed_.emplace(Key{Clock::now() + std::chrono::milliseconds(delay_ms), seq_++}, std::move(task));
    }
    cv_.notify_one();
    return true;
  }

  bool RunsOnCurrentThread() const override { return std::this_thread::get_id() == thread_id_; }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex so that the worker cannot miss it between its check and its wait. From
      // here on Post returns false.
      stopping_ = true;
      cv_.notify_one();
    }
    if (thread_.joinable()) {
      if (RunsOnCurrentThread())
        thread_.detach();
      else
        thread_.join();
    }
  }

 private:
  struct Key {
    Clock::time_point due;
    std::uint64_t seq;
    bool operator<(const Key& o) const { return due != o.due ? due < o.due : seq < o.seq; }
  };

  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      auto now = Clock::now();
      // Due tasks go behind those already ready: with A ready and B just due, A runs first, then
      // B.
      while (!delayed_.empty() && delayed_.begin()->first.due <= now) {
        ready_.push_back(std::move(delayed_.begin()->second));
        delayed_.erase(delayed_.begin());
      }
      // Checked ahead of the ready queue, so a stop drops waiting tasks rather than running them.
      if (stopping_) break;
      if (!ready_.empty()) {
        CefRefPtr<CefTask> task = std::move(ready_.front());
        ready_.pop_front();
        // Unlocked while the task runs and is released, since either may post to this worker again
        // and the mutex is not recursive.
        lock.unlock();
        task->Execute();
        task = nullptr;  // released on this thread
        lock.lock();
        continue;
      }
      if (delayed_.empty())
        cv_.wait(lock);
      else
        cv_.wait_until(lock, delayed_.begin()->first.due);
    }
    // Pending tasks are dropped here, so their references are released on this thread.
    std::deque<CefRefPtr<CefTask>> ready = std::move(ready_);
    std::map<Key, CefRefPtr<CefTask>> delayed = std::move(delayed_);
    // Unlocked before the two local containers are destroyed, so a task's destructor that posts
    // here gets false instead of a deadlock.
    lock.unlock();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<CefRefPtr<CefTask>> ready_;
  std::map<Key, CefRefPtr<CefTask>> delayed_;
  std::uint64_t seq_ = 0;
  bool stopping_ = false;
  std::thread thread_;
  std::thread::id thread_id_;
};

std::mutex g_registry_mutex;
std::shared_ptr<TaskRunnerImpl> g_runners[TID_COUNT_];

bool ValidId(CefThreadId id) { return id >= 0 && id < TID_COUNT_; }

}  // namespace

void SetRunner(CefThreadId id, std::shared_ptr<TaskRunnerImpl> runner) {
  if (!ValidId(id)) return;
  std::shared_ptr<TaskRunnerImpl> old;
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    // The old runner is released after the lock is gone: a worker's destructor joins its thread,
    // and a task there that calls GetRunner would otherwise wait for this lock forever.
    old = std::move(g_runners[id]);
    g_runners[id] = std::move(runner);
  }
}

std::shared_ptr<TaskRunnerImpl> GetRunner(CefThreadId id) {
  if (!ValidId(id)) return nullptr;
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  return g_runners[id];
}

bool StartWorkerThread(CefThreadId id) {
  if (!ValidId(id) || id == TID_UI) return false;
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  if (!g_runners[id]) g_runners[id] = std::make_shared<WorkerThread>(id);
  return true;
}

void StopWorkerThread(CefThreadId id) {
  if (!ValidId(id) || id == TID_UI) return;
  std::shared_ptr<TaskRunnerImpl> runner;
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    // Emptying the slot first makes new posts by id fail before the worker is stopped, and lets
    // StartWorkerThread begin a fresh one. A runner that is no worker is only removed.
    runner = std::move(g_runners[id]);
  }
  if (auto* worker = dynamic_cast<WorkerThread*>(runner.get())) worker->Stop();
}

}  // namespace cef_internal

using cef_internal::GetRunner;

bool CefCurrentlyOn(CefThreadId thread_id) {
  auto runner = GetRunner(thread_id);
  return runner && runner->RunsOnCurrentThread();
}

bool CefPostTask(CefThreadId thread_id, CefRefPtr<CefTask> task) {
  return CefPostDelayedTask(thread_id, std::move(task), 0);
}

bool CefPostDelayedTask(CefThreadId thread_id, CefRefPtr<CefTask> task, std::int64_t delay_ms) {
  auto runner = GetRunner(thread_id);
  return runner && runner->Post(std::move(task), delay_ms);
}

extern "C" int cef_currently_on(cef_thread_id_t thread_id) { return CefCurrentlyOn(thread_id) ? 1 : 0; }

namespace {

class ClosureTask : public CefTask {
 public:
  explicit ClosureTask(base::OnceClosure closure) : closure_(std::move(closure)) {}
  void Execute() override {
    if (closure_) std::move(closure_).Run();
  }

 private:
  base::OnceClosure closure_;
  IMPLEMENT_REFCOUNTING(ClosureTask);
};

// Holds only the id, so it follows along when the thread's runner is replaced. Two are the same
// when their ids match, whatever the pointers.
class TaskRunner : public CefTaskRunner {
 public:
  explicit TaskRunner(CefThreadId id) : id_(id) {}
  bool IsSame(CefRefPtr<CefTaskRunner> that) override {
    auto* other = dynamic_cast<TaskRunner*>(that.get());
    return other && other->id_ == id_;
  }
  bool BelongsToCurrentThread() override { return CefCurrentlyOn(id_); }
  bool BelongsToThread(CefThreadId thread_id) override { return thread_id == id_; }
  bool PostTask(CefRefPtr<CefTask> task) override { return CefPostTask(id_, std::move(task)); }
  bool PostDelayedTask(CefRefPtr<CefTask> task, std::int64_t delay_ms) override {
    return CefPostDelayedTask(id_, std::move(task), delay_ms);
  }

 private:
  CefThreadId id_;
  IMPLEMENT_REFCOUNTING(TaskRunner);
};

}  // namespace

CefRefPtr<CefTask> CefCreateClosureTask(base::OnceClosure closure) {
  return new ClosureTask(std::move(closure));
}

bool CefPostTask(CefThreadId thread_id, base::OnceClosure closure) {
  return CefPostTask(thread_id, CefCreateClosureTask(std::move(closure)));
}

bool CefPostDelayedTask(CefThreadId thread_id, base::OnceClosure closure, std::int64_t delay_ms) {
  return CefPostDelayedTask(thread_id, CefCreateClosureTask(std::move(closure)), delay_ms);
}

CefRefPtr<CefTaskRunner> CefTaskRunner::GetForThread(CefThreadId thread_id) {
  if (thread_id < 0 || thread_id >= TID_COUNT_) return nullptr;
  return new TaskRunner(thread_id);
}

CefRefPtr<CefTaskRunner> CefTaskRunner::GetForCurrentThread() {
  for (int id = 0; id < TID_COUNT_; ++id)
    if (CefCurrentlyOn(static_cast<CefThreadId>(id))) return new TaskRunner(static_cast<CefThreadId>(id));
  return nullptr;
}
