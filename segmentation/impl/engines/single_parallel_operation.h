/*
 * Posts a task to a borrowed pool and refuses another until it has finished. Start sets the
 * running flag, the posted handler clears it, and the waiting methods sleep on the condition in
 * between.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/post.hpp>

namespace zirpa {

// Runs at most one task at a time on a pool it does not own.
template <typename Pool>
class SingleParallelOperation {
 public:
  // Held jointly by this object and the posted handler, so a task may finish after the object is
  // gone.
  struct SharedContext : std::enable_shared_from_this<SharedContext> {
    std::condition_variable condition;
    std::mutex mutex;
    bool running = false;
  };

  explicit SingleParallelOperation(Pool* pool) : pool_(pool), context_(std::make_shared<SharedContext>()) {}

  bool Start(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(context_->mutex);
    if (context_->running) return false;
    try {
      auto context = context_->shared_from_this();
      boost::asio::post(*pool_, [context, task = std::move(task)]() mutable {
        // Exceptions are swallowed here, so the flag is still cleared and waiters wake.
        try {
          task();
        } catch (...) {
        }
        std::lock_guard<std::mutex> l(context->mutex);
        context->running = false;
        context->condition.notify_all();
      });
      // Set after posting, but still under the lock the handler needs to clear it, so a fast task
      // cannot finish unnoticed.
      context_->running = true;
      return true;
    } catch (...) {
      context_->running = false;
      context_->condition.notify_all();
      return false;
    }
  }

  // Must not be called from the task itself, whose flag clears only after it returns.
  void Wait() {
    std::unique_lock<std::mutex> lock(context_->mutex);
    context_->condition.wait(lock, [&] { return !context_->running; });
  }

  bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(context_->mutex);
    // False means the deadline passed with the task still running.
    return context_->condition.wait_until(lock, deadline, [&] { return !context_->running; });
  }

  bool InProgress() {
    std::lock_guard<std::mutex> lock(context_->mutex);
    return context_->running;
  }

 private:
  // Must outlive every call to Start.
  Pool* pool_;
  std::shared_ptr<SharedContext> context_;
};

}  // namespace zirpa
