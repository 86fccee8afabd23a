#include "browser/native_callback_registry.h"

#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "include/cef_frame.h"

namespace orvik {

namespace {

// Workers for the evaluation tasks; a task only hands the script to the embedded browser. The
// pool lives as long as the process.
boost::asio::thread_pool& TaskPool() {
  static auto* pool = new boost::asio::thread_pool(2);
  return *pool;
}

}  // namespace

struct NativeCallbackRegistry::RunNativeTask {
  CefRefPtr<CefBrowser> browser;
  int browserId = 0;
  std::wstring callId;
  std::wstring body;
};

std::wstring BuildRunNativeScript(const std::wstring& id, const std::wstring& body) {
  std::wstring script = L"async function orvik_runNative() { function execute() { ";
  script += body;
  script += L" } ";
  script += L"var returnValue = await execute();window.orvik_nativeCallback(";
  script += L"\"";
  script += id;
  script += L"\", JSON.stringify(returnValue)); } orvik_runNative();";
  return script;
}

std::shared_ptr<NativeCallbackRegistry::RunNativeTask> NativeCallbackRegistry::CreateRunNativeTask(
    CefRefPtr<CefBrowser> browser, std::wstring id, std::wstring body) {
  auto task = std::make_shared<RunNativeTask>();
  task->browser = browser;
  task->browserId = browser ? browser->GetIdentifier() : 0;
  task->callId = std::move(id);
  task->body = std::move(body);
  boost::asio::post(TaskPool(), [task] { RunNativeScriptTask(*task); });
  return task;
}

void NativeCallbackRegistry::RunNativeScriptTask(const RunNativeTask& task) {
  const std::wstring script = BuildRunNativeScript(task.callId, task.body);
  if (!task.browser) return;
  CefRefPtr<CefFrame> frame = task.browser->GetMainFrame();
  if (!frame) return;
  frame->ExecuteJavaScript(script, frame->GetURL(), 0);
}

void NativeCallbackRegistry::Evaluate(CefRefPtr<CefBrowser> browser, const std::wstring& body,
                                      Completion completion) {
  // Completions that can no longer be called are destroyed after the lock is released: what they
  // hold may call back into the registry.
  std::vector<NativeCallbackEntry> ended;
  std::lock_guard<std::mutex> lock(lock_);
  // Evaluations of browsers that have gone can never be answered.
  for (auto it = pending_.begin(); it != pending_.end();) {
    const CefRefPtr<CefBrowser>& b = it->second.task->browser;
    if (b && !b->IsValid()) {
      ended.push_back(std::move(it->second));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  ++counter_;
  const std::wstring id = std::to_wstring(counter_);
  NativeCallbackEntry entry;
  entry.callId = id;
  entry.completion = std::move(completion);
  entry.task = CreateRunNativeTask(browser, id, body);
  // Without a browser no answer can ever be taken: the evaluation ends at once.
  if (!browser) {
    ended.push_back(std::move(entry));
    return;
  }
  pending_[id] = std::move(entry);
}

bool NativeCallbackRegistry::Complete(CefRefPtr<CefBrowser> browser, const std::wstring& id,
                                      const std::wstring& result) {
  Completion completion;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return false;
    if (!browser || !it->second.task->browser || browser->GetIdentifier() != it->second.task->browserId)
      return false;
    completion = std::move(it->second.completion);
    pending_.erase(it);
  }
  if (completion) completion(result);
  return true;
}

void NativeCallbackRegistry::EndEvaluations(int browser_id) {
  std::vector<NativeCallbackEntry> ended;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.task->browserId == browser_id) {
        ended.push_back(std::move(it->second));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The completions are destroyed here, outside the lock.
}

std::size_t NativeCallbackRegistry::PendingCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return pending_.size();
}

}  // namespace orvik
