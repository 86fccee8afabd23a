/*
 * Pairs a selector based on running averages with an engine that owns two other engines and
 * forwards to one of them. The selector's answer, 0 for combined and 1 for NN-only, is mirrored in
 * the engine's decision_ to detect switches. Neither class locks its state, so calls must not
 * overlap.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/circular_buffer.hpp>
#include <spdlog/logger.h>

#include "segmentation/impl/engines/combined_mask_calc_engine.h"
#include "segmentation/impl/engines/mask_calc_engine.h"
#include "segmentation/impl/stages/cpu_stats_provider.h"
#include "segmentation/impl/stages/runtime_engine_selector.h"
#include "zirpa/zirpa_mce_config.h"

namespace zirpa {

// Chooses the NN-only engine while calls come fast enough and the CPU load is low enough, with a
// minimum time between two switches in each direction.
class StatsBasedRuntimeEngineSelector : public RuntimeEngineSelector {
 public:
  using Clock = std::chrono::steady_clock;
  explicit StatsBasedRuntimeEngineSelector(const zirpa_runtime_engine_selector_config& config,
                                           CPUTimesSource source = CPUTimesSource::System(),
                                           std::function<Clock::time_point()> now = nullptr);
  // Not a plain query: each call records an interval and a load sample, so extra calls alter the
  // measured rate.
  int Select() override;

 private:
  std::function<Clock::time_point()> now_;  // first: the times below start from it
  double cpuThreshold_;
  uint32_t fpsThreshold_;
  int64_t waitToCombinedMs_;
  int64_t waitToNNOnlyMs_;
  CPUStatsProvider cpu_;
  Clock::time_point lastCall_;
  // Select divides by a literal 33, so both buffer sizes and that divisor must change together.
  boost::circular_buffer<double> loads_{33};
  boost::circular_buffer<int32_t> rates_{33};
  // Initialised from lastCall_, so it must stay declared after it.
  Clock::time_point lastSwitch_;
  int decision_ = 1;
  std::shared_ptr<spdlog::logger> logger_;
};

// Forwards every operation to the engine the selector picks; leaving the combined engine resets it.
class RuntimeDecissionMaskCalcEngine : public MaskCalcEngine {
 public:
  RuntimeDecissionMaskCalcEngine(std::unique_ptr<MaskCalcEngine> combined, std::unique_ptr<MaskCalcEngine> nnOnly,
                                 std::unique_ptr<RuntimeEngineSelector> selector);
  ~RuntimeDecissionMaskCalcEngine() override;

  bool NextFrame(const cv::Mat& frame, const cv::Mat& previousMask, cv::Mat& mask) override;
  std::pair<cv::Mat, bool> NextFrame(const cv::Mat& frame) override;
  bool NextFrameAsync(const cv::Mat& frame, const cv::Mat& previousMask, cv::Mat& mask,
                      NextFrameAsyncCallback callback, uint64_t* requestId) override;
  NextFrameAsyncResult GetAsyncResult() override;
  std::cv_status WaitForAsyncResult(int64_t timeoutMs) override;
  void WaitForAsyncResult() override;
  bool NextFrameAsyncInProgress() override;
  zirpa_nn_model_traits CurrentModelTraits() override;

  // The decision of the last forwarded operation; reading it takes no sample.
  int CurrentDecision() const { return decision_; }

 private:
  // Has side effects: it may switch engines and reset the combined one, so call it once per
  // operation.
  MaskCalcEngine& CurrentEngine();
  MaskCalcEngine& AsyncEngine();

  std::unique_ptr<MaskCalcEngine> combined_;
  std::unique_ptr<MaskCalcEngine> nnOnly_;
  std::unique_ptr<RuntimeEngineSelector> selector_;
  // Starts at 1 like the selector's own decision, so the first call does not look like a switch.
  int decision_ = 1;
  std::shared_ptr<spdlog::logger> logger_;
  // Not owned: points to the engine held by combined_ or nnOnly_, and is null until the first
  // asynchronous frame.
  MaskCalcEngine* asyncEngine_ = nullptr;
  // Set while a reset of the combined engine is owed but its asynchronous frame still runs.
  bool resetPending_ = false;
};

}  // namespace zirpa
