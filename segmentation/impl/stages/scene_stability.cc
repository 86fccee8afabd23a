/*
 * Compares two frames only inside a band drawn along the reference contours, and caches the
 * reference side between calls.
 */
#include "segmentation/impl/stages/scene_stability.h"

#include <opencv2/imgproc.hpp>

namespace zirpa {

bool ContourSceneStabilityCalculator::IsStable(const cv::Mat& referenceFrame, const ContourRecord& reference,
                                               uint64_t referenceIndex, const cv::Mat& currentFrame) {
  if (reference.contours.empty() || currentFrame.size() != referenceFrame.size() ||
      currentFrame.type() != referenceFrame.type() || reference.mask.size() != referenceFrame.size()) {
    lastResult_ = false;
    return false;
  }
  // The cache is keyed by index alone, so one index must stand for the same frame and contours.
  if (!cachedIndex_ || *cachedIndex_ != referenceIndex) {
    outline_ = cv::Mat::zeros(reference.mask.size(), reference.mask.type());
    cv::drawContours(outline_, reference.contours.contours, -1, cv::Scalar(1), 5, cv::LINE_8);
    maskedReference_ = cv::Mat::zeros(referenceFrame.size(), referenceFrame.type());
    referenceFrame.copyTo(maskedReference_, outline_);
    cachedIndex_ = referenceIndex;
  }
  // Pixels outside the band are 0 in both images and so add no difference.
  maskedCurrent_ = cv::Mat::zeros(currentFrame.size(), currentFrame.type());
  currentFrame.copyTo(maskedCurrent_, outline_);
  cv::Mat d;
  cv::absdiff(maskedReference_, maskedCurrent_, d);
  cv::threshold(d, d, 50, 255, cv::THRESH_BINARY);
  // Changed pixels count 255 in the first channel, averaged over the whole frame: 1,000 of 640x360
  // pixels give 255,000 / 230,400, about 1.11.
  const double changed = cv::sum(d)[0] / (static_cast<double>(d.cols) * d.rows);
  lastResult_ = threshold_ > changed;
  return lastResult_;
}

}  // namespace zirpa
