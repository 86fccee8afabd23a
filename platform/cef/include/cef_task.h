// Tasks and the browser process's named threads.
#pragma once

#include <cstdint>

#include "include/cef_base.h"

// A unit of work posted to a thread.
class CefTask : public virtual CefBaseRefCounted {
 public:
  virtual void Execute() = 0;
};

// Posts work to a named thread of the browser process.
class CefTaskRunner : public virtual CefBaseRefCounted {
 public:
  // The runner of the calling thread, or null when it is not a named thread.
  static CefRefPtr<CefTaskRunner> GetForCurrentThread();
  static CefRefPtr<CefTaskRunner> GetForThread(CefThreadId thread_id);

  virtual bool IsSame(CefRefPtr<CefTaskRunner> that) = 0;
  virtual bool BelongsToCurrentThread() = 0;
  virtual bool BelongsToThread(CefThreadId thread_id) = 0;
  virtual bool PostTask(CefRefPtr<CefTask> task) = 0;
  virtual bool PostDelayedTask(CefRefPtr<CefTask> task, std::int64_t delay_ms) = 0;
};

// True when called on the given thread.
bool CefCurrentlyOn(CefThreadId thread_id);
// Queues the task on the thread (FIFO per thread); false when the thread is not running.
// Thread-safe. The task keeps its references until it has run or the thread has stopped.
bool CefPostTask(CefThreadId thread_id, CefRefPtr<CefTask> task);
bool CefPostDelayedTask(CefThreadId thread_id, CefRefPtr<CefTask> task, std::int64_t delay_ms);

// The C forms.
extern "C" {
int cef_currently_on(cef_thread_id_t thread_id);
}
