/*
 * Declares an engine assembled from a segmentation, a converter and the skipping, stability, blur
 * and stabilising stages, all of which it takes ownership of. The synchronous NextFrame overloads
 * are implemented here, and AsyncFromSyncMCE builds the asynchronous operations on them.
 */
#pragma once

#include <memory>

#include "segmentation/impl/converters/mce_frame_converter.h"
#include "segmentation/impl/engines/async_from_sync_mce.h"
#include "segmentation/impl/engines/model_update_decision.h"
#include "segmentation/impl/engines/segmentation.h"
#include "segmentation/impl/stages/frame_skipping.h"
#include "segmentation/impl/stages/scene_stability.h"

namespace zirpa {

// Runs the network on every frame it processes, then blurs and stabilises the result.
class NNBasedMaskCalcEngine : public AsyncFromSyncMCE<NNBasedMaskCalcEngine> {
 public:
  static constexpr const char* kShutdownFunction = "zirpa::AsyncFromSyncMCE<class zirpa::NNBasedMaskCalcEngine>::Shutdown";

  NNBasedMaskCalcEngine(std::unique_ptr<Segmentation> segmentation, std::unique_ptr<MCEFrameConverter> converter,
                        std::unique_ptr<SceneStabilityCalculator> stability, std::unique_ptr<FrameSkipping> skipping,
                        std::unique_ptr<PredictionsStabilizer> stabilizer, std::unique_ptr<PredictionsBlur> blur);
  // Defined in the source file, since destroying impl_ needs the complete Impl type.
  ~NNBasedMaskCalcEngine() override;

  bool NextFrame(const cv::Mat& frame, const cv::Mat& previousMask, cv::Mat& mask) override;
  // Keeps the mask between calls and feeds it back as the previous mask.
  std::pair<cv::Mat, bool> NextFrame(const cv::Mat& frame) override;
  zirpa_nn_model_traits CurrentModelTraits() override;

  // The engine keeps ownership; the reference is valid only during its lifetime.
  Segmentation& GetSegmentation();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zirpa
