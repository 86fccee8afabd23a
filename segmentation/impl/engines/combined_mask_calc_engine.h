#pragma once

#include <memory>

#include "segmentation/impl/converters/mce_frame_converter.h"
#include "segmentation/impl/engines/async_from_sync_mce.h"
#include "segmentation/impl/engines/model_update_decision.h"
#include "segmentation/impl/engines/segmentation.h"
#include "segmentation/impl/optical_flow/dense_optical_flow.h"
#include "segmentation/impl/stages/frame_skipping.h"
#include "segmentation/impl/stages/scene_stability.h"

namespace zirpa {

// Runs the network now and then on a worker and carries the mask from frame to frame with dense
// optical flow in between; a finished network run catches up on the frames seen meanwhile.
class CombinedMaskCalcEngine : public AsyncFromSyncMCE<CombinedMaskCalcEngine> {
 public:
  static constexpr const char* kShutdownFunction =
      "zirpa::AsyncFromSyncMCE<class zirpa::CombinedMaskCalcEngine>::Shutdown";

  CombinedMaskCalcEngine(std::unique_ptr<Segmentation> segmentation,
                         std::unique_ptr<OpticalFlowBatchSegmentation> batchOpticalFlow,
                         std::unique_ptr<OpticalFlowSegmentation> opticalFlow,
                         std::unique_ptr<MCEFrameConverter> converter,
                         std::unique_ptr<SceneStabilityCalculator> stability, std::unique_ptr<FrameSkipping> skipping,
                         std::unique_ptr<ModelUpdateDecision> decision);
  ~CombinedMaskCalcEngine() override;

  bool NextFrame(const cv::Mat& frame, const cv::Mat& previousMask, cv::Mat& mask) override;
  std::pair<cv::Mat, bool> NextFrame(const cv::Mat& frame) override;
  zirpa_nn_model_traits CurrentModelTraits() override;

  // Back to the state without a mask; waits for a running model update first.
  void Reset();

  // Observers for tests and benchmarks.
  bool HasMask() const;
  bool ModelUpdateRunning() const;
  void WaitForModelUpdate();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zirpa
