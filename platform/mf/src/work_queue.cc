#include "work_queue.h"

#include <mfapi.h>

#include <sys/prctl.h>

#include <chrono>
#include <ctime>

namespace orvik::mf {

WorkQueue& WorkQueue::Instance() {
  static WorkQueue queue;
  return queue;
}

WorkQueue::~WorkQueue() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    items_.clear();
    due_by_id_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

void WorkQueue::EnsureThread() {
  if (!thread_.joinable() && !stop_) thread_ = std::thread([this] { Run(); });
}

void WorkQueue::Post(Task task) { PostAt(0, std::move(task)); }

std::uint64_t WorkQueue::PostAt(std::int64_t due_hns, Task task) {
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    items_.emplace(std::make_pair(due_hns, id), std::move(task));
    due_by_id_.emplace(id, due_hns);
    EnsureThread();
  }
  wake_.notify_all();
  return id;
}

bool WorkQueue::Cancel(std::uint64_t id) {
  Task doomed;
  {
    std::lock_guard lock(mutex_);
    auto it = due_by_id_.find(id);
    if (it == due_by_id_.end()) return false;
    auto item = items_.find({it->second, id});
    if (item != items_.end()) {
      doomed = std::move(item->second);
      items_.erase(item);
    }
    due_by_id_.erase(it);
  }
  // The task's captures are released outside the lock.
  return true;
}

bool WorkQueue::OnQueueThread() const { return std::this_thread::get_id() == thread_.get_id(); }

void WorkQueue::Run() {
  // Timed items (the presentation clock's timers) wake as close to their due time as the kernel
  // allows, so that paced deliveries do not drift.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (items_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = items_.begin();
    const std::int64_t now = MFGetSystemTime();
    if (first->first.first > now) {
      wake_.wait_for(lock, std::chrono::nanoseconds((first->first.first - now) * 100));
      continue;
    }
    Task task = std::move(first->second);
    due_by_id_.erase(first->first.second);
    items_.erase(first);
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

}  // namespace orvik::mf

MFTIME MFGetSystemTime() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<MFTIME>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

HRESULT MFStartup(ULONG, DWORD) { return S_OK; }
HRESULT MFShutdown() { return S_OK; }
