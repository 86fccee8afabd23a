/*
 * Lists the hardware adapters by walking DXGI's enumeration once for each of three GPU
 * preferences. The passes are appended to one vector, so the same adapter can appear up to three
 * times with different types and positions. Failures to create the factory or read a description
 * throw, while a failing enumeration step just ends its pass.
 */
#include "segmentation/impl/winml_layer/gpu_devices.h"

#include <dxgi1_6.h>
#include <winml/machine_learning.h>

#include <cwchar>

#include "segmentation/impl/winml_layer/inference_error.h"

namespace zirpa::winml {

namespace {

void Check(HRESULT hr) {
  if (FAILED(hr)) throw InferenceError(winrt::ErrorMessage(hr), hr);
}

// Releases the COM pointer at the end of the scope, which covers the continue, break and throw
// paths in the loops below.
template <class T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
};

}  // namespace

std::vector<GPUDeviceInfo> EnumerateGPUDevices(bool firstOnly) {
  Released<IDXGIFactory6> factory;
  Check(CreateDXGIFactory(IID_IDXGIFactory6, reinterpret_cast<void**>(&factory.p)));
  std::vector<GPUDeviceInfo> devices;
  for (DXGI_GPU_PREFERENCE preference :
       {DXGI_GPU_PREFERENCE_UNSPECIFIED, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE, DXGI_GPU_PREFERENCE_MINIMUM_POWER}) {
    for (UINT i = 0;; ++i) {
      Released<IDXGIAdapter1> adapter;
      const HRESULT hr =
          factory.p->EnumAdapterByGpuPreference(i, preference, IID_IDXGIAdapter1, reinterpret_cast<void**>(&adapter.p));
      // Any other failure ends the pass too: a position that keeps failing would never reach the end.
      if (hr == DXGI_ERROR_NOT_FOUND || FAILED(hr) || !adapter.p) break;
      DXGI_ADAPTER_DESC1 desc{};
      Check(adapter.p->GetDesc1(&desc));
      if ((desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0 || (desc.VendorId == 0x1414 && desc.DeviceId == 0x8C)) {
        continue;
      }
      GPUDeviceInfo info;
      info.type = FromGpuPreference(preference);
      // The description is a fixed array of 128 characters, so the length search is bounded in
      // case no terminator is found.
      info.description.assign(desc.Description, wcsnlen(desc.Description, 128));
      info.vendor_id = desc.VendorId;
      info.device_id = desc.DeviceId;
      info.dedicated_video_memory = desc.DedicatedVideoMemory;
      info.dedicated_system_memory = desc.DedicatedSystemMemory;
      info.shared_system_memory = desc.SharedSystemMemory;
      // The position counts skipped adapters too. It is only meaningful together with the
      // preference in type, because the GPU device looks the adapter up again by this pair.
      info.adapter_index = i;
      devices.push_back(std::move(info));
      // Ends the current pass only, so firstOnly can still return up to three entries, one for
      // each preference.
      if (firstOnly) break;
    }
  }
  return devices;
}

}  // namespace zirpa::winml
