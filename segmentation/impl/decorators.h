#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/circular_buffer.hpp>
#include <spdlog/logger.h>

#include "segmentation/impl/c_interface/zirpa_frame_helpers.h"
#include "segmentation/impl/engines/segmentation.h"
#include "segmentation/impl/switchable_segmentation.h"
#include "zirpa/zirpa_mce_config.h"

namespace zirpa {

// Hands each network input to the host's function and reads its result array as the score mask.
class ExternalSegmentation : public Segmentation {
 public:
  ExternalSegmentation(zirpa_external_segmentation_function function, void* userData);
  Predictions Segment(const cv::Mat& image, const cv::Mat& previousMask) override;

  // What the result callback fills, under resultMutex (a host may answer on another thread).
  std::mutex resultMutex;
  cv::Mat result;
  bool isFinal = false;
  cv::Size requested;
  bool inCall = false;

 private:
  zirpa_external_segmentation_function function_;
  void* userData_;
  FramePtr frame_;
  cv::Mat continuous_;
};

void ExternalSegmentationResultCallback(const zirpa_ndarray_span* result, void* context);
// A (N, C, H, W) score array to a float mask of the size: C 1 the first channel, C 2 the second.
void CreatePredictionsFromDNNScoring(const cv::Mat& scores, cv::Size size, cv::Mat& output);

class HighLowModelTimeBasedSwitchCondition {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  HighLowModelTimeBasedSwitchCondition(int64_t thresholdMs, size_t window, Clock clock = nullptr);
  size_t Check(size_t current, size_t count);
  void Start() { start_ = now_(); }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  int64_t thresholdMs_;
  boost::circular_buffer<int64_t> durations_;
  std::chrono::steady_clock::time_point start_{};
  bool skipNext_ = true;
  Clock now_;
};

// A high-quality and a low-cost segmentation; moves to the low one for good once the high one was
// too slow over a whole window.
class HighLowModelSwitchSegmentation : public Segmentation {
 public:
  HighLowModelSwitchSegmentation(std::vector<SegmentationEntry> entries, MCEFrameConverter* converter,
                                 PredictionsStabilizer* hook, int64_t thresholdMs, size_t window, size_t startIndex,
                                 HighLowModelTimeBasedSwitchCondition::Clock clock = nullptr);
  Predictions Segment(const cv::Mat& image, const cv::Mat& previousMask) override;
  size_t CurrentIndex() const { return switchable_->CurrentIndex(); }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<HighLowModelTimeBasedSwitchCondition> condition_;
  std::unique_ptr<SwitchableSegmentation> switchable_;
};

struct CropPlan {
  cv::Rect person;
  cv::Rect inner;
  cv::Rect outer;
  bool valid = false;
};

cv::Rect AlignedBox(const cv::Rect& box, cv::Size size, const zirpa_mce_nn_bbox_config& config);
CropPlan PlanCrop(const cv::Mat& previousMask, cv::Size size, const zirpa_mce_nn_bbox_config& outer,
                  const zirpa_mce_nn_bbox_config& inner);

// Segments a grid-aligned crop around the person of the previous mask.
class BBoxSegmentation : public Segmentation {
 public:
  BBoxSegmentation(std::unique_ptr<Segmentation> inner, const zirpa_mce_nn_bbox_config& config);
  Predictions Segment(const cv::Mat& image, const cv::Mat& previousMask) override;

 private:
  std::unique_ptr<Segmentation> inner_;
  zirpa_mce_nn_bbox_config outer_;
  zirpa_mce_nn_bbox_config innerConfig_;
  cv::Mat cropInput_;   // the crop at the input's size
  cv::Mat cropScores_;  // the network's scores at the crop's size
};

}  // namespace zirpa
