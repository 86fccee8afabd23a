// Test control of the machine facts. Not for product code.
#pragma once

#include <cstdint>
#include <optional>

#include "win/types.h"

namespace winstub::testing {

// GetSystemInfo reports this many processors while set.
void SetProcessorCount(std::optional<std::uint32_t> count);

struct DiskFigures {
  std::uint64_t free_to_caller = 0;
  std::uint64_t total = 0;
};
// GetDiskFreeSpaceExW answers these figures while set.
void SetDiskFigures(std::optional<DiskFigures> figures);

struct SystemVersion {
  DWORD major = 10;
  DWORD minor = 0;
  DWORD build = 19045;
  WORD service_pack_major = 0;
};
// RtlGetVersion and VerifyVersionInfoW report this version while set.
void SetSystemVersion(std::optional<SystemVersion> version);

}  // namespace winstub::testing
