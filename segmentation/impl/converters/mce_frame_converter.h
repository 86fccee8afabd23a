/*
 * Declares the converter that stands between camera frames, the network, optical flow and the
 * output mask, with two subclasses for stretched and letterboxed images. The base class does the
 * work except for mapping contours to the frame, which depends on that choice. Its ResizeCache
 * members remember the last resized image and its placement, and later mask calls read those
 * placements. Only the traits, the threshold and the last flow size are locked or atomic, so calls
 * that use the caches or scratch matrices must not overlap.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include <opencv2/core.hpp>

#include "segmentation/impl/engines/library_types.h"
#include "segmentation/impl/engines/segmentation.h"
#include "segmentation/impl/optical_flow/contours.h"

namespace zirpa {

// A target buffer of a resize: the image scaled into a placement rectangle (stretch or letterbox).
struct ResizeCache {
  bool letterbox = false;
  cv::Mat buffer;
  // Where the image lies in buffer; the rest of the buffer is letterbox bar.
  cv::Rect placement;
  // Shares buffer's pixels, so writing it fills the placement and nothing else.
  cv::Mat view;
  // Index of the frame that buffer holds; ~0ull means none, so a real frame must not use it.
  uint64_t lastIndex = ~0ull;
  bool prepared = false;

  void Prepare(const cv::Mat& source, cv::Size target);
};

struct FrameConverterParams {
  zirpa_nn_model_traits traits{};
  // 0x0 leaves flow inputs at the frame's own size.
  cv::Size ofSize;
  unsigned framesColorSpace = 1;
  unsigned ofColorSpace = 0;
  // Value that a score of 1 becomes in an 8-bit mask. The median smoothing also divides by it, so
  // it must not be 0 there.
  uint8_t maskValue = 1;
  float bottomAlphaThreshold = 0.0f;
  float upperAlphaThreshold = 1.0f;
  bool singleSpec = true;
  bool blurMask = false;
  // Below 3 there is no median smoothing; a larger value does not change the kernel.
  int smoothingSize = 0;
  bool twoStepUpsampling = false;
};

// Adapts camera frames to the network and to optical flow, and network output or tracked contours
// back to masks at the camera resolution.
class MCEFrameConverter {
 public:
  MCEFrameConverter(const FrameConverterParams& params, bool letterbox);
  virtual ~MCEFrameConverter() = default;

  virtual cv::Mat ToNNInput(const cv::Mat& frame, uint64_t frameIndex);
  virtual cv::Mat ToOFInput(const cv::Mat& frame, uint64_t frameIndex);
  virtual void SetCurrentModelTraits(const zirpa_nn_model_traits& traits);
  virtual zirpa_nn_model_traits CurrentModelTraits() const;
  virtual void UseBottomAlphaAsScoreThreshold();
  virtual cv::Mat BinarizePredictions(const Predictions& predictions, uint64_t frameIndex);
  virtual cv::Mat ToOFResolution(const Predictions& predictions, uint64_t frameIndex);
  // out must arrive zeroed and at FrameSize(frameSize), because the implementations only draw into
  // it.
  virtual void ContoursToFrameMaskInto(const ContourRecord& record, cv::Size frameSize, uint64_t frameIndex,
                                       cv::Mat& out) = 0;
  virtual cv::Mat ContoursToFrameMask(const ContourRecord& record, cv::Size frameSize, uint64_t frameIndex);
  virtual void PredictionsToFrameMaskInto(const Predictions& predictions, const ContourRecord& record,
                                          cv::Size frameSize, uint64_t frameIndex, cv::Mat& out);
  virtual cv::Mat PredictionsToFrameMask(const Predictions& predictions, const ContourRecord& record,
                                         cv::Size frameSize, uint64_t frameIndex);

  float WorkingScoreThreshold() const { return threshold_.load(); }
  // Placement of the network input inside its buffer (whole buffer for the full-frame converter).
  cv::Rect NNPlacement() const { return cacheB_.placement; }
  // Frame size as an image of the frames' colour space: 4:2:0 layouts hold their chroma below.
  cv::Size FrameSize(cv::Size matrixSize) const;

 protected:
  void DrawContoursScaled(const ContourRecord& record, cv::Size frame, cv::Size2f scale, cv::Point2f origin,
                          cv::Mat& out) const;
  cv::Rect OFPlacement(const ContourRecord& record) const;

  cv::Mat ConvertFrameForModel(const cv::Mat& frame, uint64_t frameIndex, cv::Size size, std::optional<int> code,
                               ResizeCache& primary, ResizeCache* secondary);
  cv::Mat ResizeFrameCached(const cv::Mat& source, uint64_t frameIndex, cv::Size size, ResizeCache& primary,
                            ResizeCache* secondary);
  void ResizeCropped(const cv::Mat& mask, cv::Size size, const cv::Rect& rect, cv::Mat& destination,
                     cv::Mat* intermediate);
  void SmoothstepInRect(cv::Mat& m, const cv::Rect& box);
  void ScoresToFrameMask8U(const cv::Mat& m, const cv::Rect& rect, const cv::Rect& box, cv::Size wh, cv::Mat& out);

  // Guards traits_ alone; CurrentModelTraits skips it when singleSpec_ is set.
  mutable std::mutex traitsMutex_;
  bool singleSpec_;
  zirpa_nn_model_traits traits_;
  cv::Size ofSize_;
  unsigned framesColorSpace_;
  unsigned ofColorSpace_;
  unsigned cachedTargetColorSpace_;
  std::optional<int> nnCode_;
  std::optional<int> ofCode_;
  uint8_t maskValue_;
  // Reset by ToNNInput from the model's traits and read by BinarizePredictions, so its value
  // belongs to the latest network input.
  std::atomic<float> threshold_;
  float bottomAlpha_;
  float upperAlpha_;
  bool blurMask_;
  int smoothingSize_;
  bool twoStep_;
  // Size of the last optical-flow input, the target of ToOFResolution when no OF size is set.
  std::atomic<uint64_t> lastOFInputSize_{0};

  // Scratch matrices kept between calls, so that OpenCV reallocates them only when size or type
  // changes.
  cv::Mat binarized_;
  cv::Mat gate_;
  cv::Mat work_;
  cv::Mat resizeTarget_;
  cv::Mat intermediate_;
  cv::Mat smoothTemp_;
  cv::Mat squared_;
  cv::Mat cubed_;
  cv::Mat output_;
  // Holds predictions brought to the flow size.
  ResizeCache cacheA_;
  // Holds the network input; its placement also cuts the bars off predictions.
  ResizeCache cacheB_;
  // Holds the flow input; its placement also maps contours back to the frame.
  ResizeCache cacheC_;
};

// Stretches images over the whole target, so the two axes may scale by different factors.
class MCEFullFrameConverter : public MCEFrameConverter {
 public:
  explicit MCEFullFrameConverter(const FrameConverterParams& params) : MCEFrameConverter(params, false) {}
  void ContoursToFrameMaskInto(const ContourRecord& record, cv::Size frameSize, uint64_t frameIndex,
                               cv::Mat& out) override;
};

// Keeps the aspect ratio and centres the image between zeroed bars, so contours must be shifted by
// the placement's corner before scaling.
class MCEAspectRatioPreserveFFConverter : public MCEFrameConverter {
 public:
  explicit MCEAspectRatioPreserveFFConverter(const FrameConverterParams& params) : MCEFrameConverter(params, true) {}
  void ContoursToFrameMaskInto(const ContourRecord& record, cv::Size frameSize, uint64_t frameIndex,
                               cv::Mat& out) override;
};

}  // namespace zirpa
