#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zirpa::winml {

// One hardware adapter as listed under one GPU preference.
struct GPUDeviceInfo {
  enum class DeviceType : int32_t { kDefault = 0, kHighPerformance = 1, kMinimumPower = 2 };

  DeviceType type = DeviceType::kDefault;
  std::wstring description;
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  uint64_t dedicated_video_memory = 0;
  uint64_t dedicated_system_memory = 0;
  uint64_t shared_system_memory = 0;
  uint32_t adapter_index = 0;
};

// The DXGI preference of a type and back (1 and 2 are swapped between the two numberings).
int32_t ToGpuPreference(GPUDeviceInfo::DeviceType type);
GPUDeviceInfo::DeviceType FromGpuPreference(int32_t preference);

// The description line, without a line end.
std::wostream& operator<<(std::wostream& out, const GPUDeviceInfo& info);

// Hardware adapters in the three preference orders (unspecified, high performance, minimum power);
// software adapters and the basic render driver are skipped. InferenceError on DXGI failures.
std::vector<GPUDeviceInfo> EnumerateGPUDevices(bool firstOnly);
bool AnyGPUDeviceAvailable();

}  // namespace zirpa::winml
