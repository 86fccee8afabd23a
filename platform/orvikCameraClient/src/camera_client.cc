#include "orvikCameraClient/camera_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <windows.h>

#include "camera_log.h"
#include "client_channel.h"

namespace orvikCamera::implementation {
namespace {

constexpr const wchar_t* kSectionPrefix = L"Global\\orvikMappingObject";

std::int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::shared_ptr<spdlog::logger> MakeClientLogger() {
  auto logger = std::make_shared<spdlog::logger>("orvikCameraClient", CameraLog::MakeDebugOutputSink());
  logger->set_level(spdlog::level::info);
  logger->set_pattern(CameraLog::kPattern);
  return logger;
}

std::uint32_t ChromaRowBytes(std::uint32_t width) { return (width + 1) / 2 * 2; }

}  // namespace

std::shared_ptr<CameraClient> CameraClient::Create(Events events, std::shared_ptr<spdlog::logger> logger) {
  return std::shared_ptr<CameraClient>(new CameraClient(std::move(events), std::move(logger)));
}

CameraClient::CameraClient(Events events, std::shared_ptr<spdlog::logger> logger)
    : m_events(std::move(events)), m_logger(logger ? std::move(logger) : MakeClientLogger()) {
  ClientChannel::Hooks frameHooks;
  frameHooks.message = [this](ClientChannel&, const CameraMessage& m) { OnFrameMessage(m); };
  frameHooks.disconnected = [this](ClientChannel& channel) { OnFrameChannelDisconnected(channel); };
  ClientChannel::Hooks statusHooks;
  statusHooks.message = [this](ClientChannel&, const CameraMessage& m) { OnStatusMessage(m); };
  statusHooks.disconnected = [this](ClientChannel&) { OnStatusChannelDisconnected(); };
  ClientChannel::Hooks allocationHooks;
  allocationHooks.message = [this](ClientChannel&, const CameraMessage& m) { OnAllocationMessage(m); };
  m_frameChannel = ClientChannel::Create(kFrameEndpoint, CommunicationManagerBase::kRoleBind, m_logger, frameHooks);
  m_statusChannel =
      ClientChannel::Create(kStatusEndpoint, CommunicationManagerBase::kRoleBind, m_logger, statusHooks);
  m_allocationChannel =
      ClientChannel::Create(kAllocationEndpoint, CommunicationManagerBase::kRoleConnect, m_logger, allocationHooks);
}

CameraClient::~CameraClient() { Shutdown(); }

void CameraClient::Shutdown() {
  // The channels' threads end before the buffers and callbacks they use.
  for (auto* channel : {&m_frameChannel, &m_statusChannel, &m_allocationChannel}) {
    if (*channel && !(*channel)->IsDisposed()) (*channel)->Dispose();
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  CloseAllBuffersLocked();
  m_cameraPid = 0;
}

bool CameraClient::IsFrameChannelConnected() const { return m_frameChannel && m_frameChannel->IsConnected(); }

std::uint32_t CameraClient::GetCameraProcessId() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_cameraPid;
}

int CameraClient::GetBufferCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_buffers.size());
}

int CameraClient::GetHeldBufferCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(std::count_if(m_buffers.begin(), m_buffers.end(), [](const auto& b) { return b.second.held; }));
}

CameraClient::Buffer* CameraClient::AllocateBufferLocked(std::uint32_t width, std::uint32_t height,
                                                         std::string* error) {
  // Made as the camera service makes them: a named pagefile-backed section whose handle is
  // duplicated into the camera process.
  const std::uint64_t size = Nv12FrameBytes(width, height);
  const std::int32_t index = m_nextIndex++;
  const std::wstring name = kSectionPrefix + std::to_wstring(index);
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                      static_cast<DWORD>(size & 0xFFFFFFFFu), name.c_str());
  if (section == nullptr) {
    *error = fmt::format("Failed to create frame buffer section {}. Error: {}", index, GetLastError());
    return nullptr;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // A section of that name is still held elsewhere; writing into it could disturb its reader.
    CloseHandle(section);
    *error = fmt::format("Frame buffer section {} is still in use by another process.", index);
    return nullptr;
  }
  void* view = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(size));
  if (view == nullptr) {
    *error = fmt::format("Failed to map frame buffer section {}. Error: {}", index, GetLastError());
    CloseHandle(section);
    return nullptr;
  }
  HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, m_cameraPid);
  if (process == nullptr) {
    *error = fmt::format("Unable to open camera process {} for handle duplication. Error: {}", m_cameraPid,
                         GetLastError());
    UnmapViewOfFile(view);
    CloseHandle(section);
    return nullptr;
  }
  HANDLE forCamera = nullptr;
  // The camera only reads the frames.
  const BOOL duplicated = DuplicateHandle(GetCurrentProcess(), section, process, &forCamera, FILE_MAP_READ, FALSE, 0);
  const DWORD duplicateError = GetLastError();
  CloseHandle(process);
  if (!duplicated) {
    *error = fmt::format("Failed to duplicate handle for camera. Error: {}", duplicateError);
    UnmapViewOfFile(view);
    CloseHandle(section);
    return nullptr;
  }
  Buffer& buffer = m_buffers[index];
  buffer.index = index;
  buffer.appHandle = section;
  buffer.cameraHandle = reinterpret_cast<std::uintptr_t>(forCamera);
  buffer.view = static_cast<std::uint8_t*>(view);
  buffer.size = size;
  buffer.width = width;
  buffer.height = height;
  return &buffer;
}

void CameraClient::CloseBufferLocked(Buffer& buffer) {
  if (buffer.view) UnmapViewOfFile(buffer.view);
  if (buffer.appHandle) CloseHandle(buffer.appHandle);
  buffer.view = nullptr;
  buffer.appHandle = nullptr;
}

void CameraClient::CloseAllBuffersLocked() {
  for (auto& entry : m_buffers) CloseBufferLocked(entry.second);
  m_buffers.clear();
}

bool CameraClient::SendFrame(const Nv12Frame& frame) {
  if (frame.y == nullptr || frame.uv == nullptr || frame.width <= 0 || frame.height <= 0) return false;
  const std::uint32_t width = static_cast<std::uint32_t>(frame.width);
  const std::uint32_t height = static_cast<std::uint32_t>(frame.height);
  const std::uint32_t chromaRow = ChromaRowBytes(width);
  if (frame.yStride < frame.width || static_cast<std::uint32_t>(frame.uvStride) < chromaRow) return false;

  std::string error;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_cameraPid == 0 || !m_cameraCpuPath) return false;
    // Buffers of another frame size go: at once when free, on their release when held.
    for (auto it = m_buffers.begin(); it != m_buffers.end();) {
      Buffer& b = it->second;
      if (b.width != width || b.height != height) b.retired = true;
      if (b.retired && !b.held) {
        CloseBufferLocked(b);
        it = m_buffers.erase(it);
      } else {
        ++it;
      }
    }
    Buffer* chosen = nullptr;
    for (auto& entry : m_buffers) {
      if (!entry.second.held && !entry.second.retired) {
        chosen = &entry.second;
        break;
      }
    }
    if (chosen == nullptr && static_cast<int>(m_buffers.size()) < kMaxBuffers) {
      chosen = AllocateBufferLocked(width, height, &error);
    }
    if (chosen != nullptr) {
      std::uint8_t* dst = chosen->view;
      for (std::uint32_t row = 0; row < height; ++row, dst += width)
        std::memcpy(dst, frame.y + static_cast<std::size_t>(row) * frame.yStride, width);
      const std::uint32_t chromaRows = (height + 1) / 2;
      for (std::uint32_t row = 0; row < chromaRows; ++row, dst += chromaRow)
        std::memcpy(dst, frame.uv + static_cast<std::size_t>(row) * frame.uvStride, chromaRow);
      chosen->held = true;
      FrameBufferDesc desc;
      desc.width = frame.width;
      desc.height = frame.height;
      desc.byteCount = static_cast<std::uint32_t>(chosen->size);
      desc.lumaStride = frame.width;
      desc.chromaStride = static_cast<std::int32_t>(chromaRow);
      desc.nv12 = true;
      desc.handle = chosen->cameraHandle;
      desc.bufferIndex = chosen->index;
      // Queued under the lock, so that a disconnection clears it together with the buffers.
      m_frameChannel->Send(MakeFrameBufferMessage(desc));
      return true;
    }
  }
  if (!error.empty()) m_logger->error(error);
  return false;
}

void CameraClient::OnFrameMessage(const CameraMessage& message) {
  std::string warning;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (message.type) {
      case ProcId: {
        if (message.handle1 == 0 || message.handle1 > 0xFFFFFFFFull) {
          warning = fmt::format("Refused ProcId with process id {}.", message.handle1);
          break;
        }
        // A new camera process: buffers made for another one are of no use to it.
        if (m_cameraPid != 0) CloseAllBuffersLocked();
        m_cameraPid = static_cast<std::uint32_t>(message.handle1);
        m_cameraCpuPath = message.flag1 != 0;
        if (!m_cameraCpuPath) {
          warning = fmt::format("Camera process {} reads shared textures (adapter {}); frames are not sent to it.",
                                m_cameraPid, static_cast<std::uint32_t>(message.value1));
        }
        break;
      }
      case FrameReleased: {
        auto it = m_buffers.find(message.bufferIndex);
        if (it == m_buffers.end() || !it->second.held) {
          warning = fmt::format("Refused FrameReleased for buffer {}, which the camera does not hold.",
                                message.bufferIndex);
          break;
        }
        it->second.held = false;
        if (it->second.retired) {
          CloseBufferLocked(it->second);
          m_buffers.erase(it);
        }
        break;
      }
      default:
        warning = fmt::format("Ignored camera message of type {} on the frame channel.", message.type);
    }
  }
  if (!warning.empty()) m_logger->warn(warning);
}

void CameraClient::OnFrameChannelDisconnected(ClientChannel& channel) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The camera closes the handles it received; ours go with the buffers.
  CloseAllBuffersLocked();
  m_cameraPid = 0;
  m_cameraCpuPath = false;
  channel.ClearQueues();
}

void CameraClient::OnStatusMessage(const CameraMessage& message) {
  switch (message.type) {
    case StreamConnected: {
      std::string sessionId(MessageField(message.sessionId));
      if (sessionId.size() != kSessionIdLength || sessionId.front() != '{' || sessionId.back() != '}') sessionId.clear();
      {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        m_sessionId = sessionId;
        m_sessionActive = true;
        m_sessionStart = SteadyMilliseconds();
      }
      if (m_events.streamConnected) m_events.streamConnected(sessionId);
      break;
    }
    case StreamActive: {
      if (message.value1 <= 0 || message.value2 <= 0 || message.value3 <= 0) {
        m_logger->warn(fmt::format("Refused StreamActive of {}x{} at {} frames per second.", message.value1,
                                   message.value2, message.value3));
        break;
      }
      if (m_events.streamActive)
        m_events.streamActive(static_cast<std::uint32_t>(message.value1), static_cast<std::uint32_t>(message.value2),
                              static_cast<std::uint32_t>(message.value3));
      break;
    }
    case StreamDisposed: {
      std::string sessionId(MessageField(message.sessionId));
      if (sessionId.size() != kSessionIdLength) sessionId.clear();
      {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        m_sessionActive = false;
      }
      if (m_events.streamDisposed)
        m_events.streamDisposed(sessionId, message.value1 > 0 ? static_cast<std::uint32_t>(message.value1) : 0u);
      break;
    }
    case LogLine: {
      // One record stays one line: control characters from the other process are not passed on.
      std::string text(MessageField(message.text));
      for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
      if (m_events.logLine) m_events.logLine(text);
      break;
    }
    default:
      m_logger->warn(fmt::format("Ignored camera message of type {} on the status channel.", message.type));
  }
}

void CameraClient::OnStatusChannelDisconnected() {
  std::string sessionId;
  std::uint32_t duration = 0;
  {
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    if (!m_sessionActive) return;
    // The camera went away without StreamDisposed: its session ends here.
    m_sessionActive = false;
    sessionId = m_sessionId;
    duration = static_cast<std::uint32_t>(std::max<std::int64_t>(0, SteadyMilliseconds() - m_sessionStart));
  }
  if (m_events.streamLost) {
    m_events.streamLost(sessionId, duration);
  } else if (m_events.streamDisposed) {
    m_events.streamDisposed(sessionId, duration);
  }
}

void CameraClient::OnAllocationMessage(const CameraMessage& message) {
  // Pools are made here until the camera service takes over; its replies are not asked for.
  m_logger->warn(fmt::format("Ignored camera message of type {} on the allocation channel.", message.type));
}

}  // namespace orvikCamera::implementation
