/*
 * Moves segmentation to a lower model when the current one is too slow. Segment starts the
 * condition's clock and hands the image to SwitchableSegmentation, whose callback into Check
 * measures the time since start_. Once a full window of durations averages above the threshold,
 * Check answers index 1, and from index 1 it never leads back.
 */
#include <spdlog/spdlog.h>

#include "segmentation/impl/decorators.h"
#include "zirpa/vessik_logger.h"

namespace zirpa {

HighLowModelTimeBasedSwitchCondition::HighLowModelTimeBasedSwitchCondition(int64_t thresholdMs, size_t window,
                                                                           Clock clock)
    : logger_(GetVessikLogger()),
      thresholdMs_(thresholdMs),
      durations_(window),
      now_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

size_t HighLowModelTimeBasedSwitchCondition::Check(size_t current, size_t) {
  if (current == 1) return 1;
  // The flagged measurement is dropped before it reaches durations_, so it cannot distort the
  // average.
  if (skipNext_) {
    skipNext_ = false;
    return current;
  }
  durations_.push_back(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now_() - start_).count());
  if (!durations_.full()) return current;
  int64_t sum = 0;
  for (int64_t d : durations_) sum += d;
  // The division truncates: with a threshold of 40, an average of 40.9 ms counts as 40 and keeps
  // the model, while 41 ms switches.
  const int64_t averageMs = (sum / static_cast<int64_t>(durations_.size())) / 1000000;
  if (averageMs <= thresholdMs_) return current;
  logger_->log(spdlog::source_loc{"segmentation/impl/high_low_model_switch_segmentation", __LINE__,
                                  "zirpa::HighLowModelTimeBasedSwitchCondition::Check"},
               spdlog::level::info, "Poor NN segmentation performance. Switching to a lower model");
  return 1;
}

HighLowModelSwitchSegmentation::HighLowModelSwitchSegmentation(std::vector<SegmentationEntry> entries,
                                                               MCEFrameConverter* converter,
                                                               PredictionsStabilizer* hook, int64_t thresholdMs,
                                                               size_t window, size_t startIndex,
                                                               HighLowModelTimeBasedSwitchCondition::Clock clock)
    : logger_(GetVessikLogger()),
      condition_(std::make_shared<HighLowModelTimeBasedSwitchCondition>(thresholdMs, window, std::move(clock))) {
  // The callback captures its own shared reference rather than this, so the condition stays alive
  // as long as the callback does.
  auto condition = condition_;
  switchable_ = std::make_unique<SwitchableSegmentation>(
      std::move(entries), [condition](size_t i, size_t n) { return condition->Check(i, n); }, converter, hook,
      startIndex);
}

Predictions HighLowModelSwitchSegmentation::Segment(const cv::Mat& image, const cv::Mat& previousMask) {
  // Must come before the switchable call, because Check measures from this start.
  condition_->Start();
  return switchable_->Segment(image, previousMask);
}

}  // namespace zirpa
