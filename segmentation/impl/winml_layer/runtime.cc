/*
 * Wraps the Windows Runtime and GPU queries the library needs: apartment setup, a probe for
 * Windows ML, and conversions between device types and DXGI preference numbers. Apartment calls
 * act on the calling thread, so setup and teardown belong on the same one.
 */
#include <stdexcept>
#include <ostream>

#include <winml/machine_learning.h>

#include "segmentation/impl/winml_layer/gpu_devices.h"
#include "segmentation/impl/winml_layer/inference_error.h"

namespace zirpa::winml {

namespace wml = winrt::Microsoft::AI::MachineLearning;

namespace {
// HRESULTs are signed: the cast turns 0x80040154 into -2147221164, the form in which error codes
// are compared.
constexpr int32_t kClassNotRegistered = static_cast<int32_t>(0x80040154u);
}

// Unknown types are refused before the runtime is touched. A thread already initialised with the
// other type fails with an HRESULT, which leaves as InferenceError.
void InitApartment(int32_t type) {
  if (type != 0 && type != 1) throw std::runtime_error("Unknown winrt aparment type");
  try {
    winrt::init_apartment(type == 0 ? winrt::apartment_type::single_threaded : winrt::apartment_type::multi_threaded);
  } catch (const winrt::hresult_error& e) {
    throw InferenceError(winrt::ErrorMessage(e.code()), e.code());
  }
}

// Call once for each successful InitApartment on this thread; an extra call would undo another
// component's initialisation.
void UninitApartment() { winrt::uninit_apartment(); }

// Tries to create a default device and discards it. An HRESULT error means false; other exceptions
// pass through.
bool IsWinMLSupported() {
  try {
    wml::LearningModelDevice device(wml::LearningModelDeviceKind::Default);
    return static_cast<bool>(device);
  } catch (const winrt::hresult_error&) {
    return false;
  }
}

bool IsClassNotRegistered(int32_t code) { return code == kClassNotRegistered; }

// Must stay the inverse of FromGpuPreference: high performance is 2 and minimum power is 1, in
// both directions.
int32_t ToGpuPreference(GPUDeviceInfo::DeviceType type) {
  switch (type) {
    case GPUDeviceInfo::DeviceType::kDefault:
      return 0;
    case GPUDeviceInfo::DeviceType::kHighPerformance:
      return 2;
    case GPUDeviceInfo::DeviceType::kMinimumPower:
      return 1;
  }
  // Reached just for a value outside the enumerators, for instance one cast from an integer.
  throw std::runtime_error("unexpected GPUDeviceInfo::DeviceType enumeration value");
}

GPUDeviceInfo::DeviceType FromGpuPreference(int32_t preference) {
  switch (preference) {
    case 0:
      return GPUDeviceInfo::DeviceType::kDefault;
    case 2:
      return GPUDeviceInfo::DeviceType::kHighPerformance;
    case 1:
      return GPUDeviceInfo::DeviceType::kMinimumPower;
    default:
      throw std::runtime_error("unexpected DXGI_GPU_PREFERENCE enumeration value");
  }
}

std::wostream& operator<<(std::wostream& out, const GPUDeviceInfo& info) {
  // Kept for an unlisted type, so printing does not throw where ToGpuPreference would.
  const wchar_t* type = L"UNKNOWN";
  switch (info.type) {
    case GPUDeviceInfo::DeviceType::kDefault:
      type = L"default";
      break;
    case GPUDeviceInfo::DeviceType::kHighPerformance:
      type = L"high performance";
      break;
    case GPUDeviceInfo::DeviceType::kMinimumPower:
      type = L"minimum power";
      break;
  }
  return out << L"description: " << info.description << L", type: " << type << L", vendor_id: " << info.vendor_id
             << L", device_id: " << info.device_id << L", dedicated_video_memory: " << info.dedicated_video_memory
             << L", dedicated_system_memory: " << info.dedicated_system_memory
             << L", shared_system_memory: " << info.shared_system_memory;
}

bool AnyGPUDeviceAvailable() { return !EnumerateGPUDevices(true).empty(); }

}  // namespace zirpa::winml
