/*
 * Turns adapter lists, the kernel release and tensor shapes into simple answers, and starts and
 * ends a thread's WinRT apartment. Inventory passes its questions about powerful GPUs and discrete
 * memory to free functions that list the adapters anew, while the system version is read once and
 * kept. When listing adapters fails, these functions log the InferenceError and answer false or 0;
 * the apartment functions log it and rethrow.
 */
#include "segmentation/impl/winml.h"

#include <sys/utsname.h>

#include <cstdio>
#include <stdexcept>

#include "segmentation/impl/winml_errors.h"
#include "segmentation/impl/winml_layer/gpu_devices.h"

namespace zirpa {

namespace {
constexpr const char* kSource = "segmentation/impl/winml";
}

// The second dimension is tested first, so a shape that fits both forms counts as NCHW. For
// example, {1, 3, 144, 256} gives NCHW with width 256, height 144 and 3 channels, while {1, 144,
// 256, 3} fails the first test and gives NHWC with the same sizes.
TensorLayout TensorLayoutFromShape(const std::vector<int64_t>& shape) {
  TensorLayout t;
  if (shape.size() != 4) return t;
  if (shape[1] <= 4) {
    t = {TensorLayout::kNCHW, static_cast<int32_t>(shape[3]), static_cast<int32_t>(shape[2]),
         static_cast<int32_t>(shape[1])};
  } else if (shape[3] <= 4) {
    t = {TensorLayout::kNHWC, static_cast<int32_t>(shape[2]), static_cast<int32_t>(shape[1]),
         static_cast<int32_t>(shape[3])};
  }
  return t;
}

void WinRTInitApartment(zirpa_winrt_apartment_type type) {
  if (type != ZIRPA_WINRT_APARTMENT_SINGLE_THREADED && type != ZIRPA_WINRT_APARTMENT_MULTI_THREADED) {
    throw std::runtime_error("Unknown winrt apartment type");
  }
  try {
    winml::InitApartment(static_cast<int32_t>(type));
  } catch (const winml::InferenceError& e) {
    LogInferenceError(e, kSource, __LINE__, "zirpa::WinRTInitApartment", false);
    throw;
  }
}

void WinRTUninitApartment() {
  try {
    winml::UninitApartment();
  } catch (const winml::InferenceError& e) {
    LogInferenceError(e, kSource, __LINE__, "zirpa::WinRTUninitApartment", false);
    throw;
  }
}

WinRTApartment::WinRTApartment(zirpa_winrt_apartment_type type) { WinRTInitApartment(type); }

WinRTApartment::~WinRTApartment() {
  // Destructors are noexcept by default, so an exception leaving here would end the program. An
  // InferenceError has already been logged by then.
  try {
    WinRTUninitApartment();
  } catch (...) {
  }
}

bool IsAnyGPUDeviceAvailable() { return winml::AnyGPUDeviceAvailable(); }

bool IsWinMLInferenceSupported() {
  // The activation factory is cached after the first success; a device is tried every time.
  return winml::IsWinMLSupported();
}

bool IsPowerfulDiscreteGPUAvailable() {
  if (!IsWinMLInferenceSupported()) return false;
  try {
    // An adapter can be listed once under each preference; the repeats do no harm because the
    // first match decides.
    for (const auto& d : winml::EnumerateGPUDevices(false)) {
      if (d.description.find(L"Intel HD Graphics") != std::wstring::npos) continue;
      if (d.description.find(L"AMD Accelerated Processing Unit") != std::wstring::npos) continue;
      if (d.vendor_id != 0x10DE && d.vendor_id != 0x1002) continue;
      // The bound lets 8,000,000,000 bytes pass, so an adapter with 8 GiB (8,589,934,592)
      // qualifies and one with 6 GiB does not.
      if (d.dedicated_video_memory > 7999999999ull) return true;
    }
  } catch (const winml::InferenceError& e) {
    LogInferenceError(e, kSource, __LINE__, "zirpa::IsPowerfulDiscreteGPUAvailable", false);
  }
  return false;
}

uint64_t MaxGPUMemoryAvailable() {
  try {
    uint64_t best = 0;
    for (const auto& d : winml::EnumerateGPUDevices(false)) best = std::max<uint64_t>(best, d.dedicated_video_memory);
    return best;
  } catch (const winml::InferenceError& e) {
    LogInferenceError(e, kSource, __LINE__, "zirpa::MaxGPUMemoryAvailable", false);
    return 0;
  }
}

bool IsPowerfulEnoughToRunNNOnly() { return Inventory().IsPowerfulGPUAvailable(); }

namespace {

// The system's version: the kernel release's first three numbers on this platform.
const std::vector<int>& CachedOSVersion() {
  // If the lambda throws, the static stays uninitialized and the next call tries again.
  static const std::vector<int> version = [] {
    utsname u{};
    int major = 0, minor = 0, build = 0;
    // Two parsed numbers are enough and the third then stays 0: release 6.1 gives {6, 1, 0}, and
    // 5.15.0-91 gives {5, 15, 0}.
    if (uname(&u) != 0 || std::sscanf(u.release, "%d.%d.%d", &major, &minor, &build) < 2) {
      throw std::runtime_error("Unable to obtain Windows version");
    }
    return std::vector<int>{major, minor, build};
  }();
  return version;
}

}  // namespace

Inventory& Inventory::operator=(const Inventory&) { return *this; }
Inventory& Inventory::operator=(Inventory&&) { return *this; }
Inventory::OS Inventory::GetOS() const { return OS::kWindows; }
Inventory::Arch Inventory::GetArch() const { return Arch::kX64; }
const char* Inventory::GetOSName() const { return "Windows"; }
std::vector<int> Inventory::GetOSVersion() const { return CachedOSVersion(); }
const char* Inventory::GetOSVersionString() const {
  // Static storage keeps the returned pointer valid after the call.
  static const std::string text = [] {
    const auto& v = CachedOSVersion();
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
  }();
  return text.c_str();
}
uint64_t Inventory::GetVRAMSizeOfDiscreteGPU() const { return MaxGPUMemoryAvailable(); }
uint64_t Inventory::GetVRAMSizeOfIntegratedGPU() const { return 0; }
bool Inventory::IsLowEndMachine() const { return false; }
bool Inventory::IsPowerfulGPUAvailable() const { return IsPowerfulDiscreteGPUAvailable(); }

}  // namespace zirpa
