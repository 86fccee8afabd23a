// The application end of the camera link: binds the frame (7588) and status (7590) channels,
// connects the allocation channel (7589), and writes NV12 frames into shared memory sections that
// the camera process reads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/logger.h>

#include "camera_message.h"

namespace orvikCamera::implementation {

class ClientChannel;

struct Nv12Frame {
  const std::uint8_t* y = nullptr;
  int yStride = 0;
  const std::uint8_t* uv = nullptr;
  int uvStride = 0;
  int width = 0;
  int height = 0;
};

class CameraClient {
 public:
  static constexpr const char* kFrameEndpoint = "tcp://localhost:7588";
  static constexpr const char* kStatusEndpoint = "tcp://localhost:7590";
  static constexpr const char* kAllocationEndpoint = "tcp://localhost:7589";
  // Buffers the camera may hold at once, plus the one being written.
  static constexpr int kMaxBuffers = 4;

  // What the status channel reports; called on the link's threads, never with a lock held.
  struct Events {
    std::function<void(const std::string& sessionId)> streamConnected;
    std::function<void(std::uint32_t width, std::uint32_t height, std::uint32_t frameRate)> streamActive;
    // durationMs: the camera's figure, or the time measured here when the channel dropped first.
    std::function<void(const std::string& sessionId, std::uint32_t durationMs)> streamDisposed;
    // When set, called instead of streamDisposed for a session that ended because the status
    // channel dropped without StreamDisposed (the end was made up here, not reported).
    std::function<void(const std::string& sessionId, std::uint32_t durationMs)> streamLost;
    std::function<void(const std::string& text)> logLine;
  };

  // Starts the three endpoints. `logger` may be empty (the client's own logger is used).
  static std::shared_ptr<CameraClient> Create(Events events, std::shared_ptr<spdlog::logger> logger = nullptr);
  ~CameraClient();

  // Copies the frame into a free shared buffer and announces it to the camera. False when no
  // camera is connected, when it reads textures rather than memory, or when every buffer is held.
  bool SendFrame(const Nv12Frame& frame);

  bool IsFrameChannelConnected() const;
  // The camera process announced on the frame channel, 0 when none.
  std::uint32_t GetCameraProcessId() const;
  // Buffers allocated, and those the camera holds.
  int GetBufferCount() const;
  int GetHeldBufferCount() const;
  // Stops the endpoints and closes every buffer; the destructor does it too.
  void Shutdown();

  const std::shared_ptr<spdlog::logger>& GetLogger() const { return m_logger; }

 private:
  struct Buffer {
    std::int32_t index = 0;
    void* appHandle = nullptr;
    std::uint64_t cameraHandle = 0;
    std::uint8_t* view = nullptr;
    std::uint64_t size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool held = false;     // announced and not yet released by the camera
    bool retired = false;  // of an older frame size: closed once released
  };

  CameraClient(Events events, std::shared_ptr<spdlog::logger> logger);
  void OnFrameMessage(const CameraMessage& message);
  void OnStatusMessage(const CameraMessage& message);
  void OnAllocationMessage(const CameraMessage& message);
  void OnFrameChannelDisconnected(ClientChannel& channel);
  void OnStatusChannelDisconnected();
  Buffer* AllocateBufferLocked(std::uint32_t width, std::uint32_t height, std::string* error);
  void CloseBufferLocked(Buffer& buffer);
  void CloseAllBuffersLocked();

  Events m_events;
  std::shared_ptr<spdlog::logger> m_logger;

  mutable std::mutex m_mutex;  // camera and buffers
  std::uint32_t m_cameraPid = 0;
  bool m_cameraCpuPath = false;
  std::map<std::int32_t, Buffer> m_buffers;
  std::int32_t m_nextIndex = 0;

  std::mutex m_sessionMutex;  // status channel
  std::string m_sessionId;
  bool m_sessionActive = false;
  std::int64_t m_sessionStart = 0;  // steady-clock milliseconds

  std::shared_ptr<ClientChannel> m_frameChannel;
  std::shared_ptr<ClientChannel> m_statusChannel;
  std::shared_ptr<ClientChannel> m_allocationChannel;
};

}  // namespace orvikCamera::implementation
