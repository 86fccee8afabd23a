/*
 * Switches between a combined and an NN-only engine according to measured call rate and CPU load.
 * Every forwarded operation goes through CurrentEngine, which calls Select once, so each operation
 * also adds a sample and may cause a switch. Asynchronous-result operations take that step too,
 * but then go to the engine remembered by NextFrameAsync. A switch away from the combined engine
 * leaves a reset that is carried out when no asynchronous frame is running.
 */
#include "segmentation/impl/engines/runtime_decision_mask_calc_engine.h"

#include <numeric>

#include <spdlog/spdlog.h>

#include "zirpa/vessik_logger.h"

namespace zirpa {

// Both time marks start at construction, so the first interval and the first waiting time are
// measured from here.
StatsBasedRuntimeEngineSelector::StatsBasedRuntimeEngineSelector(const zirpa_runtime_engine_selector_config& config,
                                                                 CPUTimesSource source,
                                                                 std::function<Clock::time_point()> now)
    : now_(now ? std::move(now) : std::function<Clock::time_point()>([] { return Clock::now(); })),
      cpuThreshold_(config.max_percentage_user_cpu_load),
      fpsThreshold_(config.min_fps_threshold),
      waitToCombinedMs_(config.wait_time_switch_to_combined_ms),
      waitToNNOnlyMs_(config.wait_time_switch_to_nn_only_ms),
      cpu_(std::move(source)),
      lastCall_(now_()),
      lastSwitch_(lastCall_),
      logger_(GetVessikLogger()) {
  logger_->log(spdlog::source_loc{"segmentation/impl/c_interface/zirpa_mce", __LINE__,
                                  "zirpa::StatsBasedRuntimeEngineSelector::StatsBasedRuntimeEngineSelector"},
               spdlog::level::info,
               "StatsBasedRuntimeEngineSelector configuration - cpu_threshold: {}, fps_threshold {}, "
               "wait_time_switch_to_combined {} ms, wait_time_switch_to_nn_only {} ms.",
               cpuThreshold_, fpsThreshold_, waitToCombinedMs_, waitToNNOnlyMs_);
}

int StatsBasedRuntimeEngineSelector::Select() {
  const auto now = now_();
  const int64_t interval = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastCall_).count();
  // Whole calls per second: 33 ms gives 30, and anything above 1000 ms gives 0. A zero interval is
  // recorded as 0 to avoid dividing by zero.
  rates_.push_back(interval == 0 ? 0 : static_cast<int32_t>(1000 / interval));
  lastCall_ = now;
  loads_.push_back(cpu_.CurrentLoad());
  // Until 33 samples are held, the starting decision of 1 stands.
  if (!rates_.full() || !loads_.full()) return decision_;
  const int64_t meanRate = std::accumulate(rates_.begin(), rates_.end(), int64_t{0}) / 33;
  const double meanLoad = std::accumulate(loads_.begin(), loads_.end(), 0.0) / 33.0;
  // 1 is the NN-only engine, 0 the combined one. With limits of 25 calls and 60 percent, means of
  // 25 and 60 still choose 1; a mean rate of 24 chooses 0.
  const int wanted = meanRate >= static_cast<int64_t>(fpsThreshold_) && !(meanLoad > cpuThreshold_) ? 1 : 0;
  if (wanted == decision_) return decision_;
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastSwitch_).count();
  // The wait depends on the direction and counts from the last switch. Samples keep arriving
  // meanwhile, so the wish is judged afresh on each call.
  if (elapsed < (wanted == 0 ? waitToCombinedMs_ : waitToNNOnlyMs_)) return decision_;
  lastSwitch_ = now;
  decision_ = wanted;
  return wanted;
}

RuntimeDecissionMaskCalcEngine::RuntimeDecissionMaskCalcEngine(std::unique_ptr<MaskCalcEngine> combined,
                                                               std::unique_ptr<MaskCalcEngine> nnOnly,
                                                               std::unique_ptr<RuntimeEngineSelector> selector)
    : combined_(std::move(combined)),
      nnOnly_(std::move(nnOnly)),
      selector_(std::move(selector)),
      logger_(GetVessikLogger()) {}

// The engines go last, after the selector, in the same order that reverse member destruction would
// give.
RuntimeDecissionMaskCalcEngine::~RuntimeDecissionMaskCalcEngine() {
  logger_.reset();
  selector_.reset();
  nnOnly_.reset();
  combined_.reset();
}

// Leaving the combined engine resets it. While its asynchronous frame still runs (a switch asked
// for by one of the asynchronous-result operations) the reset waits for a later call: resetting
// under a running frame would race with it. A switch back before that call finds the engine in use
// again: it carries on, and the reset is dropped.
MaskCalcEngine& RuntimeDecissionMaskCalcEngine::CurrentEngine() {
  const int d = selector_->Select();
  // Only the change from 0 to 1 asks for a reset; staying on 1 does not repeat it.
  if (d == 1 && decision_ == 0) resetPending_ = true;
  decision_ = d;
  if (resetPending_) {
    // If decisions run 0, 1, 1 and the frame ends between the last two calls, the second call
    // leaves the reset pending and the third performs it. With 0, 1, 0 and the frame still
    // running, the third call drops it.
    if (!combined_->NextFrameAsyncInProgress()) {
      // An engine of another type has no Reset here; the pending flag is cleared all the same.
      if (auto* combined = dynamic_cast<CombinedMaskCalcEngine*>(combined_.get())) combined->Reset();
      resetPending_ = false;
    } else if (d == 0) {
      resetPending_ = false;
    }
  }
  return d == 0 ? *combined_ : *nnOnly_;
}

bool RuntimeDecissionMaskCalcEngine::NextFrame(const cv::Mat& frame, const cv::Mat& previousMask, cv::Mat& mask) {
  return CurrentEngine().NextFrame(frame, previousMask, mask);
}
std::pair<cv::Mat, bool> RuntimeDecissionMaskCalcEngine::NextFrame(const cv::Mat& frame) {
  return CurrentEngine().NextFrame(frame);
}
bool RuntimeDecissionMaskCalcEngine::NextFrameAsync(const cv::Mat& frame, const cv::Mat& previousMask, cv::Mat& mask,
                                                    NextFrameAsyncCallback callback, uint64_t* requestId) {
  MaskCalcEngine& engine = CurrentEngine();
  // Only asynchronous frames set this; synchronous ones leave the remembered engine alone.
  asyncEngine_ = &engine;
  return engine.NextFrameAsync(frame, previousMask, mask, std::move(callback), requestId);
}
// The asynchronous-result operations still count as calls of the selector, but they answer for the
// engine that took the last asynchronous frame: a switch in between must not hide a running frame.
MaskCalcEngine& RuntimeDecissionMaskCalcEngine::AsyncEngine() {
  // Called even when its result goes unused, because it samples the selector and lets a pending
  // reset proceed.
  MaskCalcEngine& chosen = CurrentEngine();
  // Before the first asynchronous frame there is nothing to remember, so the chosen engine
  // answers.
  return asyncEngine_ ? *asyncEngine_ : chosen;
}
MaskCalcEngine::NextFrameAsyncResult RuntimeDecissionMaskCalcEngine::GetAsyncResult() {
  return AsyncEngine().GetAsyncResult();
}
std::cv_status RuntimeDecissionMaskCalcEngine::WaitForAsyncResult(int64_t timeoutMs) {
  return AsyncEngine().WaitForAsyncResult(timeoutMs);
}
void RuntimeDecissionMaskCalcEngine::WaitForAsyncResult() { AsyncEngine().WaitForAsyncResult(); }
bool RuntimeDecissionMaskCalcEngine::NextFrameAsyncInProgress() { return AsyncEngine().NextFrameAsyncInProgress(); }
// Asking for the traits can itself switch engines, and the answer describes the engine chosen by
// this call.
zirpa_nn_model_traits RuntimeDecissionMaskCalcEngine::CurrentModelTraits() { return CurrentEngine().CurrentModelTraits(); }

}  // namespace zirpa
