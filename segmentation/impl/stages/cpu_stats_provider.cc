/*
 * Turns the process's accumulated CPU time into a smoothed load percentage. System() supplies the
 * readers and the processor count, and the constructor takes the first reading as a baseline.
 * CurrentLoad then works on the difference between two readings, so each accepted reading replaces
 * the baseline for the next. Two clocks are in play: the steady one limits how often readings are
 * taken, while the one inside the reading measures the elapsed time.
 */
#include "segmentation/impl/stages/cpu_stats_provider.h"

#include <chrono>
#include <numeric>
#include <stdexcept>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "segmentation/impl/engines/library_types.h"
#include "segmentation/impl/engines/log_macros.h"

namespace zirpa {

namespace {

// Seconds count 10,000,000 units and microseconds 10, so 1 s and 500,000 us give 15,000,000.
uint64_t To100ns(const timeval& tv) {
  return static_cast<uint64_t>(tv.tv_sec) * 10000000ull + static_cast<uint64_t>(tv.tv_usec) * 10ull;
}

bool ReadSystemTimes(ProcessTimes& t) {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return false;
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  t.system = static_cast<uint64_t>(now.tv_sec) * 10000000ull + static_cast<uint64_t>(now.tv_nsec) / 100ull;
  t.kernel = To100ns(usage.ru_stime);
  t.user = To100ns(usage.ru_utime);
  return true;
}

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CPUTimesSource CPUTimesSource::System() {
  CPUTimesSource s;
  s.read = ReadSystemTimes;
  s.steadyNowNs = SteadyNowNs;
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  s.processors = n > 0 ? static_cast<unsigned>(n) : 1u;
  return s;
}

CPUStatsProvider::CPUStatsProvider(CPUTimesSource source) : logger_(GetVessikLogger()), source_(std::move(source)) {
  // The processor count is a divisor in CurrentLoad, so it must not stay 0.
  if (source_.processors == 0) source_.processors = 1;
  if (!GetTimes(last_)) throw std::runtime_error("Windows version of CPUStatsProvider failed");
  lastRefreshNs_ = source_.steadyNowNs();
}

bool CPUStatsProvider::GetTimes(ProcessTimes& times) {
  if (!source_.read(times)) {
    ZIRPA_LOG_ERROR(logger_, "GetProcessTimes failed");
    return false;
  }
  return true;
}

double CPUStatsProvider::CurrentLoad() {
  const int64_t now = source_.steadyNowNs();
  if (now - lastRefreshNs_ < 100000000) return average_;
  // Moved before the reading, so a failed read also waits 100 ms before the next try.
  lastRefreshNs_ = now;
  ProcessTimes t;
  if (!GetTimes(t)) return average_;
  const uint64_t cpu = (t.kernel + t.user) - (last_.kernel + last_.user);
  const uint64_t wall = t.system - last_.system;
  last_ = t;
  // The baseline has already advanced here; an interval with no CPU time adds no sample, and zero
  // wall time would divide by zero.
  if (cpu == 0 || wall == 0) return average_;
  // For example, 2,000,000 units of CPU time over 1,000,000 units of wall time on 4 processors is
  // 50 percent.
  const double load = static_cast<double>(cpu) * 100.0 / static_cast<double>(wall) / source_.processors;
  loads_.push_back(load);
  average_ = std::accumulate(loads_.begin(), loads_.end(), 0.0) / static_cast<double>(loads_.size());
  return average_;
}

}  // namespace zirpa
