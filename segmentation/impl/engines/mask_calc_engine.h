/*
 * Defines the contract between callers and engines: synchronous frames, asynchronous frames with a
 * request id and callback, and operations to poll or wait for the asynchronous result.
 */
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <system_error>
#include <utility>

#include <opencv2/core.hpp>

#include "segmentation/impl/engines/library_types.h"

namespace zirpa {

// The interface through which the exported functions drive every mask-calculation engine.
class MaskCalcEngine {
 public:
  // A default-constructed result carries invalid_argument, so one that was not filled in cannot
  // pass for a success.
  struct NextFrameAsyncResult {
    std::error_code error = std::make_error_code(std::errc::invalid_argument);
    uint64_t requestId = 0;
    bool success = false;
  };
  using NextFrameAsyncCallback = std::function<void(const NextFrameAsyncResult&)>;

  // Virtual because engines are owned and destroyed through pointers to this interface.
  virtual ~MaskCalcEngine() = default;
  virtual bool NextFrame(const cv::Mat& frame, const cv::Mat& previousMask, cv::Mat& mask) = 0;
  // The bool tells whether the mask was newly computed; with false an engine may return an earlier
  // mask.
  virtual std::pair<cv::Mat, bool> NextFrame(const cv::Mat& frame) = 0;
  virtual bool NextFrameAsync(const cv::Mat& frame, const cv::Mat& previousMask, cv::Mat& mask,
                              NextFrameAsyncCallback callback, uint64_t* requestId) = 0;
  virtual NextFrameAsyncResult GetAsyncResult() = 0;
  virtual std::cv_status WaitForAsyncResult(int64_t timeoutMs) = 0;
  virtual void WaitForAsyncResult() = 0;
  virtual bool NextFrameAsyncInProgress() = 0;
  virtual zirpa_nn_model_traits CurrentModelTraits() = 0;
};

}  // namespace zirpa
