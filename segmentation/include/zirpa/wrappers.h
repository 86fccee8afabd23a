#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include <boost/filesystem/path.hpp>
#include <opencv2/core.hpp>

#include "zirpa/zirpa_export.h"
#include "zirpa/zirpa_fde.h"
#include "zirpa/zirpa_mce.h"

namespace zirpa {

// Owns a mask-calculation engine handle and passes OpenCV images to it. The spans' geometry is fixed
// by the first image of each role: later images must have the same size, type and row step.
class ZIRPA_EXPORT MCEWrapperOCV {
 public:
  // Each throws std::runtime_error "mask calculation engine creation failed".
  explicit MCEWrapperOCV(const zirpa_mce_engine_config& config);
  MCEWrapperOCV(const boost::filesystem::path& path, const zirpa_mce_config_source_context* context);
  MCEWrapperOCV(const char* text, size_t length, const zirpa_mce_config_source_context* context);
  ~MCEWrapperOCV();
  MCEWrapperOCV(const MCEWrapperOCV&) = delete;
  MCEWrapperOCV& operator=(const MCEWrapperOCV&) = delete;

  // The mask (8-bit, frame size, over the engine's memory until the next call) and the engine's flag.
  std::pair<cv::Mat, bool> NextFrame(const cv::Mat& frame);
  // The mask is written into mask, which already has its final size and type.
  std::pair<bool, bool> NextFrame(const cv::Mat& frame, const cv::Mat& previous_mask, cv::Mat& mask);
  bool NextFrameAsync(const cv::Mat& frame, const cv::Mat& previous_mask, cv::Mat& mask,
                      void (*callback)(const zirpa_mce_next_frame_async_result*, void*), void* user_data,
                      uint64_t* request_id);
  bool NextFrameAsyncInProgress();
  void WaitForAsyncResult();
  bool WaitForAsyncResult(const std::chrono::milliseconds& timeout);
  void GetAsyncResult(zirpa_mce_next_frame_async_result& result);
  bool CurrentModelTraits(zirpa_nn_model_traits& traits);
  bool Restart(size_t spec_index);
  void SetLastFrameProcDuration(const std::chrono::milliseconds& duration);
  zirpa_mce_engine& GetEngine();
  const zirpa_mce_engine& GetEngine() const;

 private:
  void Bind(zirpa_frame_span& span, const cv::Mat& image);

  std::unique_ptr<zirpa_mce_engine, int (*)(zirpa_mce_engine*)> engine_;
  zirpa_frame_span frame_{};
  zirpa_frame_span previous_mask_{};
  zirpa_frame_span mask_{};
};

// Owns a face-detection engine handle and passes OpenCV images to it.
class ZIRPA_EXPORT FDEWrapperOCV {
 public:
  // Each throws std::runtime_error "face detection engine creation failed".
  explicit FDEWrapperOCV(const zirpa_fde_engine_config& config);
  FDEWrapperOCV(const boost::filesystem::path& path, const zirpa_fde_config_source_context* context);
  FDEWrapperOCV(const char* text, size_t length, const zirpa_fde_config_source_context* context);
  ~FDEWrapperOCV();
  FDEWrapperOCV(const FDEWrapperOCV&) = delete;
  FDEWrapperOCV& operator=(const FDEWrapperOCV&) = delete;

  cv::Rect NextFrame(const cv::Mat& frame);

 private:
  std::unique_ptr<zirpa_fde_engine, int (*)(zirpa_fde_engine*)> engine_;
};

}  // namespace zirpa
