// The client provider of the shared-texture path: opens the texture of each FrameBuffer message,
// copies it (same size and format) or converts and scales it with the video processor into a
// texture of its own, returns the buffer to the producer, and copies its texture into the samples.
#pragma once

#include <d3d11_1.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "camera_message.h"
#include "dx_manager.h"
#include "sample_provider_base.h"
#include "video_processor.h"

namespace orvikCamera::implementation {

class CommunicationDispatcher;

class GPUSampleProvider : public SampleProviderBase {
 public:
  GPUSampleProvider(UINT32 width, UINT32 height, IMFMediaType* mediaType,
                    std::shared_ptr<CommunicationDispatcher> dispatcher);
  ~GPUSampleProvider() override;

  HRESULT Initialize(IMFDXGIDeviceManager* manager);
  // The landing frame as the landing provider prepared it for the stream's subtype.
  HRESULT UploadLandingPage(const BYTE* frame);
  HRESULT GetSample(winrt::com_ptr<IMFSample>& sample) override;

  // False until a producer frame has been imported; cleared on every producer connection.
  std::atomic<bool> hasFrame{false};

  // Longest wait for a shared texture's keyed mutex: about one frame at 30 frames per second.
  static constexpr DWORD kKeyedMutexTimeoutMs = 33;

  static constexpr const char* kReportFile = "GPUSampleProvider";
  static constexpr const char* kReportClass = "orvikCamera::implementation::GPUSampleProvider::";

  // The producer went away: the textures opened for its buffers are let go.
  void ForgetFrames();

 private:
  // Opens, converts or copies the frame of `m`; the buffer goes back to the producer in any case.
  void ImportFrame(const CameraMessage& m);
  void Release(const CameraMessage& m);
  // Samples are textures of the frame server's device (NV12 and RGB32 streams with a device
  // manager); otherwise system memory filled from the staging or landing texture.
  bool TextureSamples() const;

  // The shared textures opened since the producer connected, by handle value: opening one maps
  // it, which costs more than the frame's copy. A pool has a few buffers. Each entry keeps a
  // handle of its own to the texture, so that a value that was closed and came back for another
  // texture is told apart.
  struct OpenedTexture {
    winrt::com_ptr<ID3D11Texture2D> texture;
    HANDLE own = nullptr;
  };
  static constexpr size_t kMaxOpened = 16;
  std::map<std::uint64_t, OpenedTexture> m_opened;
  void ClearOpened();

  std::shared_ptr<DirectX::DXManager> m_spDXManager;
  std::shared_ptr<CommunicationDispatcher> m_spDispatcher;
  std::shared_ptr<DirectX::VideoProcessor> m_spVideoProcessor;
  winrt::com_ptr<ID3D11Texture2D> m_spStagingTexture;
  winrt::com_ptr<ID3D11Texture2D> m_spRenderTargetTexture;
  winrt::com_ptr<ID3D11Texture2D> m_spLandingTexture;
  winrt::com_ptr<IMFDXGIDeviceManager> m_spDeviceManager;
  HANDLE m_deviceHandle = nullptr;
  DXGI_FORMAT m_format = DXGI_FORMAT_B8G8R8A8_UNORM;
  bool m_stagingCurrent = false;  // the staging texture holds the render target's frame
};

}  // namespace orvikCamera::implementation
