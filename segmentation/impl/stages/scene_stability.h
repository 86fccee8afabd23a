/*
 * Judges whether the current frame still matches a reference frame, behind an interface with a
 * variant that always says no and one that compares the outline band. IsStable does the work and
 * LastResult repeats its latest answer without computing again.
 */
#pragma once

#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

#include "segmentation/impl/optical_flow/contours.h"

namespace zirpa {

class SceneStabilityCalculator {
 public:
  virtual ~SceneStabilityCalculator() = default;
  virtual bool IsStable(const cv::Mat& referenceFrame, const ContourRecord& reference, uint64_t referenceIndex,
                        const cv::Mat& currentFrame) = 0;
  virtual bool LastResult() const = 0;
};

class DisabledSceneStabilityCalculator : public SceneStabilityCalculator {
 public:
  bool IsStable(const cv::Mat&, const ContourRecord&, uint64_t, const cv::Mat&) override { return false; }
  bool LastResult() const override { return false; }
};

// Stable when few pixels of a band around the person's outline changed by more than 50.
class ContourSceneStabilityCalculator : public SceneStabilityCalculator {
 public:
  explicit ContourSceneStabilityCalculator(double threshold) : threshold_(threshold) {}
  bool IsStable(const cv::Mat& referenceFrame, const ContourRecord& reference, uint64_t referenceIndex,
                const cv::Mat& currentFrame) override;
  bool LastResult() const override { return lastResult_; }

 private:
  cv::Mat outline_;
  cv::Mat maskedReference_;
  cv::Mat maskedCurrent_;
  // The reference index that outline_ and maskedReference_ were built for; empty before the first
  // build.
  std::optional<uint64_t> cachedIndex_;
  // Compared with a mean between 0 and 255 over the whole frame. The comparison is strict, so a
  // threshold of 0 is never met.
  double threshold_;
  bool lastResult_ = false;
};

}  // namespace zirpa
