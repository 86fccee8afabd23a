// Posting closures as tasks.
#pragma once

#include "include/base/cef_callback.h"
#include "include/cef_task.h"

// Wraps a closure into a task.
CefRefPtr<CefTask> CefCreateClosureTask(base::OnceClosure closure);

// Post a closure to a named thread; see CefPostTask.
bool CefPostTask(CefThreadId thread_id, base::OnceClosure closure);
bool CefPostDelayedTask(CefThreadId thread_id, base::OnceClosure closure, std::int64_t delay_ms);
