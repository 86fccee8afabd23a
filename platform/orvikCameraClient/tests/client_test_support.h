// Helpers of the camera-client tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/logger.h>

#include "camera_log.h"
#include "orvikCameraClient/camera_client.h"

namespace orvikCamera::implementation::test {

using namespace std::chrono_literals;

// The condition is tested before the clock, so it runs at least once even with a zero timeout, and
// a success is never turned into a failure by a late clock reading. Between tests the thread
// sleeps 1 ms. The deadline is only looked at between calls: a condition that blocks holds the
// wait up for as long as it blocks.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class LogCapture {
 public:
  LogCapture() : m_sink(std::make_shared<CameraLog::callback_sink_mt>()) {
    // The payload is a view into the logger's buffer, so its bytes are copied into a string of our
    // own before the callback returns.
    m_sink->SetCallback([this](const spdlog::details::log_msg& msg) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lines.emplace_back(msg.payload.data(), msg.payload.size());
    });
    m_logger = std::make_shared<spdlog::logger>("orvikCameraClient", m_sink);
    m_logger->set_level(spdlog::level::info);
  }
  // Others may still hold the logger, and through it the sink. Clearing the callback keeps later
  // messages from reaching this object once it is gone.
  ~LogCapture() { m_sink->ClearCallback(); }
  const std::shared_ptr<spdlog::logger>& logger() const { return m_logger; }
  // Counts lines, not occurrences: a line that has the text twice adds one.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& line : m_lines) n += line.find(text) != std::string::npos;
    return n;
  }

 private:
  std::shared_ptr<CameraLog::callback_sink_mt> m_sink;
  std::shared_ptr<spdlog::logger> m_logger;
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// An NV12 test pattern whose bytes depend on the position and a frame number.
struct PatternFrame {
  int width, height;
  std::vector<std::uint8_t> y, uv;
  // Chroma is one byte pair for each 2x2 block, with odd sizes rounded up: 5x3 gives rows of 6
  // bytes and 2 rows, so 12 bytes.
  PatternFrame(int w, int h, int seed) : width(w), height(h), y(w * h), uv(((w + 1) / 2 * 2) * ((h + 1) / 2)) {
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) y[r * w + c] = static_cast<std::uint8_t>(r * 7 + c * 3 + seed);
    for (std::size_t i = 0; i < uv.size(); ++i) uv[i] = static_cast<std::uint8_t>(i * 5 + seed * 11);
  }
  // The view borrows the vectors' memory, so this object must outlive every use of it.
  Nv12Frame View() const {
    Nv12Frame f;
    f.y = y.data();
    f.yStride = width;
    f.uv = uv.data();
    f.uvStride = (width + 1) / 2 * 2;
    f.width = width;
    f.height = height;
    return f;
  }
};

}  // namespace orvikCamera::implementation::test
