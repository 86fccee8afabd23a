/*
 * Wraps a Direct3D 11 device and its immediate context, and creates, copies and fills textures.
 * One of the two initialisers must succeed before CopyTexture or UploadTexture, which use the
 * stored context and return kInvalidState without it. The texture creators work on the device
 * passed in, not on the stored one. Results are reported as HRESULTs.
 */
#include "dx_manager.h"

#include <cstring>

namespace orvikCamera::implementation::DirectX {
namespace {

constexpr HRESULT kInvalidState = static_cast<HRESULT>(0x8007139F);  // ERROR_INVALID_STATE

// Highest first, because D3D11CreateDevice tries the levels in this order and takes the first that
// works.
constexpr D3D_FEATURE_LEVEL kFeatureLevels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0,
                                                D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                                D3D_FEATURE_LEVEL_9_1};

}  // namespace

// Both pointers are emptied first, since put() expects an empty com_ptr; a failed call therefore
// also loses the previous device.
HRESULT DXManager::CreateDevice(IDXGIAdapter* adapter) {
  context = nullptr;
  device = nullptr;
  D3D_FEATURE_LEVEL level{};
  // With an explicit adapter the driver type must be UNKNOWN; Direct3D rejects the call with
  // HARDWARE.
  const HRESULT hr =
      D3D11CreateDevice(adapter, adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE, nullptr, 0,
                        kFeatureLevels, static_cast<UINT>(std::size(kFeatureLevels)), D3D11_SDK_VERSION, device.put(),
                        &level, context.put());
  if (SUCCEEDED(hr)) {
    // Makes Direct3D take its own lock around context calls, for use from several threads.
    if (auto multithread = device.try_as<ID3D10Multithread>()) multithread->SetMultithreadProtected(TRUE);
  }
  return hr;
}

HRESULT DXManager::Initialize() { return CreateDevice(nullptr); }

// An id of 0, or one that no adapter has, leaves chosen empty and so selects the default adapter.
// With two identical cards the first one listed wins, as both have the same DeviceId.
HRESULT DXManager::InitializeOnAdapter(std::uint32_t adapterId) {
  winrt::com_ptr<IDXGIAdapter1> chosen;
  if (adapterId != 0) {
    winrt::com_ptr<IDXGIFactory1> factory;
    const HRESULT hr = CreateDXGIFactory1(IID_PPV_ARGS(factory.put()));
    if (FAILED(hr)) return hr;
    for (UINT i = 0;; ++i) {
      winrt::com_ptr<IDXGIAdapter1> adapter;
      const HRESULT enumerated = factory->EnumAdapters1(i, adapter.put());
      // "Not found" ends the list; any other failure ends the search as well (the default
      // adapter is taken).
      if (FAILED(enumerated)) break;
      DXGI_ADAPTER_DESC1 desc{};
      if (SUCCEEDED(adapter->GetDesc1(&desc)) && desc.DeviceId == adapterId) {
        chosen = adapter;
        break;
      }
    }
  }
  return CreateDevice(chosen.get());
}

HRESULT DXManager::CreateTexture(UINT width, UINT height, UINT cpuAccessFlags, DXGI_FORMAT format, UINT bindFlags,
                                 D3D11_USAGE usage, ID3D11Device* onDevice, ID3D11Texture2D** texture) {
  if (!onDevice) return kInvalidState;
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc = {1, 0};
  desc.Usage = usage;
  desc.BindFlags = bindFlags;
  desc.CPUAccessFlags = cpuAccessFlags;
  desc.MiscFlags = 0;
  return onDevice->CreateTexture2D(&desc, nullptr, texture);
}

HRESULT DXManager::CreateSharedTexture(UINT width, UINT height, DXGI_FORMAT format, ID3D11Device* onDevice,
                                       ID3D11Texture2D** texture) {
  if (!onDevice) return kInvalidState;
  if (format != DXGI_FORMAT_B8G8R8A8_UNORM && format != DXGI_FORMAT_NV12) return E_INVALIDARG;
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
  desc.CPUAccessFlags = 0;
  // The NT handle flag is valid only together with a sharing flag. The keyed mutex is what
  // CopyTexture acquires when useKeyedMutex is set.
  desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED_NTHANDLE | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
  return onDevice->CreateTexture2D(&desc, nullptr, texture);
}

// CopyResource returns no error, so S_OK means the copy was issued. Both textures need the same
// size and compatible formats, and must belong to this context's device.
HRESULT DXManager::CopyTexture(ID3D11Texture2D* source, ID3D11Texture2D* destination, bool useKeyedMutex,
                               DWORD timeoutMs) {
  if (!context) return kInvalidState;
  if (!source || !destination) return E_INVALIDARG;
  if (!useKeyedMutex) {
    context->CopyResource(destination, source);
    return S_OK;
  }
  winrt::com_ptr<IDXGIKeyedMutex> mutex;
  if (FAILED(source->QueryInterface(IID_PPV_ARGS(mutex.put())))) return E_FAIL;
  // WAIT_TIMEOUT (0x102) comes back as a success code, so FAILED alone would miss it; the check
  // below compares with S_OK. The mutex is acquired and released with key 0, so the next user must
  // ask for key 0 too.
  const HRESULT acquired = mutex->AcquireSync(0, timeoutMs);
  // A producer that keeps the texture longer than the wait leaves it uncopied.
  if (acquired != S_OK) return FAILED(acquired) ? acquired : HRESULT_FROM_WIN32(WAIT_TIMEOUT);
  context->CopyResource(destination, source);
  mutex->ReleaseSync(0);
  return S_OK;
}

HRESULT DXManager::UploadTexture(const BYTE* pixels, UINT sourcePitch, ID3D11Texture2D* texture) {
  if (!pixels || !texture) return E_FAIL;
  if (!context) return kInvalidState;
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  // WRITE_DISCARD is allowed for dynamic textures and not for staging ones, and a default texture
  // cannot be mapped this way.
  D3D11_MAP mapType;
  if (desc.Usage == D3D11_USAGE_DYNAMIC) {
    mapType = D3D11_MAP_WRITE_DISCARD;
  } else if (desc.Usage == D3D11_USAGE_STAGING) {
    mapType = D3D11_MAP_WRITE;
  } else {
    return E_FAIL;
  }
  D3D11_MAPPED_SUBRESOURCE mapped{};
  const HRESULT hr = context->Map(texture, 0, mapType, 0, &mapped);
  if (FAILED(hr)) return hr;
  auto* destination = static_cast<BYTE*>(mapped.pData);
  // For 640x480, BGRA gives 480 rows of 2560 bytes and NV12 gives 480 + 240 = 720 rows of 640
  // bytes.
  UINT rows = 0;
  UINT rowBytes = 0;
  if (desc.Format == DXGI_FORMAT_R8G8B8A8_UNORM || desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM) {
    rows = desc.Height;
    rowBytes = desc.Width * 4;
  } else if (desc.Format == DXGI_FORMAT_NV12) {
    // Luma rows, then the interleaved chroma rows right after them in both buffers.
    rows = desc.Height + desc.Height / 2;
    rowBytes = desc.Width;
  } else {
    context->Unmap(texture, 0);
    return E_FAIL;
  }
  // Copied row by row because the driver's RowPitch may be wider than the row. The caller's buffer
  // must hold all rows at sourcePitch, chroma included; the casts keep large offsets from wrapping
  // at 32 bits.
  for (UINT row = 0; row < rows; ++row)
    std::memcpy(destination + static_cast<std::size_t>(row) * mapped.RowPitch,
                pixels + static_cast<std::size_t>(row) * sourcePitch, rowBytes);
  context->Unmap(texture, 0);
  return S_OK;
}

void DXManager::Release() {
  context = nullptr;
  device = nullptr;
}

}  // namespace orvikCamera::implementation::DirectX
