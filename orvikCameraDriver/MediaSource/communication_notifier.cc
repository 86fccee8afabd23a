/*
 * Connects to the status and log channel and reports the stream over it. Construction hooks the
 * camera logger and then starts the endpoint; once a peer connects, OnConnected sends the session
 * id followed by the stream's size and frame rate. Log records arrive through the hooked callback
 * and join the same send queue, up to a fixed backlog.
 */
#include "communication_notifier.h"

#include <chrono>

#include "camera_log.h"
#include "camera_message.h"

namespace orvikCamera::implementation {
namespace {

std::int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CommunicationNotifier::CommunicationNotifier(std::uint32_t width, std::uint32_t height, const std::string& sessionId)
    : CommunicationManagerBase(kEndpoint, kRoleConnect, CameraLog::GetLogger(), "orvikCameraDriver"),
      m_width(width),
      m_height(height) {
  if (auto sink = CameraLog::GetCallbackSink()) {
    // The callback captures this, so the destructor has to clear it before the object goes away.
    m_callbackToken = sink->SetCallback([this](const spdlog::details::log_msg& record) { OnLogRecord(record); });
  }
  m_startTime = SteadyNanoseconds();
  // The id must be in place before Start, because OnConnected sends it.
  SetMessageField(m_sessionId, sessionId.size() == kSessionIdLength ? std::string_view(sessionId) : "unknown");
  Start();
}

CommunicationNotifier::~CommunicationNotifier() {
  // A newer notifier's callback stays in place.
  if (auto sink = CameraLog::GetCallbackSink()) sink->ClearCallback(m_callbackToken);
  if (!IsDisposed()) Dispose();
}

void CommunicationNotifier::OnConnected() {
  Send(MakeStreamConnectedMessage(MessageField(m_sessionId)));
  Send(MakeStreamActiveMessage(m_width, m_height, m_frameRate));
  GetLogger()->info("Communication notifier sent stream connected and active messages.");
}

void CommunicationNotifier::OnLogRecord(const spdlog::details::log_msg& record) {
  // With 4096 records already waiting the new line is dropped, and the older ones stay.
  if (m_sendQueue.Size() >= kMaxQueuedLogLines) return;
  Send(MakeLogLineMessage(std::string_view(record.payload.data(), record.payload.size())));
}

std::string CommunicationNotifier::GetSessionId() const { return std::string(MessageField(m_sessionId)); }

std::int64_t CommunicationNotifier::GetElapsedMilliseconds() const {
  return (SteadyNanoseconds() - m_startTime) / 1000000;
}

}  // namespace orvikCamera::implementation
