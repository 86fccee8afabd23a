// The application end of the camera link: binds the frame (7588) and status (7590) channels,
// connects the allocation channel (7589), asks the camera service for a pool of shared buffers
// for the camera that connected (memory sections for a camera on the CPU path, shared textures
// otherwise), and writes NV12 frames into them for the camera process to read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
  // Buffers of a pool: those the camera may hold at once, plus the one being written.
  static constexpr int kMaxBuffers = 4;
  // Memory pools are made for at least this size, so that smaller frames use them as they are.
  static constexpr std::uint32_t kMinPoolWidth = 1920;
  static constexpr std::uint32_t kMinPoolHeight = 1080;
  // A request that got no whole pool by then is made again (the service may be restarting).
  static constexpr std::int64_t kPoolRetryMs = 1000;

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

  // Starts the three endpoints. `logger` may be empty (the client's own logger is used). Tests may
  // name another allocation endpoint.
  static std::shared_ptr<CameraClient> Create(Events events, std::shared_ptr<spdlog::logger> logger = nullptr,
                                              std::string allocationEndpoint = kAllocationEndpoint);
  ~CameraClient();

  // Copies the frame into a free buffer of the pool and announces it to the camera. False when no
  // camera is connected, while the pool is being made (the first frames of a connection), or when
  // every buffer is held.
  bool SendFrame(const Nv12Frame& frame);

  bool IsFrameChannelConnected() const;
  // The camera process announced on the frame channel, 0 when none.
  std::uint32_t GetCameraProcessId() const;
  // Buffers of the pools in use, and those the camera holds.
  int GetBufferCount() const;
  int GetHeldBufferCount() const;
  // Pool requests sent to the service so far.
  int GetPoolRequestCount() const;
  // Stops the endpoints and closes every buffer; the destructor does it too.
  void Shutdown();

  const std::shared_ptr<spdlog::logger>& GetLogger() const { return m_logger; }

 private:
  struct Buffer {
    std::int32_t index = 0;
    void* appHandle = nullptr;
    std::uint64_t cameraHandle = 0;
    std::uint8_t* view = nullptr;       // memory pools
    std::shared_ptr<void> texture;      // texture pools: the opened shared texture
    std::uint64_t size = 0;
    std::uint32_t width = 0;            // the pool's size
    std::uint32_t height = 0;
    bool announced = false;  // the camera received its handle (and closes it itself)
    bool held = false;     // announced and not yet released by the camera
    bool retired = false;  // of an older pool: closed once released
  };
  struct PendingPool {
    bool memory = true;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int64_t requestedAt = 0;
    std::vector<CameraMessage> replies;
  };

  CameraClient(Events events, std::shared_ptr<spdlog::logger> logger, const std::string& allocationEndpoint);
  void OnFrameMessage(const CameraMessage& message);
  void OnStatusMessage(const CameraMessage& message);
  void OnAllocationMessage(const CameraMessage& message);
  void OnFrameChannelDisconnected(ClientChannel& channel);
  void OnStatusChannelDisconnected();
  // Asks the service for a pool that takes frames of this size, unless one is on its way.
  void RequestPoolLocked(std::uint32_t width, std::uint32_t height);
  // Opens the buffers of a whole pool; false (all closed) when one cannot be used.
  bool AdoptPoolLocked(PendingPool& pool, std::string* error);
  bool WriteLocked(Buffer& buffer, const Nv12Frame& frame, std::uint32_t width, std::uint32_t height);
  void CloseBufferLocked(Buffer& buffer);
  void CloseAllBuffersLocked();
  void ClosePendingLocked();
  // Closes a handle that the service made for the camera, unless the camera took it already.
  void CloseCameraHandleLocked(std::uint64_t handle);
  void ForgetCameraLocked();

  Events m_events;
  std::shared_ptr<spdlog::logger> m_logger;

  mutable std::mutex m_mutex;  // camera and buffers
  std::uint32_t m_cameraPid = 0;
  bool m_cameraCpuPath = false;
  std::uint32_t m_adapterId = 0;
  std::map<std::int32_t, Buffer> m_buffers;
  std::int32_t m_nextIndex = 0;
  std::unique_ptr<PendingPool> m_pending;
  int m_poolRequests = 0;
  void* m_cameraProcess = nullptr;  // opened to close the handles the camera never received
  std::shared_ptr<void> m_dx;       // the Direct3D utility of texture pools
  std::shared_ptr<void> m_staging;  // the texture frames are written into before the copy
  std::uint32_t m_stagingWidth = 0;
  std::uint32_t m_stagingHeight = 0;

  std::mutex m_sessionMutex;  // status channel
  std::string m_sessionId;
  bool m_sessionActive = false;
  std::int64_t m_sessionStart = 0;  // steady-clock milliseconds

  std::shared_ptr<ClientChannel> m_frameChannel;
  std::shared_ptr<ClientChannel> m_statusChannel;
  std::shared_ptr<ClientChannel> m_allocationChannel;
};

}  // namespace orvikCamera::implementation
