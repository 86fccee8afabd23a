#pragma once

#include <memory>

#include "segmentation/impl/engines/async_from_sync_mce.h"
#include "segmentation/impl/engines/segmentation.h"

namespace zirpa {

// Answers every frame with a filled circle in the middle of the frame, without a model.
class FakeMaskCalcEngine : public AsyncFromSyncMCE<FakeMaskCalcEngine> {
 public:
  static constexpr const char* kShutdownFunction = "zirpa::AsyncFromSyncMCE<class zirpa::FakeMaskCalcEngine>::Shutdown";

  FakeMaskCalcEngine(int32_t maskValue, const zirpa_nn_model_traits& traits);
  ~FakeMaskCalcEngine() override;

  bool NextFrame(const cv::Mat& frame, const cv::Mat& previousMask, cv::Mat& mask) override;
  std::pair<cv::Mat, bool> NextFrame(const cv::Mat& frame) override;
  zirpa_nn_model_traits CurrentModelTraits() override { return traits_; }

 private:
  int32_t maskValue_;
  zirpa_nn_model_traits traits_;
  cv::Mat cachedMask_;
  bool firstFrame_ = true;
};

// The segmentation of kind "fake": a circle of 1.0 at the input's size.
class FakeSegmentation : public Segmentation {
 public:
  Predictions Segment(const cv::Mat& image, const cv::Mat& previousMask) override;

 private:
  cv::Mat cachedMask_;
};

// Back-ends this platform does not have: each logs its error and throws it.
[[noreturn]] void CreateAppleSegmentation();
[[noreturn]] void CreateCoreMLSegmentation();
[[noreturn]] void CreateCoreMLModelFromFile();

void DrawFakeCircle(cv::Mat& image, double value);

}  // namespace zirpa
