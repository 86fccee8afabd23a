// Scripts evaluated in a page's main frame whose results native code awaits: each evaluation
// gets a call id, runs wrapped in an async page function that answers through
// window.orvik_nativeCallback, and completes when the "nativeCallback" message brings the id back.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "include/cef_browser.h"

namespace orvik {

// The wrapper that runs `body` as the body of a function and reports its awaited value as JSON.
std::wstring BuildRunNativeScript(const std::wstring& id, const std::wstring& body);

class NativeCallbackRegistry {
 public:
  // Called once with the page's JSON text (empty when the value has no JSON form).
  using Completion = std::function<void(const std::wstring& result)>;

  NativeCallbackRegistry() = default;
  NativeCallbackRegistry(const NativeCallbackRegistry&) = delete;
  NativeCallbackRegistry& operator=(const NativeCallbackRegistry&) = delete;

  // Numbers the evaluation, schedules its script on a worker and returns at once. Any thread.
  // Without a browser nothing can answer it: it is not kept and its completion is destroyed.
  void Evaluate(CefRefPtr<CefBrowser> browser, const std::wstring& body, Completion completion);

  // Finishes the evaluation `id` when `browser` is the one it was evaluated in; an answer from
  // any other browser, or for an id not pending, changes nothing. The completion runs on the
  // calling thread (the UI thread) after the lock is released.
  bool Complete(CefRefPtr<CefBrowser> browser, const std::wstring& id, const std::wstring& result);

  // Drops the pending evaluations of a browser that closed or whose renderer ended; their
  // completions are destroyed without being called.
  void EndEvaluations(int browser_id);

  std::size_t PendingCount() const;

 private:
  struct RunNativeTask;
  struct NativeCallbackEntry {
    std::wstring callId;
    std::shared_ptr<RunNativeTask> task;
    Completion completion;
  };

  static std::shared_ptr<RunNativeTask> CreateRunNativeTask(CefRefPtr<CefBrowser> browser, std::wstring id,
                                                            std::wstring body);
  static void RunNativeScriptTask(const RunNativeTask& task);

  mutable std::mutex lock_;
  std::map<std::wstring, NativeCallbackEntry> pending_;
  std::uint64_t counter_ = 0;
};

}  // namespace orvik
