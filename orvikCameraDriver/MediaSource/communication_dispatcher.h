// The media source's endpoint on the frame channel.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "communication_manager_base.h"
#include "message_queue.h"

namespace orvikCamera::implementation {

class CommunicationDispatcher : public CommunicationManagerBase {
 public:
  static constexpr const char* kEndpoint = "tcp://localhost:7588";

  static std::shared_ptr<CommunicationDispatcher> Create(bool cpuPath, std::uint32_t adapterId);
  // Registers the owner's callbacks before the endpoint starts, so that no connection that
  // completes right after creation goes unnoticed.
  static std::shared_ptr<CommunicationDispatcher> Create(bool cpuPath, std::uint32_t adapterId,
                                                         Callback onConnected, Callback onDisconnected);
  ~CommunicationDispatcher();

  void OnMessage(const CameraMessage& message) override;
  void OnConnected() override;
  void ClearQueues() override;

  void SendFrameReleased(std::int32_t bufferIndex);

  // Handles of the frame buffers received since the last disconnection. They belong to this
  // process and are closed when the frame channel disconnects and when the endpoint is disposed
  // (ClearQueues); a provider that still holds a record of an earlier connection finds its handle
  // closed and must wait for a new frame.
  std::size_t ReceivedHandleCount();

  // FrameBuffer records received and not yet taken by a provider, oldest first.
  MessageQueue& GetReceiveQueue() { return m_receiveQueue; }
  bool IsCpuPath() const { return m_cpuPath; }
  std::uint32_t GetAdapterId() const { return m_adapterId; }

 private:
  CommunicationDispatcher(bool cpuPath, std::uint32_t adapterId);

  void CloseReceivedHandles();

  MessageQueue m_receiveQueue;
  std::mutex m_handlesMutex;
  std::set<std::uint64_t> m_receivedHandles;
  const bool m_cpuPath;
  const std::uint32_t m_adapterId;
};

}  // namespace orvikCamera::implementation
