// Test control of the Direct3D 11 stand-in: injected failures and what the devices did.
#pragma once

#include <d3d11.h>

#include <cstdint>

namespace orvik::dx::testing {

// D3D11CreateDevice fails with `result` while it is a failure.
void SetCreateDeviceResult(HRESULT result);
// ID3D11Device::CreateTexture2D fails with `result` for the calls after the first `successes` ones
// (while it is a failure).
void SetCreateTextureResult(HRESULT result, int successes = 0);
// CheckVideoProcessorFormat answers `flags` for `format` (the default: input and output for
// 28, 87 and 103) or fails with `result`.
void SetVideoProcessorFormatSupport(DXGI_FORMAT format, UINT flags, HRESULT result = S_OK);
// Every device of this process alive now is lost with `reason` (a driver reset or a removed GPU):
// its GetDeviceRemovedReason, swap chains' Present and Direct2D drawing answer it from now on.
// Devices made later work.
void RemoveDevices(HRESULT reason = DXGI_ERROR_DEVICE_REMOVED);
// Back to the defaults above.
void ResetD3D11();

struct D3D11Counters {
  std::uint64_t copies = 0;         // CopyResource calls that copied
  std::uint64_t blits = 0;          // VideoProcessorBlt calls that converted
  std::uint64_t shared_opens = 0;   // OpenSharedResource1 successes
  std::int64_t live_textures = 0;   // textures of this process not yet released
  std::uint64_t devices = 0;        // devices made
};
D3D11Counters GetD3D11Counters();

}  // namespace orvik::dx::testing
