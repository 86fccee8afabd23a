// The stand-in's Media Foundation work queue: one thread that runs posted items in order and
// timed items when they are due.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace orvik::mf {

class WorkQueue {
 public:
  using Task = std::function<void()>;

  static WorkQueue& Instance();

  // Runs `task` as soon as possible.
  void Post(Task task);
  // Runs `task` at `due_hns` (MFGetSystemTime units); returns an id for Cancel.
  std::uint64_t PostAt(std::int64_t due_hns, Task task);
  // Removes a timed item that has not started; never waits for one that runs.
  bool Cancel(std::uint64_t id);
  // True on the work-queue thread.
  bool OnQueueThread() const;

  ~WorkQueue();

 private:
  WorkQueue() = default;
  void EnsureThread();
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  // Keyed by (due time, id), so equal due times run in posting order.
  std::map<std::pair<std::int64_t, std::uint64_t>, Task> items_;
  std::map<std::uint64_t, std::int64_t> due_by_id_;
  std::uint64_t next_id_ = 1;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace orvik::mf
