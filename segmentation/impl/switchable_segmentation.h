#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/circular_buffer.hpp>
#include <spdlog/logger.h>

#include "segmentation/impl/converters/mce_frame_converter.h"
#include "segmentation/impl/engines/model_update_decision.h"
#include "segmentation/impl/engines/segmentation.h"
#include "zirpa/zirpa_mce_config.h"

namespace zirpa {

// The last 30 frame durations the application reported (milliseconds). Pushed by the application's
// thread and read by the network's thread, so every operation takes the lock.
class FrameDurationHistory {
 public:
  static constexpr size_t kCapacity = 30;

  // Drops the value when the skip flag is set (clearing it).
  void Push(uint64_t milliseconds);
  // Mean in seconds, only with a full ring; else 0.
  double Mean() const;
  void Clear();
  // Engine restart: clears and drops the next pushed value.
  void RestartClear();
  size_t Size() const;

 private:
  mutable std::mutex mutex_;
  boost::circular_buffer<uint64_t> values_{kCapacity};
  bool skipNext_ = true;
};

struct SegmentationEntry {
  zirpa_nn_model_traits traits{};
  std::unique_ptr<Segmentation> segmentation;
};

// (current index, number of entries) -> index to use from the next frame on.
using SegmentationSwitcher = std::function<size_t(size_t, size_t)>;

// One ready segmentation per spec; after each frame the switcher may move to another.
class SwitchableSegmentation : public Segmentation {
 public:
  SwitchableSegmentation(std::vector<SegmentationEntry> entries, SegmentationSwitcher switcher,
                         MCEFrameConverter* converter, PredictionsStabilizer* stabilizer, size_t startIndex);
  ~SwitchableSegmentation() override;
  Predictions Segment(const cv::Mat& image, const cv::Mat& previousMask) override;
  size_t CurrentIndex() const { return current_; }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::vector<SegmentationEntry> entries_;
  SegmentationSwitcher switcher_;
  MCEFrameConverter* converter_;
  PredictionsStabilizer* stabilizer_;
  size_t current_;
  bool switched_ = false;
};

struct SegmentationSwitchingThresholds {
  struct Spec {
    int64_t next_model_threshold_ms = 0;
    int64_t prev_model_lower_bound_threshold_ms = 0;
    int64_t prev_model_upper_bound_threshold_ms = 0;
  };
  std::vector<Spec> specs;
  uint64_t exceeded_threshold_count_limit = 0;
  uint64_t default_idle_frames_count_limit = 0;
  uint64_t back_and_forth_switch_count_limit = 0;

  static SegmentationSwitchingThresholds From(const zirpa_mce_segmentation_switching_config& config);
};

// Moves to the next, lighter spec when frames are too slow and back when they are fast enough.
class SegmentationSwitchingAlgorithm {
 public:
  SegmentationSwitchingAlgorithm(std::shared_ptr<spdlog::logger> logger, SegmentationSwitchingThresholds thresholds,
                                 FrameDurationHistory* durations);
  size_t SelectSpec(size_t current, size_t count);

 private:
  size_t Switch(size_t from, size_t to);

  std::shared_ptr<spdlog::logger> logger_;
  SegmentationSwitchingThresholds thresholds_;
  FrameDurationHistory* durations_;
  std::vector<double> leavingDuration_;
  uint64_t slow_ = 0;
  uint64_t fast_ = 0;
  uint64_t framesSinceSwitch_ = 0;
  uint64_t idleLimit_;
  uint64_t extendedIdleLimit_;
  std::optional<size_t> lastFrom_;
  uint64_t backAndForth_ = 0;
};

}  // namespace zirpa
