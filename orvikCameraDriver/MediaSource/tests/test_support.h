// Shared pieces of the media source's tests: captured camera log lines, the application side of a
// camera-link channel, test bitmaps and media types.
#pragma once

#include <gtest/gtest.h>
#include <mfapi.h>
#include <zmq.hpp>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_pair.h"
#include "camera_message.h"
#include "win/testing/debug_testing.h"
#include "winrt/base.h"

namespace orvikCamera::implementation::testing {

// Every line that reaches the debugger output while it lives (camera log lines and reports).
class LogCapture {
 public:
  LogCapture() {
    m_previous = winstub::testing::SetDebugOutputObserver([this](const std::string& line) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back(line);
      m_changed.notify_all();
    });
  }
  ~LogCapture() { winstub::testing::SetDebugOutputObserver(m_previous); }
  int Count(const std::string& text) {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (auto& l : m_lines) n += l.find(text) != std::string::npos;
    return n;
  }
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
      for (auto& l : m_lines)
        if (l.find(text) != std::string::npos) return true;
      return false;
    });
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
  }

 private:
  winstub::testing::DebugOutputObserver m_previous;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
};

// The application side of one channel: a PAIR socket bound on the loopback address.
class FakeApp {
 public:
  explicit FakeApp(int port) : m_port(port) { Open(); }
  void Open() {
    m_socket = zmq::socket_t(m_context, zmq::socket_type::pair);
    m_socket.set(zmq::sockopt::linger, 0);
    m_socket.set(zmq::sockopt::rcvtimeo, 200);
    testing::BindLoopbackPair(m_socket, m_port);
  }
  void Close() { m_socket.close(); }
  void Send(const CameraMessage& m) { m_socket.send(zmq::const_buffer(&m, sizeof(m)), zmq::send_flags::none); }
  std::optional<CameraMessage> Receive() {
    zmq::message_t message;
    if (!m_socket.recv(message, zmq::recv_flags::none)) return std::nullopt;
    CameraMessage record;
    if (!CameraMessageFromBytes(message.data(), message.size(), &record)) return std::nullopt;
    return record;
  }
  // The next record of `type` within `timeout`, skipping others.
  std::optional<CameraMessage> ReceiveType(std::int32_t type, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      auto record = Receive();
      if (record && record->type == type) return record;
    }
    return std::nullopt;
  }

 private:
  int m_port;
  zmq::context_t m_context{1};
  zmq::socket_t m_socket;
};

// A 24-bit bottom-up BMP file whose top half is `top` and bottom half `bottom` (B, G, R).
inline std::vector<BYTE> MakeTwoToneBmp(int w, int h, std::uint32_t top, std::uint32_t bottom) {
  const int stride = ((w * 24 + 31) / 32) * 4;
  std::vector<BYTE> f(54 + static_cast<size_t>(stride) * h, 0);
  auto put32 = [&](size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<BYTE>(v >> (8 * i));
  };
  f[0] = 'B';
  f[1] = 'M';
  put32(2, static_cast<std::uint32_t>(f.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(w));
  put32(22, static_cast<std::uint32_t>(h));
  f[26] = 1;
  f[28] = 24;
  for (int y = 0; y < h; ++y) {
    const std::uint32_t c = y < h / 2 ? top : bottom;
    BYTE* row = f.data() + 54 + static_cast<size_t>(h - 1 - y) * stride;
    for (int x = 0; x < w; ++x) {
      row[x * 3 + 0] = static_cast<BYTE>(c);
      row[x * 3 + 1] = static_cast<BYTE>(c >> 8);
      row[x * 3 + 2] = static_cast<BYTE>(c >> 16);
    }
  }
  return f;
}

inline winrt::com_ptr<IMFMediaType> MakeVideoType(UINT32 w, UINT32 h, const GUID& subtype) {
  winrt::com_ptr<IMFMediaType> type;
  MFCreateMediaType(type.put());
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  MFSetAttributeSize(type.get(), MF_MT_FRAME_SIZE, w, h);
  MFSetAttributeRatio(type.get(), MF_MT_FRAME_RATE, 30, 1);
  return type;
}

// The bytes of a sample's buffer.
inline std::vector<BYTE> SampleBytes(IMFSample* sample) {
  winrt::com_ptr<IMFMediaBuffer> buffer;
  sample->GetBufferByIndex(0, buffer.put());
  BYTE* data = nullptr;
  DWORD max = 0, current = 0;
  buffer->Lock(&data, &max, &current);
  std::vector<BYTE> bytes(data, data + current);
  buffer->Unlock();
  return bytes;
}

// Waits until the dispatcher's receive queue holds `count` records.
template <class Dispatcher>
void WaitForQueued(Dispatcher& dispatcher, size_t count) {
  for (int i = 0; i < 2000 && dispatcher.GetReceiveQueue().Size() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(dispatcher.GetReceiveQueue().Size(), count);
}

// The bytes of the provider's next sample; empty when it gives none.
template <class Provider>
std::vector<BYTE> NextSampleBytes(Provider& provider) {
  winrt::com_ptr<IMFSample> sample;
  EXPECT_EQ(provider.GetSample(sample), S_OK);
  return sample ? SampleBytes(sample.get()) : std::vector<BYTE>();
}

// The buffer indices of the next `expected` FrameReleased records the application receives.
inline std::vector<std::int32_t> ReleasedIndices(FakeApp& app, size_t expected) {
  std::vector<std::int32_t> indices;
  while (indices.size() < expected) {
    auto m = app.ReceiveType(FrameReleased, std::chrono::seconds(5));
    if (!m) break;
    indices.push_back(m->bufferIndex);
  }
  return indices;
}

inline bool NoFrameReleased(FakeApp& app) { return !app.ReceiveType(FrameReleased, std::chrono::milliseconds(150)); }

}  // namespace orvikCamera::implementation::testing
