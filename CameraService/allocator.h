// The camera service's frame-buffer allocator: the endpoint on the allocation channel that builds
// pools of shared textures or memory sections and duplicates their handles into the application
// and the camera process.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "communication_manager_base.h"
#include "dx_manager.h"

namespace orvikCamera::implementation {

class Allocator : public CommunicationManagerBase {
 public:
  static constexpr const char* kEndpoint = "tcp://localhost:7589";
  static constexpr const wchar_t* kSectionPrefix = L"Global\\orvikMappingObject";
  // Bounds of one request: enough for any camera format, far below what would exhaust the machine.
  static constexpr std::int32_t kMaxBuffers = 16;
  static constexpr std::int32_t kMaxDimension = 8192;
  // Bounds of what one application holds at once: the pools it was given last (an older one is
  // retired by then) and their bytes.
  static constexpr std::size_t kPoolsPerApplication = 2;
  static constexpr std::uint64_t kMaxApplicationBytes = std::uint64_t{1} << 30;
  // The port the application's frame channel listens on; the camera is the process connected to it.
  static constexpr std::uint16_t kFramePort = 7588;

  // `installationDirectory`: the application's folder (InstallationDirectory()). Tests may bind
  // another endpoint.
  static std::shared_ptr<Allocator> Create(std::string installationDirectory, std::string endpoint = kEndpoint,
                                           std::uint16_t framePort = kFramePort);
  ~Allocator();

  void OnMessage(const CameraMessage& message) override;
  void OnConnected() override;
  void OnDisconnected() override;

  // Bytes of one memory section: 4 per pixel for BGRA, the exact NV12 size (odd sizes rounded up to
  // whole chroma pairs) for NV12.
  static std::uint64_t SectionBytes(std::uint32_t width, std::uint32_t height, bool nv12);

 private:
  Allocator(std::string installationDirectory, std::string endpoint, std::uint16_t framePort);
  // The application's and the camera's process, opened for duplicating handles into them.
  struct PoolProcesses {
    HANDLE client = nullptr;
    HANDLE camera = nullptr;
    PoolProcesses() = default;
    PoolProcesses(const PoolProcesses&) = delete;
    PoolProcesses& operator=(const PoolProcesses&) = delete;
    ~PoolProcesses() { Close(); }
    void Close();
  };

  // A pool handed out: the processes it went to and the handles they received.
  struct IssuedPool {
    HANDLE client = nullptr;
    HANDLE camera = nullptr;
    DWORD clientId = 0;
    std::uint64_t bytes = 0;
    std::vector<HANDLE> clientHandles;
    std::vector<HANDLE> cameraHandles;
  };

  bool AllocateGpuPool(const CameraMessage& request);
  bool AllocateCpuPool(const CameraMessage& request);
  // Whether the count and size are within bounds (reported when not).
  bool CheckPoolRequest(const CameraMessage& request);
  // Opens both processes for duplication after checking who they are; false on failure (reported),
  // with whatever was opened left to `processes` to close.
  bool OpenProcesses(const CameraMessage& request, PoolProcesses* processes);
  // Duplicates the service's own `buffer` handle into both processes, closes it and sends the
  // buffer's FrameBuffer reply; false on failure (reported).
  bool ShareBuffer(HANDLE buffer, const PoolProcesses& processes, IssuedPool* pool);
  // Checks what the application holds (pools of ended applications are revoked, its oldest one
  // when it would keep more than kPoolsPerApplication) and whether `bytes` more fit.
  bool MakeRoom(DWORD application, std::uint64_t bytes);
  // Starts the record of a pool for `processes` (the record gets process handles of its own).
  IssuedPool BeginPool(const PoolProcesses& processes, DWORD application, std::uint64_t bytes);
  // Drops the newest record when the pool failed before any buffer went out.
  void ForgetEmptyPool();
  // Closes what of `pool` is still waiting to be taken in either process, and its process handles.
  static void Revoke(IssuedPool& pool);
  void Fail(const std::string& text);

  const std::string m_installationDirectory;
  std::shared_ptr<DirectX::DXManager> m_spDXManager;
  std::uint32_t m_adapterId = 0;
  const std::uint16_t m_framePort;
  // Number of the next section's name; names still in use are skipped, never opened.
  std::uint32_t m_nextSection = 0;
  std::deque<IssuedPool> m_issued;  // oldest first
};

}  // namespace orvikCamera::implementation
