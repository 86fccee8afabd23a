/*
 * Runs an engine's blocking NextFrame on a thread pool and offers its outcome through a callback,
 * a wait or a stored result. NextFrameAsync hands the work to operation_, whose task records the
 * result in lastResult_ under resultMutex_ before calling back. The pool is either owned here or
 * supplied by the engine through UsePool, which must happen before any request or wait.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include <boost/asio/thread_pool.hpp>

#include "segmentation/impl/engines/library_types.h"
#include "segmentation/impl/engines/mask_calc_engine.h"
#include "segmentation/impl/engines/single_parallel_operation.h"

namespace zirpa {

// The asynchronous half of MaskCalcEngine over an engine's synchronous three-image NextFrame,
// run on a worker thread one request at a time. E names its Shutdown for the log through
// E::kShutdownFunction.
template <typename E>
class AsyncFromSyncMCE : public MaskCalcEngine {
 public:
  // ownThreads > 0: a pool of that many threads owned here; 0: the engine calls UsePool.
  explicit AsyncFromSyncMCE(size_t ownThreads) {
    if (ownThreads > 0) {
      ownedPool_ = std::make_unique<boost::asio::thread_pool>(ownThreads);
      operation_ = std::make_unique<SingleParallelOperation<boost::asio::thread_pool>>(ownedPool_.get());
    }
  }

  // E's own members are already destroyed here, so an engine whose NextFrame uses them must call
  // Shutdown in its own destructor.
  ~AsyncFromSyncMCE() override { Shutdown(); }

  bool NextFrameAsync(const cv::Mat& frame, const cv::Mat& previousMask, cv::Mat& mask, NextFrameAsyncCallback callback,
                      uint64_t* requestId) override {
    // Ids start at 1. The number is taken and reported before Start is called, whatever Start then
    // returns.
    const uint64_t id = ++requestCounter_;
    if (requestId) *requestId = id;
    // Only addresses are captured, so the caller must keep all three matrices alive and leave them
    // alone until the request has finished.
    const cv::Mat* framePtr = &frame;
    const cv::Mat* previousPtr = &previousMask;
    cv::Mat* maskPtr = &mask;
    return operation_->Start([this, framePtr, previousPtr, maskPtr, callback = std::move(callback), id] {
      NextFrameAsyncResult result;
      result.error = std::error_code(0, std::system_category());
      result.requestId = id;
      result.success = false;
      try {
        result.success = static_cast<E*>(this)->NextFrame(*framePtr, *previousPtr, *maskPtr);
      } catch (const std::system_error& e) {
        // A system_error keeps its code and any other exception becomes operation_canceled.
        // Success false with code 0 means that NextFrame itself returned false.
        result.error = e.code();
      } catch (...) {
        result.error = std::make_error_code(std::errc::operation_canceled);
      }
      {
        // The result is stored before the callback runs, and the lock is released first so that
        // host code does not run under it.
        std::lock_guard<std::mutex> lock(resultMutex_);
        lastResult_ = result;
      }
      if (callback) callback(result);
    });
  }

  NextFrameAsyncResult GetAsyncResult() override {
    operation_->Wait();
    std::lock_guard<std::mutex> lock(resultMutex_);
    return lastResult_;
  }

  std::cv_status WaitForAsyncResult(int64_t timeoutMs) override {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now();
    // Zero or a negative timeout leaves the deadline at now, which makes the call a poll. A very
    // large one is clamped, since adding it would overflow the clock's range.
    if (timeoutMs > 0) {
      const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(clock::time_point::max() - deadline);
      deadline = timeoutMs >= room.count() ? clock::time_point::max()
                                           : deadline + std::chrono::milliseconds(timeoutMs);
    }
    return operation_->WaitUntil(deadline) ? std::cv_status::no_timeout : std::cv_status::timeout;
  }

  void WaitForAsyncResult() override { operation_->Wait(); }

  bool NextFrameAsyncInProgress() override { return operation_->InProgress(); }

 protected:
  void UsePool(boost::asio::thread_pool* pool) {
    operation_ = std::make_unique<SingleParallelOperation<boost::asio::thread_pool>>(pool);
  }

  // Waits for a running request, then stops and joins the owned pool. Never throws.
  void Shutdown() noexcept {
    // The wait comes before stop(), which drops work that has not begun. Each step has its own try
    // block, so a failed wait still lets the pool be joined.
    try {
      if (operation_) operation_->Wait();
    } catch (...) {
      LogShutdownFailure();
    }
    try {
      if (ownedPool_) {
        ownedPool_->stop();
        ownedPool_->join();
      }
    } catch (...) {
      LogShutdownFailure();
    }
  }

 private:
  // Logging can throw too, and an exception leaving a noexcept function would end the process.
  static void LogShutdownFailure() noexcept {
    try {
      GetVessikLogger()->log(spdlog::source_loc{"segmentation/impl/async_from_sync_mce", __LINE__,
                                                E::kShutdownFunction},
                             spdlog::level::err, "unknown exception");
    } catch (...) {
    }
  }

  // Declared before operation_ and so destroyed after it, because operation_ holds a raw pointer
  // to this pool.
  std::unique_ptr<boost::asio::thread_pool> ownedPool_;
  std::unique_ptr<SingleParallelOperation<boost::asio::thread_pool>> operation_;
  std::atomic<uint64_t> requestCounter_{0};
  std::mutex resultMutex_;
  NextFrameAsyncResult lastResult_;
};

}  // namespace zirpa
