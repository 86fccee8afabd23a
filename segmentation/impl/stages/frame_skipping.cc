/*
 * Steers a target frame rate from the averaged CPU load and drops frames that come too soon for
 * it. Each Skip call first records a sample through UpdateStats, then moves the target once the
 * load has stayed on one side of the limit long enough, and last compares the time since the last
 * passed frame with the minimum interval. The state is updated without a lock, so calls on one
 * object must not overlap.
 */
#include "segmentation/impl/stages/frame_skipping.h"

#include <algorithm>
#include <chrono>

#include "segmentation/impl/engines/library_types.h"
#include "segmentation/impl/engines/log_macros.h"

namespace zirpa {

CPULoadBasedFrameSkipping::CPULoadBasedFrameSkipping(uint16_t maxLoad, uint16_t minFps, int64_t lowLoadDurationMs,
                                                     int64_t highLoadDurationMs,
                                                     std::unique_ptr<CPUStatsProvider> provider,
                                                     std::function<int64_t()> steadyNowNs)
    : logger_(GetVessikLogger()),
      perf_(GetVessikPerfLogger()),
      provider_(provider ? std::move(provider) : std::make_unique<CPUStatsProvider>()),
      maxLoad_(maxLoad),
      minFps_(minFps),
      lowLoadDurationMs_(lowLoadDurationMs),
      highLoadDurationMs_(highLoadDurationMs),
      now_(steadyNowNs ? std::move(steadyNowNs) : [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
      }) {}

CPULoadBasedFrameSkipping::LoadStats CPULoadBasedFrameSkipping::UpdateStats(int64_t now) {
  const double load = provider_->CurrentLoad();
  ZIRPA_LOG_INFO(perf_, "Current CPU user load: {} %", load);
  // The first call has no earlier time to measure from, so it stores no sample and reports a rate
  // of 0.
  if (lastSampleNs_ != 0) {
    samples_.push_back({now - lastSampleNs_, load});
    lastSampleNs_ = now;
    int64_t sum = 0;
    double loads = 0.0;
    for (const auto& s : samples_) {
      sum += s.intervalNs;
      loads += s.load;
    }
    const int64_t n = static_cast<int64_t>(samples_.size());
    // Skipped frames are sampled too, so this is the rate of incoming frames. A mean of 33 ms
    // gives 1000 / 33 = 30 fps; a mean below 1 ms gives 0.
    const int64_t meanMs = (sum / n) / 1000000;
    return {meanMs == 0 ? 0 : 1000 / meanMs, loads / static_cast<double>(n)};
  }
  lastSampleNs_ = now;
  return {0, load};
}

bool CPULoadBasedFrameSkipping::Skip(uint64_t) {
  const int64_t now = now_();
  const LoadStats s = UpdateStats(now);
  ZIRPA_LOG_INFO(perf_, "Rolling average CPU user load: {} %", s.averageLoad);
  const int64_t highNs = highLoadDurationMs_ * 1000000;
  const int64_t lowNs = lowLoadDurationMs_ * 1000000;
  // The fraction is cut off, so an average of 80.9 does not exceed a limit of 80.
  if (static_cast<int64_t>(s.averageLoad) > static_cast<int64_t>(maxLoad_)) {
    lowLoadStartNs_ = 0;
    if (highLoadStartNs_ == 0) {
      highLoadStartNs_ = now;
    } else if (now - highLoadStartNs_ >= highNs) {
      // Clearing the start makes every further step down need its own full period of high load.
      highLoadStartNs_ = 0;
      // Signed arithmetic: a measured rate of 0 must not wrap.
      const int64_t base = targetFps_ != 0 ? targetFps_ : s.fps;
      // The first step starts from the measured rate: 30 fps gives a target of 29 and an interval
      // of 1000 / 29 = 34 ms.
      const int64_t cap = std::max<int64_t>(base - 1, minFps_);
      if (cap != targetFps_) {
        targetFps_ = static_cast<uint16_t>(cap);
        minIntervalNs_ = static_cast<int64_t>(1000 / targetFps_) * 1000000;
      }
    }
  } else {
    highLoadStartNs_ = 0;
    if (lowLoadStartNs_ == 0) {
      lowLoadStartNs_ = now;
    } else if (now - lowLoadStartNs_ >= lowNs) {
      lowLoadStartNs_ = 0;
      int64_t cap = targetFps_;
      // With no target yet, the measured rate becomes the target; otherwise it climbs by one per
      // period while below the measured rate.
      if (targetFps_ == 0) {
        cap = s.fps;
      } else if (targetFps_ < s.fps) {
        cap = targetFps_ + 1;
      }
      if (cap != targetFps_) {
        targetFps_ = static_cast<uint16_t>(std::min<int64_t>(cap, 65535));
        if (targetFps_ != 0) minIntervalNs_ = static_cast<int64_t>(1000 / targetFps_) * 1000000;
      }
    }
  }
  // A skipped frame leaves lastPassedNs_ alone, so the wait keeps counting from the last frame let
  // through.
  if (targetFps_ < s.fps && minIntervalNs_ != 0 && now - lastPassedNs_ < minIntervalNs_) return true;
  lastPassedNs_ = now;
  return false;
}

}  // namespace zirpa
