/*
 * Answers, frame by frame, whether a frame should be dropped, behind one interface with a variant
 * that lets every frame through and one that reacts to CPU load. The load-based variant takes its
 * load from a CPUStatsProvider and its time from a replaceable nanosecond clock.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/circular_buffer.hpp>
#include <spdlog/spdlog.h>

#include "segmentation/impl/stages/cpu_stats_provider.h"

namespace zirpa {

class FrameSkipping {
 public:
  virtual ~FrameSkipping() = default;
  virtual bool Skip(uint64_t frameIndex) = 0;
};

class PassThroughFrameSkipping : public FrameSkipping {
 public:
  bool Skip(uint64_t) override { return false; }
};

// Lowers the effective frame rate while the process's CPU load stays above a limit and raises it
// again when the load falls.
class CPULoadBasedFrameSkipping : public FrameSkipping {
 public:
  // A null provider or an empty clock selects the default: a new CPUStatsProvider or the steady
  // clock.
  CPULoadBasedFrameSkipping(uint16_t maxLoad, uint16_t minFps, int64_t lowLoadDurationMs, int64_t highLoadDurationMs,
                            std::unique_ptr<CPUStatsProvider> provider = nullptr,
                            std::function<int64_t()> steadyNowNs = nullptr);
  bool Skip(uint64_t frameIndex) override;

  uint16_t TargetFps() const { return targetFps_; }
  int64_t MinIntervalNs() const { return minIntervalNs_; }
  CPUStatsProvider& Provider() { return *provider_; }

 private:
  struct Sample {
    int64_t intervalNs;
    double load;
  };
  struct LoadStats {
    int64_t fps;
    double averageLoad;
  };
  LoadStats UpdateStats(int64_t now);

  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::logger> perf_;
  // 0 means that no call has been timed yet.
  int64_t lastSampleNs_ = 0;
  int64_t lastPassedNs_ = 0;
  boost::circular_buffer<Sample> samples_{30};
  std::unique_ptr<CPUStatsProvider> provider_;
  uint16_t maxLoad_;
  uint16_t minFps_;
  // 0 until a target is first chosen; until then nothing is skipped.
  uint16_t targetFps_ = 0;
  // Whole milliseconds held in nanoseconds: a target of 30 gives 33,000,000.
  int64_t minIntervalNs_ = 0;
  int64_t lowLoadDurationMs_;
  int64_t highLoadDurationMs_;
  // Start of the current high-load period, 0 when none is being timed; the two starts are never
  // both set.
  int64_t highLoadStartNs_ = 0;
  int64_t lowLoadStartNs_ = 0;
  std::function<int64_t()> now_;
};

}  // namespace zirpa
