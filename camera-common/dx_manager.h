// The Direct3D 11 utility of the media source and the camera service: a device on the default or
// a chosen adapter, and the texture operations of the frame path.
#pragma once

#include <d3d11_1.h>

#include <cstdint>

#include "winrt/base.h"

namespace orvikCamera::implementation::DirectX {

class DXManager {
 public:
  DXManager() = default;
  ~DXManager() { Release(); }
  DXManager(const DXManager&) = delete;
  DXManager& operator=(const DXManager&) = delete;

  // A device on the default hardware adapter, with multithread protection.
  HRESULT Initialize();
  // A device on the adapter whose PCI device id is `adapterId`; the default adapter when the id is
  // 0 or no adapter carries it.
  HRESULT InitializeOnAdapter(std::uint32_t adapterId);

  HRESULT CreateTexture(UINT width, UINT height, UINT cpuAccessFlags, DXGI_FORMAT format, UINT bindFlags,
                        D3D11_USAGE usage, ID3D11Device* device, ID3D11Texture2D** texture);
  // Default usage, shader-resource and render-target binding, shared through an NT handle with a
  // keyed mutex; BGRA or NV12 only.
  HRESULT CreateSharedTexture(UINT width, UINT height, DXGI_FORMAT format, ID3D11Device* device,
                              ID3D11Texture2D** texture);
  // With the keyed mutex: acquire key 0 (waiting at most `timeoutMs`; HRESULT_FROM_WIN32(WAIT_TIMEOUT)
  // after that, nothing copied), copy, release key 0.
  HRESULT CopyTexture(ID3D11Texture2D* source, ID3D11Texture2D* destination, bool useKeyedMutex,
                      DWORD timeoutMs = INFINITE);
  // Copies CPU pixels into a dynamic or staging texture.
  HRESULT UploadTexture(const BYTE* pixels, UINT sourcePitch, ID3D11Texture2D* texture);
  void Release();

  winrt::com_ptr<ID3D11Device> device;
  winrt::com_ptr<ID3D11DeviceContext> context;

 private:
  HRESULT CreateDevice(IDXGIAdapter* adapter);
};

}  // namespace orvikCamera::implementation::DirectX
