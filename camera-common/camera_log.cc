#include "camera_log.h"

#include <string>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/null_sink.h>

#include "win/debug.h"

namespace orvikCamera::implementation::CameraLog {
namespace {

// UTF-8 to wide text; a malformed sequence becomes U+FFFD.
std::wstring Utf8ToWide(const char* data, std::size_t size) {
  std::wstring out;
  out.reserve(size);
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = static_cast<unsigned char>(data[i]);
    int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    char32_t c = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    bool ok = extra >= 0;
    for (int k = 1; ok && k <= extra; ++k) {
      if (i + k >= size) {
        ok = false;
        break;
      }
      const unsigned char next = static_cast<unsigned char>(data[i + k]);
      if ((next & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (next & 0x3F);
    }
    if (!ok || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
      out += static_cast<wchar_t>(0xFFFD);
      ++i;
      continue;
    }
    if constexpr (sizeof(wchar_t) == 2) {
      if (c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (c >> 10));
        out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        i += extra + 1;
        continue;
      }
    }
    out += static_cast<wchar_t>(c);
    i += extra + 1;
  }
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
  try {
    auto debugSink = MakeDebugOutputSink();
    auto callbackSink = std::make_shared<callback_sink_mt>();
    auto logger = std::make_shared<spdlog::logger>(
        name, spdlog::sinks_init_list{debugSink, callbackSink});
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    logger->set_pattern(kPattern);
    State& state = GetState();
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
  if (auto logger = CurrentLogger()) return logger;
  auto nullSink = std::make_shared<spdlog::sinks::null_sink_mt>();
  nullSink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      spdlog::pattern_time_type::local, std::string("\r\n")));
  auto logger = std::make_shared<spdlog::logger>("null", nullSink);
  std::lock_guard<std::mutex> lock(state.pointerMutex);
  state.logger = logger;
  return logger;
}

std::shared_ptr<callback_sink_mt> GetCallbackSink() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.pointerMutex);
  return state.callbackSink;
}

}  // namespace orvikCamera::implementation::CameraLog
