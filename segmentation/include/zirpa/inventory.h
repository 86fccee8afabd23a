#pragma once

#include <cstdint>
#include <vector>

#include "zirpa/zirpa_export.h"

namespace zirpa {

// What the library knows of the machine it runs on. No state; system answers are cached per process.
class ZIRPA_EXPORT Inventory {
 public:
  enum class OS : int32_t { kWindows = 0, kMacOS = 1 };
  enum class Arch : int32_t { kX86 = 0, kX64 = 1, kArm64 = 2 };

  Inventory() = default;
  Inventory(const Inventory&) = default;
  Inventory& operator=(const Inventory&);
  Inventory& operator=(Inventory&&);

  OS GetOS() const;
  Arch GetArch() const;
  const char* GetOSName() const;
  // {major, minor, build}; std::runtime_error "Unable to obtain Windows version" when unknown.
  std::vector<int> GetOSVersion() const;
  const char* GetOSVersionString() const;
  uint64_t GetVRAMSizeOfDiscreteGPU() const;
  uint64_t GetVRAMSizeOfIntegratedGPU() const;
  bool IsLowEndMachine() const;
  bool IsPowerfulGPUAvailable() const;
};

// GPU queries over the hardware adapters.
ZIRPA_EXPORT bool IsAnyGPUDeviceAvailable();
ZIRPA_EXPORT bool IsWinMLInferenceSupported();
ZIRPA_EXPORT bool IsPowerfulDiscreteGPUAvailable();
ZIRPA_EXPORT uint64_t MaxGPUMemoryAvailable();
ZIRPA_EXPORT bool IsPowerfulEnoughToRunNNOnly();

}  // namespace zirpa
