#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/circular_buffer.hpp>
#include <spdlog/spdlog.h>

namespace zirpa {

// Wall time and this process's kernel and user CPU time, in 100-ns units.
struct ProcessTimes {
  uint64_t system = 0;
  uint64_t kernel = 0;
  uint64_t user = 0;
};

// Where the provider takes its readings from; the default reads the Linux process and system times.
struct CPUTimesSource {
  std::function<bool(ProcessTimes&)> read;
  std::function<int64_t()> steadyNowNs;
  unsigned processors = 1;

  static CPUTimesSource System();
};

// The process's CPU load in percent of all processors, sampled at most every 100 ms and averaged
// over the last 5 samples.
class CPUStatsProvider {
 public:
  explicit CPUStatsProvider(CPUTimesSource source = CPUTimesSource::System());
  double CurrentLoad();

 private:
  bool GetTimes(ProcessTimes& times);

  std::shared_ptr<spdlog::logger> logger_;
  CPUTimesSource source_;
  ProcessTimes last_;
  boost::circular_buffer<double> loads_{5};
  int64_t lastRefreshNs_ = 0;
  double average_ = 0.0;
};

}  // namespace zirpa
