/*
 * Fills a MEMORYSTATUSEX from Linux's /proc files, or from figures a test has set.
 * GlobalMemoryStatusEx takes the physical and page file figures from the override if there is one
 * and from ReadMeminfo otherwise. The address space used comes from UsedVirtual in both cases, and
 * the load percentage is computed from the figures chosen.
 */
#include "win/memory_status.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "../testing/ui_test_control.h"

namespace {

// Guards g_override.
std::mutex g_mutex;
std::optional<orvik::win::testing::MemoryFigures> g_override;

// Values of /proc/meminfo in bytes (the file gives kB).
bool ReadMeminfo(orvik::win::testing::MemoryFigures* out) {
  std::ifstream in("/proc/meminfo");
  if (!in) return false;
  std::uint64_t total = 0, avail = 0, swap_total = 0, swap_free = 0;
  bool have_total = false, have_avail = false;
  std::string key;
  std::uint64_t kb = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    // Lines without a number as their second word are skipped.
    if (!(ls >> key >> kb)) continue;
    // The comma joins both assignments into the one statement that the if governs.
    if (key == "MemTotal:") total = kb * 1024, have_total = true;
    else if (key == "MemAvailable:") avail = kb * 1024, have_avail = true;
    else if (key == "SwapTotal:") swap_total = kb * 1024;
    else if (key == "SwapFree:") swap_free = kb * 1024;
  }
  // Missing swap lines merely count as no swap, but without these two figures there is no answer.
  if (!have_total || !have_avail) return false;
  out->total_phys = total;
  out->avail_phys = avail;
  // Windows counts physical memory in the page file limit, so 8 GB of memory and 2 GB of swap give
  // 10 GB.
  out->total_page_file = total + swap_total;
  out->avail_page_file = avail + swap_free;
  return true;
}

// Bytes of address space the process uses (VmSize of /proc/self/status).
std::uint64_t UsedVirtual() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmSize:", 0) == 0) {
      std::istringstream ls(line.substr(7));
      std::uint64_t kb = 0;
      ls >> kb;
      return kb * 1024;
    }
  }
  // With 0, the whole address space is reported as available.
  return 0;
}

}  // namespace

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer) {
  // The caller must set dwLength before the call.
  if (!lpBuffer || lpBuffer->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  orvik::win::testing::MemoryFigures f{};
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_override) {
      f = *g_override;
    } else if (!ReadMeminfo(&f)) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
  }
  // The user address space of a 64-bit Windows process: 128 TB.
  const std::uint64_t kTotalVirtual = 0x7FFFFFFE0000ull;
  lpBuffer->ullTotalPhys = f.total_phys;
  lpBuffer->ullAvailPhys = f.avail_phys;
  lpBuffer->ullTotalPageFile = f.total_page_file;
  lpBuffer->ullAvailPageFile = f.avail_page_file;
  lpBuffer->ullTotalVirtual = kTotalVirtual;
  std::uint64_t used = UsedVirtual();
  // Both values are unsigned, so a larger use would wrap around to a huge figure.
  lpBuffer->ullAvailVirtual = used < kTotalVirtual ? kTotalVirtual - used : 0;
  lpBuffer->ullAvailExtendedVirtual = 0;
  // With 16 GB in total and 4 GB available the load is 12 * 100 / 16 = 75. The minimum keeps the
  // subtraction from wrapping when more is available than the total, and a total of 0 is not
  // divided by.
  lpBuffer->dwMemoryLoad =
      f.total_phys ? static_cast<DWORD>(((f.total_phys - std::min(f.avail_phys, f.total_phys)) * 100) / f.total_phys) : 0;
  return TRUE;
}

namespace orvik::win::testing {

void SetMemoryFigures(std::optional<MemoryFigures> figures) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_override = figures;
}

}  // namespace orvik::win::testing
