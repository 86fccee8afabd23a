#include "communication_dispatcher.h"

#include <string>

#include <fmt/format.h>
#include <windows.h>

#include "win/handle_object.h"

#include "camera_log.h"

namespace orvikCamera::implementation {

CommunicationDispatcher::CommunicationDispatcher(bool cpuPath, std::uint32_t adapterId)
    : CommunicationManagerBase(kEndpoint, kRoleConnect, CameraLog::GetLogger(), "orvikCameraDriver"),
      m_cpuPath(cpuPath),
      m_adapterId(adapterId) {}

std::shared_ptr<CommunicationDispatcher> CommunicationDispatcher::Create(bool cpuPath, std::uint32_t adapterId) {
  return Create(cpuPath, adapterId, nullptr, nullptr);
}

std::shared_ptr<CommunicationDispatcher> CommunicationDispatcher::Create(bool cpuPath, std::uint32_t adapterId,
                                                                         Callback onConnected,
                                                                         Callback onDisconnected) {
  std::shared_ptr<CommunicationDispatcher> dispatcher(new CommunicationDispatcher(cpuPath, adapterId));
  if (onConnected) dispatcher->SetOnConnected(std::move(onConnected));
  if (onDisconnected) dispatcher->SetOnDisconnected(std::move(onDisconnected));
  dispatcher->Start();
  return dispatcher;
}

CommunicationDispatcher::~CommunicationDispatcher() {
  // Every thread ends here, while the queues still exist.
  if (!IsDisposed()) Dispose();
  ClearQueues();
}

void CommunicationDispatcher::OnMessage(const CameraMessage& message) {
  if (message.type != FrameBuffer) return;
  // A handle duplicated into this process for the record is ours to close, whether or not the
  // frame is taken; any other value the peer names is not ours, and stays open.
  if (message.handle1 != 0 &&
      winstub::IsHandleDuplicatedIntoThisProcess(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(message.handle1)))) {
    std::lock_guard<std::mutex> lock(m_handlesMutex);
    m_receivedHandles.insert(message.handle1);
  }
  // Shared memory: the record must describe a frame that fits its own byte count. The provider
  // checks the byte count against the mapped section.
  if (m_cpuPath && message.flag1 != 0) {
    std::string reason;
    if (!CheckFrameBufferLayout(message, nullptr, &reason)) {
      GetLogger()->error(fmt::format("Refused frame buffer {}: {}. Bind: {}", message.bufferIndex, reason,
                                     GetEndpoint()));
      SendFrameReleased(message.bufferIndex);
      return;
    }
  }
  m_receiveQueue.Push(message);
}

void CommunicationDispatcher::OnConnected() {
  const CameraMessage message =
      MakeProcIdMessage(m_adapterId, m_cpuPath, static_cast<std::uint32_t>(GetCurrentProcessId()));
  GetLogger()->info(fmt::format("Communication dispather sent procId command. Cpu: {0}, adapterId: {1}",
                                m_cpuPath ? "true" : "false", m_adapterId));
  Send(message);
}

void CommunicationDispatcher::ClearQueues() {
  CommunicationManagerBase::ClearQueues();
  m_receiveQueue.Clear();
  CloseReceivedHandles();
}

void CommunicationDispatcher::CloseReceivedHandles() {
  std::set<std::uint64_t> handles;
  {
    std::lock_guard<std::mutex> lock(m_handlesMutex);
    handles.swap(m_receivedHandles);
  }
  for (std::uint64_t value : handles) CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value)));
}

std::size_t CommunicationDispatcher::ReceivedHandleCount() {
  std::lock_guard<std::mutex> lock(m_handlesMutex);
  return m_receivedHandles.size();
}

void CommunicationDispatcher::SendFrameReleased(std::int32_t bufferIndex) {
  Send(MakeFrameReleasedMessage(bufferIndex));
}

}  // namespace orvikCamera::implementation
