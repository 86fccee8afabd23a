// The media source's endpoint on the status and log channel.
#pragma once

#include <cstdint>
#include <string>

#include <spdlog/details/log_msg.h>

#include "communication_manager_base.h"

namespace orvikCamera::implementation {

class CommunicationNotifier : public CommunicationManagerBase {
 public:
  static constexpr const char* kEndpoint = "tcp://localhost:7590";
  // LogLine records beyond this many waiting records are dropped while no peer reads them.
  static constexpr std::size_t kMaxQueuedLogLines = 4096;

  // Takes the camera logger's callback and starts the endpoint.
  CommunicationNotifier(std::uint32_t width, std::uint32_t height, const std::string& sessionId);
  ~CommunicationNotifier();

  void OnConnected() override;
  virtual void OnLogRecord(const spdlog::details::log_msg& record);

  // The session id, or "unknown" when the given text was not 38 characters.
  std::string GetSessionId() const;
  // Steady-clock reading in nanoseconds taken at construction.
  std::int64_t GetStartTime() const { return m_startTime; }
  // Milliseconds since construction.
  std::int64_t GetElapsedMilliseconds() const;

 private:
  std::uint32_t m_width;
  std::uint32_t m_height;
  std::uint32_t m_frameRate = 30;
  char m_sessionId[39] = {};
  std::int64_t m_startTime = 0;
  std::uint64_t m_callbackToken = 0;
};

}  // namespace orvikCamera::implementation
