/*
 * Runs one of several segmentations and moves between them according to measured frame durations.
 * Segment runs the current entry and then asks the switcher which index to use next.
 * SegmentationSwitchingAlgorithm makes such a choice from the mean in FrameDurationHistory: too
 * slow moves one index up, fast enough moves one index down. After a switch the history is emptied
 * and an idle period must pass, so a new choice rests on fresh durations.
 */
#include "segmentation/impl/switchable_segmentation.h"

#include <spdlog/spdlog.h>

#include "segmentation/impl/c_interface/zirpa_frame_helpers.h"
#include "zirpa/vessik_logger.h"

namespace zirpa {

void FrameDurationHistory::Push(uint64_t milliseconds) {
  std::lock_guard lock(mutex_);
  // After RestartClear the first duration is dropped and does not enter the mean.
  if (skipNext_) {
    skipNext_ = false;
    return;
  }
  values_.push_back(milliseconds);
}

double FrameDurationHistory::Mean() const {
  std::lock_guard lock(mutex_);
  // Returns seconds, or 0.0 until the history is full, which SelectSpec takes as no measurement
  // yet.
  if (values_.size() != kCapacity) return 0.0;
  double sum = 0.0;
  for (uint64_t v : values_) sum += static_cast<double>(v) / 1000.0;
  return sum / static_cast<double>(kCapacity);
}

void FrameDurationHistory::Clear() {
  std::lock_guard lock(mutex_);
  values_.clear();
}

void FrameDurationHistory::RestartClear() {
  std::lock_guard lock(mutex_);
  values_.clear();
  skipNext_ = true;
}

size_t FrameDurationHistory::Size() const {
  std::lock_guard lock(mutex_);
  return values_.size();
}

SwitchableSegmentation::SwitchableSegmentation(std::vector<SegmentationEntry> entries, SegmentationSwitcher switcher,
                                               MCEFrameConverter* converter, PredictionsStabilizer* stabilizer,
                                               size_t startIndex)
    : logger_(GetVessikLogger()),
      entries_(std::move(entries)),
      switcher_(std::move(switcher)),
      converter_(converter),
      stabilizer_(stabilizer),
      current_(startIndex) {
  // Segment indexes entries_ unchecked, relying on this check and on its own range test at each
  // switch. An empty list always throws.
  if (current_ >= entries_.size()) throw std::runtime_error("Segmentation spec index is out of range");
}

SwitchableSegmentation::~SwitchableSegmentation() {
  switcher_ = nullptr;
  entries_.clear();
}

Predictions SwitchableSegmentation::Segment(const cv::Mat& image, const cv::Mat& previousMask) {
  // The reset waits until just before the new model's first run, since the last result still came
  // from the old one.
  if (switched_) {
    if (stabilizer_) stabilizer_->Reset();
    switched_ = false;
  }
  Predictions r = entries_[current_].segmentation->Segment(image, previousMask);
  if (switcher_) {
    const size_t n = switcher_(current_, entries_.size());
    // An index that is unchanged or out of range is ignored.
    if (n != current_ && n < entries_.size()) {
      const auto& a = entries_[current_].traits;
      const auto& b = entries_[n].traits;
      logger_->log(spdlog::source_loc{"segmentation/impl/switchable_segmentation", __LINE__,
                                      "zirpa::SwitchableSegmentation::Segment"},
                   spdlog::level::info,
                   "Segmentation switch [{}] size: {}x{}, color space: {}, score threshold: {} -> [{}] size: {}x{}, "
                   "color space: {}, score threshold: {}",
                   current_, a.width, a.height, ColorSpaceName(static_cast<zirpa_color_space>(a.target_color_space)),
                   a.score_threshold, n, b.width, b.height,
                   ColorSpaceName(static_cast<zirpa_color_space>(b.target_color_space)), b.score_threshold);
      // Set at once, while the stabilizer reset waits for the next call; the result returned now
      // is still the old model's.
      if (converter_) converter_->SetCurrentModelTraits(b);
      current_ = n;
      switched_ = true;
    }
  }
  return r;
}

// Keeps the order of the configuration, so a position in specs is also the index given to
// SelectSpec.
SegmentationSwitchingThresholds SegmentationSwitchingThresholds::From(
    const zirpa_mce_segmentation_switching_config& config) {
  SegmentationSwitchingThresholds t;
  for (size_t i = 0; i < config.segmentations_count; ++i) {
    const auto& p = config.segmentations[i].segmentation_switching_config;
    t.specs.push_back({static_cast<int64_t>(p.next_model_threshold_ms),
                       static_cast<int64_t>(p.prev_model_lower_bound_threshold_ms),
                       static_cast<int64_t>(p.prev_model_upper_bound_threshold_ms)});
  }
  t.exceeded_threshold_count_limit = config.internal_condition.exceeded_threshold_count_limit;
  t.default_idle_frames_count_limit = config.internal_condition.default_idle_frames_count_limit;
  t.back_and_forth_switch_count_limit = config.internal_condition.back_and_forth_switch_count_limit;
  return t;
}

SegmentationSwitchingAlgorithm::SegmentationSwitchingAlgorithm(std::shared_ptr<spdlog::logger> logger,
                                                               SegmentationSwitchingThresholds thresholds,
                                                               FrameDurationHistory* durations)
    : logger_(std::move(logger)),
      thresholds_(std::move(thresholds)),
      durations_(durations),
      leavingDuration_(thresholds_.specs.size(), 0.0),
      idleLimit_(thresholds_.default_idle_frames_count_limit),
      extendedIdleLimit_(thresholds_.default_idle_frames_count_limit) {}

// Records a switch and sets how many calls must pass before the next. Going back to the index just
// left counts as back and forth. With a limit of 2, the moves 0 to 1, 1 to 0, 0 to 1, 1 to 0 bring
// the count to 3 on the last one, which lengthens the idle period.
size_t SegmentationSwitchingAlgorithm::Switch(size_t from, size_t to) {
  if (lastFrom_ && *lastFrom_ == to) {
    ++backAndForth_;
    if (backAndForth_ > thresholds_.back_and_forth_switch_count_limit) {
      // The period grows by squaring, 30 to 900 for example; 1 needs its own case because its
      // square is still 1.
      extendedIdleLimit_ = extendedIdleLimit_ == 1 ? 2 : extendedIdleLimit_ * extendedIdleLimit_;
      backAndForth_ = 0;
      idleLimit_ = extendedIdleLimit_;
    } else {
      idleLimit_ = thresholds_.default_idle_frames_count_limit;
    }
  } else {
    backAndForth_ = 0;
    idleLimit_ = thresholds_.default_idle_frames_count_limit;
  }
  // Durations of the model being left must not count towards the next one's mean.
  if (durations_) durations_->Clear();
  framesSinceSwitch_ = 0;
  lastFrom_ = from;
  return to;
}

// Returns the index to use next, moving by at most one. Nothing changes while the idle period runs
// or the history is not full. An index without thresholds is returned as it is.
size_t SegmentationSwitchingAlgorithm::SelectSpec(size_t i, size_t n) {
  if (i >= thresholds_.specs.size()) return i;
  const uint64_t frames = framesSinceSwitch_++;
  if (frames < idleLimit_) return i;
  const double avg = durations_ ? durations_->Mean() : 0.0;
  if (avg == 0.0) return i;
  const auto& spec = thresholds_.specs[i];
  const double ms = avg * 1000.0;
  // A threshold of 0 or less turns off moving up. With a threshold of 40 ms and a count limit of
  // 3, a mean of 0.05 s is 50 ms, and the third such call in a row moves to i + 1 if it exists.
  if (spec.next_model_threshold_ms > 0) {
    if (ms > static_cast<double>(spec.next_model_threshold_ms)) {
      ++slow_;
      if (slow_ == thresholds_.exceeded_threshold_count_limit) {
        if (i + 1 == n) return i;
        Switch(i, i + 1);
        slow_ = 0;
        // Kept in seconds, for the check made before coming back to this model.
        leavingDuration_[i] = avg;
        return i + 1;
      }
    } else {
      slow_ = 0;
    }
  }
  if (spec.prev_model_lower_bound_threshold_ms <= 0) return i;
  if (ms < static_cast<double>(spec.prev_model_lower_bound_threshold_ms)) {
    ++fast_;
    if (fast_ != thresholds_.exceeded_threshold_count_limit) return i;
    if (i == 0) return 0;
    const auto& previous = thresholds_.specs[i - 1];
    // A model that was left at a mean above its own upper bound is not returned to: 0.06 s is 60
    // ms, which a bound of 50 refuses.
    if (leavingDuration_[i - 1] * 1000.0 > static_cast<double>(previous.prev_model_upper_bound_threshold_ms)) return i;
    Switch(i, i - 1);
    fast_ = 0;
    return i - 1;
  }
  // One mean at or above the lower bound breaks the run of fast calls.
  fast_ = 0;
  return i;
}

}  // namespace zirpa
