/*
 * Turns each camera frame into a mask by converting it to network input, segmenting it and writing
 * the result back at frame size. ProcessNextFrame does the work for both NextFrame overloads and
 * returns false without touching the mask when the frame is skipped or the scene is stable. A
 * non-final result is smoothed and remembered as the reference for the next stability check. State
 * is unlocked, so frames must be processed one at a time.
 */
#include "segmentation/impl/engines/nn_based_mask_calc_engine.h"

#include <chrono>

#include "segmentation/impl/engines/log_macros.h"

namespace zirpa {

namespace {
// Drops the fraction: 1,999,999 ns counts as 1 ms.
int64_t Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 1000000;
}
// A matrix without its own allocation record only points at outside memory, which may be gone by
// the next frame; such a matrix is copied, others are shared.
cv::Mat Owning(const cv::Mat& m) { return m.u ? m : m.clone(); }
}  // namespace

struct NNBasedMaskCalcEngine::Impl {
  std::shared_ptr<spdlog::logger> logger = GetVessikLogger();
  std::shared_ptr<spdlog::logger> perf = GetVessikPerfLogger();
  std::unique_ptr<MCEFrameConverter> converter;
  std::unique_ptr<Segmentation> segmentation;
  std::unique_ptr<SceneStabilityCalculator> stability;
  std::unique_ptr<FrameSkipping> skipping;
  // lastMask, lastFrame and lastIndex describe the same processed frame and must change together.
  ContourRecord lastMask;
  cv::Mat lastFrame;
  uint64_t lastIndex = 0;
  uint64_t frameCount = 0;
  std::chrono::steady_clock::time_point lap;
  cv::Mat outputMask;
  std::unique_ptr<PredictionsStabilizer> stabilizer;
  std::unique_ptr<PredictionsBlur> blur;

  bool ProcessNextFrame(const cv::Mat& frame, const cv::Mat& previousMask, cv::Mat& mask);
};

NNBasedMaskCalcEngine::NNBasedMaskCalcEngine(std::unique_ptr<Segmentation> segmentation,
                                             std::unique_ptr<MCEFrameConverter> converter,
                                             std::unique_ptr<SceneStabilityCalculator> stability,
                                             std::unique_ptr<FrameSkipping> skipping,
                                             std::unique_ptr<PredictionsStabilizer> stabilizer,
                                             std::unique_ptr<PredictionsBlur> blur)
    : AsyncFromSyncMCE(1), impl_(std::make_unique<Impl>()) {
  impl_->converter = std::move(converter);
  impl_->segmentation = std::move(segmentation);
  impl_->stability = std::move(stability);
  impl_->skipping = std::move(skipping);
  impl_->stabilizer = std::move(stabilizer);
  impl_->blur = std::move(blur);
  // Comes after the move into impl_; the converter must not be null.
  impl_->converter->UseBottomAlphaAsScoreThreshold();
}

NNBasedMaskCalcEngine::~NNBasedMaskCalcEngine() { Shutdown(); }

bool NNBasedMaskCalcEngine::NextFrame(const cv::Mat& frame, const cv::Mat& previousMask, cv::Mat& mask) {
  return impl_->ProcessNextFrame(frame, previousMask, mask);
}

std::pair<cv::Mat, bool> NNBasedMaskCalcEngine::NextFrame(const cv::Mat& frame) {
  if (impl_->frameCount == 0 || impl_->outputMask.empty()) {
    // Gives the first frame a blank previous mask. The converter determines the size, because the
    // matrix size can differ from the image size.
    impl_->outputMask = cv::Mat::zeros(impl_->converter->FrameSize(frame.size()), CV_8UC1);
  }
  const bool written = impl_->ProcessNextFrame(frame, impl_->outputMask, impl_->outputMask);
  // Shares pixels with outputMask, which the next processed frame overwrites. When written is
  // false, this is still the earlier mask.
  return {impl_->outputMask, written};
}

zirpa_nn_model_traits NNBasedMaskCalcEngine::CurrentModelTraits() { return impl_->converter->CurrentModelTraits(); }

Segmentation& NNBasedMaskCalcEngine::GetSegmentation() { return *impl_->segmentation; }

bool NNBasedMaskCalcEngine::Impl::ProcessNextFrame(const cv::Mat& frame, const cv::Mat& previousMask, cv::Mat& mask) {
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  // Skipped and stable frames are counted too, so the index is the number of the call, not of the
  // network run. Frame 0 is never offered to the skipping stage.
  const uint64_t i = frameCount++;
  if (i == 0) {
    ZIRPA_LOG_INFO(logger, "Camera frame resolution {}x{}", frame.cols, frame.rows);
  } else if (skipping->Skip(i)) {
    return false;
  }
  lap = clock::now();
  cv::Mat nnInput = converter->ToNNInput(frame, i);
  // lastIndex is 0 both before any stored result and after frame 0, so the check starts only once
  // a later frame has left a non-final result.
  if (i > 0 && lastIndex != 0 && stability->IsStable(lastFrame, lastMask, lastIndex, nnInput)) return false;
  ZIRPA_LOG_INFO(perf, "Preprocess and stability {} [ms]", Ms(clock::now() - lap));
  lap = clock::now();
  Predictions result = segmentation->Segment(nnInput, previousMask);
  ZIRPA_LOG_INFO(perf, "Segmentation {} [ms]", Ms(clock::now() - lap));
  lap = clock::now();
  const cv::Size frameSize = frame.size();
  if (!result.is_final) {
    // Blurring comes first, so the stabiliser's history consists of blurred masks.
    blur->Blur(result.mask);
    stabilizer->Stabilize(result.mask);
    // The clone gives lastMask its own pixels, independent of any buffer the converter returned.
    cv::Mat m = converter->BinarizePredictions(result, i).clone();
    ContourSet contours = ExtractContours(m, true);
    lastMask = ContourRecord{m, std::move(contours)};
    lastFrame = Owning(nnInput);
    lastIndex = i;
    // Must follow Segment: the caching overload passes the same matrix as previousMask and mask,
    // and clearing it sooner would erase that input.
    mask.setTo(0);
    converter->PredictionsToFrameMaskInto(result, lastMask, frameSize, i, mask);
  } else {
    // A final result bypasses smoothing and gets an empty contour record; the stability reference
    // stays as it was.
    converter->PredictionsToFrameMaskInto(result, ContourRecord{}, frameSize, i, mask);
  }
  ZIRPA_LOG_INFO(perf, "Postprocess segmentation {} [ms]", Ms(clock::now() - lap));
  ZIRPA_LOG_INFO(perf, "Process next frame duration {} [ms]", Ms(clock::now() - t0));
  return true;
}

}  // namespace zirpa
