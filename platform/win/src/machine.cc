#include "win/machine.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "../testing/machine_testing.h"
#include "win/error.h"
#include "win/files.h"

namespace {

struct State {
  std::mutex mutex;
  std::optional<std::uint32_t> processors;
  std::optional<winstub::testing::DiskFigures> disk;
};

State& S() {
  static State* state = new State();
  return *state;
}

}  // namespace

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  *info = SYSTEM_INFO{};
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwPageSize = static_cast<DWORD>(::sysconf(_SC_PAGESIZE));
  info->dwAllocationGranularity = 65536;
  std::lock_guard<std::mutex> lock(S().mutex);
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = S().processors ? *S().processors : static_cast<DWORD>(online > 0 ? online : 1);
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER free_to_caller, PULARGE_INTEGER total,
                         PULARGE_INTEGER total_free) {
  std::uint64_t caller = 0, size = 0, free = 0;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (S().disk) {
      caller = S().disk->free_to_caller;
      size = S().disk->total;
      free = caller;
    }
  }
  if (size == 0) {
    const std::string path = directory ? ToFsPath(std::wstring_view(directory)).string() : std::string(".");
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
    caller = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    size = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
    free = static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize;
  }
  if (free_to_caller) free_to_caller->QuadPart = caller;
  if (total) total->QuadPart = size;
  if (total_free) total_free->QuadPart = free;
  return TRUE;
}

namespace winstub::testing {

void SetProcessorCount(std::optional<std::uint32_t> count) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().processors = count;
}

void SetDiskFigures(std::optional<DiskFigures> figures) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().disk = figures;
}

}  // namespace winstub::testing
