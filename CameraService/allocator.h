// The camera service's frame-buffer allocator: the endpoint on the allocation channel that builds
// pools of shared textures or memory sections and duplicates their handles into the application
// and the camera process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

  // `installationDirectory`: the application's folder (InstallationDirectory()). Tests may bind
  // another endpoint.
  static std::shared_ptr<Allocator> Create(std::string installationDirectory, std::string endpoint = kEndpoint);
  ~Allocator();

  void OnMessage(const CameraMessage& message) override;
  void OnConnected() override;
  void OnDisconnected() override;

  // Bytes of one memory section: 4 per pixel for BGRA, the exact NV12 size (odd sizes rounded up to
  // whole chroma pairs) for NV12.
  static std::uint64_t SectionBytes(std::uint32_t width, std::uint32_t height, bool nv12);

 private:
  Allocator(std::string installationDirectory, std::string endpoint);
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

  bool AllocateGpuPool(const CameraMessage& request);
  bool AllocateCpuPool(const CameraMessage& request);
  // Whether the count and size are within bounds (reported when not).
  bool CheckPoolRequest(const CameraMessage& request);
  // Opens both processes for duplication after checking who they are; false on failure (reported),
  // with whatever was opened left to `processes` to close.
  bool OpenProcesses(const CameraMessage& request, PoolProcesses* processes);
  // Duplicates the service's own `buffer` handle into both processes, closes it and sends the
  // buffer's FrameBuffer reply; false on failure (reported).
  bool ShareBuffer(HANDLE buffer, const PoolProcesses& processes);
  void Fail(const std::string& text);

  const std::string m_installationDirectory;
  std::shared_ptr<DirectX::DXManager> m_spDXManager;
  std::uint32_t m_adapterId = 0;
};

}  // namespace orvikCamera::implementation
