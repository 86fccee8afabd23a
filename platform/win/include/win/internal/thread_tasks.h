// Tasks that share a thread's message queue with its window messages (for the embedded-browser
// stand-in, whose UI-thread tasks and the UI thread's messages are one queue). Not for product code.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "win/types.h"

namespace orvik::win::internal {

// The calling thread's id (the id its message queue is known by); creates the queue.
DWORD EnsureCurrentThreadQueue();
DWORD CurrentThreadId();

// Queues a task behind the messages already queued for the thread; with a delay it is queued when
// due. False when the thread has no queue (or it has gone). Thread-safe.
bool PostTaskToThread(DWORD thread_id, std::function<void()> task, std::int64_t delay_ms);

// Whether GetMessageW/PeekMessageW(PM_REMOVE) run the thread's tasks as they reach them (the default).
// When off, tasks wait for RunPendingTasks (an externally pumped loop).
void SetRunTasksInMessageLoop(DWORD thread_id, bool run);

// Runs the thread's tasks that are due now, in order, on the calling thread (its owner); tasks
// posted meanwhile wait for the next call. Returns how many ran.
std::size_t RunPendingTasks();
// Milliseconds until the next delayed task of the calling thread is due (0 when one is due now),
// or -1 when there is none.
std::int64_t NextTaskDelayMs();
// Drops the thread's pending tasks (released on the calling thread). Returns how many.
std::size_t DropPendingTasks(DWORD thread_id);

// Runs the calling thread's message loop (tasks, sent and posted messages, timers) until `stop`
// becomes true (checked after each task or message) or WM_QUIT arrives. Returns true for WM_QUIT
// (its exit code in *exit_code when given).
bool RunMessageLoopUntil(const std::atomic<bool>& stop, int* exit_code);
// Wakes the thread's waiting message loop so that it checks its stop flag.
void WakeThread(DWORD thread_id);

}  // namespace orvik::win::internal
