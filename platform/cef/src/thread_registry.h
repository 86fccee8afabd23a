// The browser process's named threads and their task queues.
#pragma once

#include <cstdint>
#include <memory>

#include "include/cef_task.h"

namespace cef_internal {

// A thread that runs posted tasks in order.
class TaskRunnerImpl {
 public:
  virtual ~TaskRunnerImpl() = default;
  virtual bool Post(CefRefPtr<CefTask> task, std::int64_t delay_ms) = 0;
  virtual bool RunsOnCurrentThread() const = 0;
};

// Starts a worker thread with a FIFO queue for the id (no-op when it runs already).
bool StartWorkerThread(CefThreadId id);
// Stops the worker: tasks already running finish, pending tasks are dropped on the worker thread.
void StopWorkerThread(CefThreadId id);
// Installs or removes the runner of an id (the UI thread's runner is the message queue).
void SetRunner(CefThreadId id, std::shared_ptr<TaskRunnerImpl> runner);
std::shared_ptr<TaskRunnerImpl> GetRunner(CefThreadId id);

}  // namespace cef_internal
