/*
 * Implements the timing record for network runs, the overlap test that asks for a new run, and the
 * smoothing applied to masks. ModelDurationStats::Add feeds the average that ShouldUpdate scales
 * into its time limits.
 */
#include "segmentation/impl/engines/model_update_decision.h"

#include <chrono>
#include <numeric>

#include <opencv2/imgproc.hpp>

namespace zirpa {

ModelDurationStats::ModelDurationStats(std::function<int64_t()> steadyNowNs)
    : now_(steadyNowNs ? std::move(steadyNowNs) : [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
      }) {}

void ModelDurationStats::Add(uint64_t durationMs) {
  lastUpdate_.store(now_());
  durations_.push_back(durationMs);
  if (durations_.full()) {
    // Integer division drops the fraction: 10, 10, 10, 10 and 14 average to 10.
    average_.store(std::accumulate(durations_.begin(), durations_.end(), uint64_t{0}) / 5);
  }
}

bool IOUModelUpdateDecision::ShouldUpdate(const ModelDurationStats& durations, const cv::Mat& currentMask, uint64_t,
                                          const cv::Mat& lastModelMask, uint64_t) {
  const double avg = static_cast<double>(static_cast<int64_t>(durations.AverageMs()));
  const double elapsed = static_cast<double>((durations.NowNs() - durations.LastUpdateNs()) / 1000000);
  // With an average of 20 and upper_ 3, a run is due from 60 ms on whatever the masks show. An
  // average of 0 makes every call due.
  if (!(avg * upper_ > elapsed)) return true;
  const bool tooEarly = avg * lower_ > elapsed;
  cv::Mat both, either;
  cv::bitwise_and(currentMask, lastModelMask, both);
  cv::bitwise_or(currentMask, lastModelMask, either);
  // Two blank masks give 0/0, which is NaN; the comparison below is then false and no run is
  // requested.
  const double iou = static_cast<double>(cv::countNonZero(both)) / static_cast<double>(cv::countNonZero(either));
  return iouThreshold_ > iou && !tooEarly;
}

void TemporalStabilizer::Stabilize(cv::Mat& mask) {
  // The clone is stored before smoothing, so the ring holds unsmoothed masks. The first two pass
  // through unchanged.
  ring_.push_back(mask.clone());
  if (!ring_.full()) return;
  cv::absdiff(mask, ring_[0], change_);
  change_ = cv::min(change_, 1.0);
  change_ = cv::max(change_, 0.0);
  complement_ = 1.0 - change_;
  average_ = (ring_[0] + ring_[1] + ring_[2]) / 3.0;
  // For a pixel going 0.2, 0.5, 0.8 the change is 0.6 and the mean 0.5, giving 0.8 * 0.6 + 0.5 *
  // 0.4 = 0.68.
  cv::Mat result = mask.mul(change_) + average_.mul(complement_);
  result.copyTo(mask);
}

double GaussianBlur::Sigma(uint32_t size) {
  if (size < 4) return static_cast<double>(0.7f);
  if (size < 6) return 1.0;
  return 1.5;
}

void GaussianBlur::Blur(cv::Mat& mask) {
  const int k = static_cast<int>(size_);
  // OpenCV rejects even kernel sizes above zero. The final 0.0 makes the vertical sigma equal the
  // horizontal one.
  cv::GaussianBlur(mask, mask, cv::Size(k, k), Sigma(size_), 0.0);
}

}  // namespace zirpa
