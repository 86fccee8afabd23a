/*
 * Stands in for real segmentation with a filled circle at the image centre, and supplies the Apple
 * and CoreML factories, which log an error and throw. The two NextFrame overloads keep separate
 * state: one draws once into the caller's mask, guarded by firstFrame_, while the other draws once
 * into cachedMask_ and returns that on later calls.
 */
#include "segmentation/impl/engines/fake_mask_calc_engine.h"

#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "segmentation/impl/engines/log_macros.h"

namespace zirpa {

void DrawFakeCircle(cv::Mat& image, double value) {
  const cv::Point centre(image.cols / 2, image.rows / 2);
  // The radius follows the height alone: a 640x480 image gets centre (320, 240) and radius 120.
  cv::circle(image, centre, image.rows / 4, cv::Scalar::all(value), cv::FILLED, cv::LINE_8, 0);
}

FakeMaskCalcEngine::FakeMaskCalcEngine(int32_t maskValue, const zirpa_nn_model_traits& traits)
    : AsyncFromSyncMCE(1), maskValue_(maskValue), traits_(traits) {}

// Called here because maskValue_ and cachedMask_ are already destroyed when a base destructor
// runs.
FakeMaskCalcEngine::~FakeMaskCalcEngine() { Shutdown(); }

bool FakeMaskCalcEngine::NextFrame(const cv::Mat& frame, const cv::Mat&, cv::Mat& mask) {
  if (!firstFrame_) return false;
  ZIRPA_LOG_INFO(GetVessikLogger(), "Camera frame resolution {}x{}", frame.cols, frame.rows);
  firstFrame_ = false;
  // A caller's mask is the frame's image size (for the 4:2:0 layouts less than the matrix): keep it.
  if (mask.empty()) mask.create(frame.size(), CV_8UC1);
  mask.setTo(0);
  // Only the low byte counts: 511 and -1 both draw 255.
  DrawFakeCircle(mask, static_cast<uint8_t>(maskValue_ & 0xff));
  return true;
}

std::pair<cv::Mat, bool> FakeMaskCalcEngine::NextFrame(const cv::Mat& frame) {
  bool fresh = false;
  if (cachedMask_.empty()) {
    cachedMask_ = cv::Mat::zeros(frame.size(), CV_8UC1);
    DrawFakeCircle(cachedMask_, static_cast<uint8_t>(maskValue_ & 0xff));
    fresh = true;
  }
  // The returned matrix shares its pixels with cachedMask_, so writing to it changes later
  // answers.
  return {cachedMask_, fresh};
}

Predictions FakeSegmentation::Segment(const cv::Mat& image, const cv::Mat&) {
  if (cachedMask_.empty()) {
    cachedMask_ = cv::Mat::zeros(image.size(), CV_32FC1);
    DrawFakeCircle(cachedMask_, 1.0);
  }
  // Cloned because callers may blur or stabilise the result in place, which would otherwise spoil
  // the cached circle.
  return Predictions{cachedMask_.clone(), false};
}

void CreateAppleSegmentation() {
  static const char* kText = "Support for Apple Vision based segmentation is not available on this platform";
  ZIRPA_LOG_ERROR(GetVessikLogger(), "{}", kText);
  throw std::runtime_error(kText);
}

void CreateCoreMLSegmentation() {
  static const char* kText = "CoreML is not available on your platform";
  ZIRPA_LOG_ERROR(GetVessikLogger(), "{}", kText);
  throw std::runtime_error(kText);
}

void CreateCoreMLModelFromFile() {
  static const char* kText = "CoreML is not available on your platform";
  GetVessikLogger()->log(spdlog::source_loc{"segmentation/impl/coreml_model_disabled", __LINE__,
                                            "zirpa::CreateCoreMLModelFromFile"},
                         spdlog::level::err, kText);
  throw std::runtime_error(kText);
}

}  // namespace zirpa
