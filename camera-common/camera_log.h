// The process-wide camera logger: debugger output and one registered callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

namespace orvikCamera::implementation::CameraLog {

// Hands every record that passes the logger's level to one callback, under the sink's mutex.
// The callback must not log through the camera logger.
template <typename Mutex>
class callback_sink : public spdlog::sinks::base_sink<Mutex> {
 public:
  using Callback = std::function<void(const spdlog::details::log_msg&)>;

  // Replaces the callback; the returned token identifies this registration.
  std::uint64_t SetCallback(Callback callback) {
    std::lock_guard<Mutex> lock(this->mutex_);
    m_callback = std::move(callback);
    m_hasCallback = true;
    return ++m_token;
  }
  void ClearCallback() {
    std::lock_guard<Mutex> lock(this->mutex_);
    m_callback = nullptr;
    m_hasCallback = false;
  }
  // Clears the callback only while it is still the one registered with `token`.
  void ClearCallback(std::uint64_t token) {
    std::lock_guard<Mutex> lock(this->mutex_);
    if (token != m_token) return;
    m_callback = nullptr;
    m_hasCallback = false;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    this->formatter_->format(msg, formatted);
    if (m_hasCallback && m_callback) m_callback(msg);
  }
  void flush_() override {}

 private:
  Callback m_callback;
  bool m_hasCallback = false;
  std::uint64_t m_token = 0;
};

using callback_sink_mt = callback_sink<std::mutex>;

// The current logger; on first use creates "orvikCameraDriver", or a discarding "null" logger.
std::shared_ptr<spdlog::logger> GetLogger();
// Builds a new logger with that name and a new callback sink and makes both current. Failures
// leave the previous logger in force.
void CreateLogger(const std::string& name);
// The callback sink of the current logger (empty before the first logger).
std::shared_ptr<callback_sink_mt> GetCallbackSink();

// The line pattern of every camera logger.
inline constexpr const char* kPattern = "[%Y-%m-%d %T.%e] [%l] [%P/%t] %n : %v";

// A sink that writes each formatted line to the debugger output.
std::shared_ptr<spdlog::sinks::sink> MakeDebugOutputSink();

}  // namespace orvikCamera::implementation::CameraLog
