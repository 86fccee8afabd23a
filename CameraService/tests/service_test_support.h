// Shared pieces of the camera service's tests: events of the event log, and a fake application
// on the allocation channel.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <zmq.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "camera_message.h"
#include "testing/eventually.h"
#include "win/testing/services_testing.h"

namespace orvikCamera::implementation::testing {

// Events whose text (second string) contains `text`.
inline int EventCount(const std::wstring& text, WORD type = 0) {
  // Reads the whole log on each call, so the count is cumulative and a caller interested in new
  // events must subtract an earlier count. Type 0 accepts records of any type.
  int n = 0;
  for (const auto& record : winstub::testing::ReadEventLog()) {
    if (record.strings.size() == 2 && record.strings[1].find(text) != std::wstring::npos &&
        (type == 0 || record.type == type) && record.source == L"orvik Service" && record.strings[0] == L"orvik Service")
      ++n;
  }
  return n;
}

// Counts events already in the log too, so an earlier match satisfies it at once.
inline bool WaitForEvent(const std::wstring& text, int count = 1) {
  return orvik::testing::Eventually([&] { return EventCount(text) >= count; });
}

// The application's end of port 7589.
class FakeClient {
 public:
  explicit FakeClient(int port = 7589) {
    // Without this, destroying the context could block on messages that were never delivered.
    m_socket.set(zmq::sockopt::linger, 0);
    // Short, so that Receive regains control to check its own deadline.
    m_socket.set(zmq::sockopt::rcvtimeo, 200);
    m_socket.connect("tcp://127.0.0.1:" + std::to_string(port));
  }
  void Send(const CameraMessage& m) { m_socket.send(zmq::const_buffer(&m, sizeof(m)), zmq::send_flags::none); }
  // Skips messages that do not parse, without extending the deadline. May overrun the timeout by
  // about one 200 ms receive.
  std::optional<CameraMessage> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      zmq::message_t message;
      if (!m_socket.recv(message, zmq::recv_flags::none)) continue;
      CameraMessage record;
      if (CameraMessageFromBytes(message.data(), message.size(), &record)) return record;
    }
    return std::nullopt;
  }
  // The replies to one request: FrameBuffers up to PoolAllocated, or what came before a silence.
  std::vector<CameraMessage> Pool(std::chrono::milliseconds silence = std::chrono::seconds(10)) {
    std::vector<CameraMessage> replies;
    // The silence applies to each reply, not to the whole exchange.
    while (auto m = Receive(silence)) {
      replies.push_back(*m);
      if (m->type == PoolAllocated) break;
    }
    return replies;
  }

 private:
  // Must be declared before the socket: it is then built first and destroyed last, and its
  // destruction waits for open sockets.
  zmq::context_t m_context{1};
  zmq::socket_t m_socket{m_context, zmq::socket_type::pair};
};

// Process ids keep their bits in the signed fields, so one above 0x7fffffff is sent as a negative
// number. Only the low 8 bits of kind are sent.
inline CameraMessage PoolRequest(int count, DWORD app, DWORD camera, int w, int h, bool nv12, int kind,
                                 int adapter = 0) {
  CameraMessage m = MakeCameraMessage(AllocatePool);
  m.value1 = count;
  m.value2 = static_cast<std::int32_t>(app);
  m.value3 = static_cast<std::int32_t>(camera);
  m.value4 = w;
  m.value5 = h;
  m.value6 = adapter;
  m.flag1 = nv12 ? 1 : 0;
  m.flag2 = static_cast<std::uint8_t>(kind);
  return m;
}

}  // namespace orvikCamera::implementation::testing
