/*
 * Builds the process-wide camera logger and keeps it, with its callback sink, in one shared State.
 * A record that passes the level goes to the debugger output and to the callback sink. GetLogger
 * creates the logger on first use, while CreateLogger can replace it later; both publish their
 * result under pointerMutex.
 */
#include "camera_log.h"

#include <algorithm>
#include <climits>
#include <string>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/null_sink.h>

#include "win/debug.h"
#include "win/strings.h"

namespace orvikCamera::implementation::CameraLog {
namespace {

// UTF-8 to wide text; a malformed sequence becomes U+FFFD.
std::wstring Utf8ToWide(const char* data, std::size_t size) {
  const int count = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
  // MultiByteToWideChar treats a zero count as an error, so empty input returns early.
  if (count == 0) return {};
  // The first call only measures. As the count is explicit, the result includes no terminator.
  const int needed = MultiByteToWideChar(CP_UTF8, 0, data, count, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  if (needed > 0) MultiByteToWideChar(CP_UTF8, 0, data, count, out.data(), needed);
  return out;
}

// Writes every formatted line whether or not a debugger listens.
template <typename Mutex>
class debug_output_sink : public spdlog::sinks::base_sink<Mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    this->formatter_->format(msg, formatted);
    OutputDebugStringW(Utf8ToWide(formatted.data(), formatted.size()).c_str());
  }
  void flush_() override {}
};

// GetLogger takes creationMutex before pointerMutex; keep that order to avoid a deadlock.
struct State {
  std::mutex creationMutex;  // first creation in GetLogger
  std::mutex pointerMutex;   // the two current pointers
  std::shared_ptr<spdlog::logger> logger;
  std::shared_ptr<callback_sink_mt> callbackSink;
};

State& GetState() {
  static State* state = new State();  // lives until the process ends; loggers may log at exit
  return *state;
}

// Returns a shared copy, so a caller's logger stays alive when CreateLogger replaces the current
// one.
std::shared_ptr<spdlog::logger> CurrentLogger() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.pointerMutex);
  return state.logger;
}

}  // namespace

std::shared_ptr<spdlog::sinks::sink> MakeDebugOutputSink() {
  return std::make_shared<debug_output_sink<std::mutex>>();
}

void CreateLogger(const std::string& name) {
  // Everything that may throw while building happens before the pointers change, so a failure
  // keeps the old pair.
  try {
    auto debugSink = MakeDebugOutputSink();
    auto callbackSink = std::make_shared<callback_sink_mt>();
    auto logger = std::make_shared<spdlog::logger>(
        name, spdlog::sinks_init_list{debugSink, callbackSink});
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    logger->set_pattern(kPattern);
    State& state = GetState();
    // One lock covers both assignments, so the callback sink is not replaced apart from its
    // logger.
    std::lock_guard<std::mutex> lock(state.pointerMutex);
    state.callbackSink = std::move(callbackSink);
    state.logger = std::move(logger);
  } catch (...) {
  }
}

std::shared_ptr<spdlog::logger> GetLogger() {
  State& state = GetState();
  std::lock_guard<std::mutex> creation(state.creationMutex);
  if (auto logger = CurrentLogger()) return logger;
  CreateLogger("orvikCameraDriver");
  // CreateLogger reports no failure, so a still empty pointer is the sign of one. The discarding
  // logger then becomes current and is returned until CreateLogger succeeds.
  if (auto logger = CurrentLogger()) return logger;
  auto nullSink = std::make_shared<spdlog::sinks::null_sink_mt>();
  nullSink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      spdlog::pattern_time_type::local, std::string("\r\n")));
  auto logger = std::make_shared<spdlog::logger>("null", nullSink);
  std::lock_guard<std::mutex> lock(state.pointerMutex);
  state.logger = logger;
  return logger;
}

// A callback set on an earlier sink is not carried over by CreateLogger; it must be registered
// again on the new one.
std::shared_ptr<callback_sink_mt> GetCallbackSink() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.pointerMutex);
  return state.callbackSink;
}

}  // namespace orvikCamera::implementation::CameraLog
