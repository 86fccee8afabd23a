/*
 * Answers questions about processors, disk space and the Windows version, from the host or from
 * fixed values unless an override is set. The overrides live in one State behind a mutex, and the
 * setters in winstub::testing replace them. RtlGetVersion and VerifyVersionInfoW both take the
 * version from RunningVersion, so they agree with each other. VerSetConditionMask packs comparison
 * operators into the mask that VerifyVersionInfoW later unpacks through ConditionOf.
 */
#include "win/machine.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <string>

#include "../testing/machine_testing.h"
#include "win/error.h"
#include "win/files.h"

namespace {

// An empty optional means no override: processors and disk then come from the host, the version
// from a default-constructed SystemVersion.
struct State {
  std::mutex mutex;
  std::optional<std::uint32_t> processors;
  std::optional<winstub::testing::DiskFigures> disk;
  std::optional<winstub::testing::SystemVersion> version;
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
  // sysconf gives -1 when it can't tell, and one processor is reported then.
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
      // The override has a single free figure, which serves for both the caller's share and the
      // whole disk.
      free = caller;
    }
  }
  // A size of 0 stands for "no override", so figures set with a total of 0 also lead to the host's
  // disk.
  if (size == 0) {
    // A null directory means the current one.
    const std::string path = directory ? ToFsPath(std::wstring_view(directory)).string() : std::string(".");
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
    // Block counts are in units of f_frsize: 1000 blocks of 4096 bytes make 4,096,000. The cast
    // comes first so that the product is computed in 64 bits. f_bavail leaves out blocks reserved
    // for the superuser, f_bfree includes them.
    caller = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    size = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
    free = static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize;
  }
  // Each result is optional; a null pointer skips it.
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

namespace {

constexpr LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000DL);

winstub::testing::SystemVersion RunningVersion() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().version.value_or(winstub::testing::SystemVersion{});
}

// Bit position of a VER_* field's three condition bits in a condition mask.
int ConditionShift(DWORD type) {
  // The type must be exactly one bit. VER_MAJORVERSION (2) is bit 1 and gives 3, VER_BUILDNUMBER
  // (4) is bit 2 and gives 6; a combination of bits gives -1.
  for (int i = 0; i < 8; ++i) {
    if (type == (1u << i)) return i * 3;
  }
  return -1;
}

BYTE ConditionOf(DWORDLONG mask, DWORD type) {
  const int shift = ConditionShift(type);
  // 0 means that no condition was set for the field, and Holds answers false to it.
  return shift < 0 ? 0 : static_cast<BYTE>((mask >> shift) & 7);
}

// The order is the sign of the running value against the wanted one: 1 if the running one is
// newer, 0 if equal, -1 if older.
bool Holds(BYTE condition, int order) {
  switch (condition) {
    case VER_EQUAL: return order == 0;
    case VER_GREATER: return order > 0;
    case VER_GREATER_EQUAL: return order >= 0;
    case VER_LESS: return order < 0;
    case VER_LESS_EQUAL: return order <= 0;
    default: return false;
  }
}

}  // namespace

LONG RtlGetVersion(PRTL_OSVERSIONINFOW version) {
  // The caller must fill in the size first, since it tells which of the two structures the pointer
  // refers to.
  if (!version || (version->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                   version->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)))
    return kStatusInvalidParameter;
  const winstub::testing::SystemVersion running = RunningVersion();
  version->dwMajorVersion = running.major;
  version->dwMinorVersion = running.minor;
  version->dwBuildNumber = running.build;
  version->dwPlatformId = VER_PLATFORM_WIN32_NT;
  version->szCSDVersion[0] = L'\0';
  if (version->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
    // The larger structure begins with the fields of the smaller one, so the cast just reaches the
    // additional ones. It is valid only because the size has been checked.
    auto* extended = reinterpret_cast<OSVERSIONINFOEXW*>(version);
    extended->wServicePackMajor = running.service_pack_major;
    extended->wServicePackMinor = 0;
    extended->wSuiteMask = 0;
    extended->wProductType = VER_NT_WORKSTATION;
    extended->wReserved = 0;
  }
  return 0;
}

ULONGLONG VerSetConditionMask(ULONGLONG condition_mask, DWORD type_mask, BYTE condition) {
  for (int i = 0; i < 8; ++i) {
    if (type_mask & (1u << i)) {
      const int shift = i * 3;
      // The old three bits are cleared first, so a second call for a field replaces its condition
      // instead of mixing with it. VER_MAJORVERSION with VER_GREATER_EQUAL (3) on an empty mask
      // gives 3 << 3 = 24.
      condition_mask = (condition_mask & ~(ULONGLONG{7} << shift)) | (ULONGLONG{condition & 7u} << shift);
    }
  }
  return condition_mask;
}

BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD type_mask, DWORDLONG condition_mask) {
  constexpr DWORD kKnown = VER_MINORVERSION | VER_MAJORVERSION | VER_BUILDNUMBER | VER_PLATFORMID |
                           VER_SERVICEPACKMINOR | VER_SERVICEPACKMAJOR;
  // Fields outside kKnown, such as the product type, are refused as bad arguments rather than
  // ignored.
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW) || type_mask == 0 || (type_mask & ~kKnown)) {
    SetLastError(ERROR_BAD_ARGUMENTS);
    return FALSE;
  }
  const winstub::testing::SystemVersion running = RunningVersion();
  bool match = true;
  // Major, minor and service pack form one number, compared under the most significant field's condition.
  const std::array<std::pair<DWORD, std::pair<DWORD, DWORD>>, 4> parts{{
      {VER_MAJORVERSION, {running.major, info->dwMajorVersion}},
      {VER_MINORVERSION, {running.minor, info->dwMinorVersion}},
      {VER_SERVICEPACKMAJOR, {running.service_pack_major, info->wServicePackMajor}},
      {VER_SERVICEPACKMINOR, {0, info->wServicePackMinor}},
  }};
  BYTE condition = 0;
  int order = 0;
  // The rows run from most to least significant. The first requested field that has a condition
  // supplies it, and the first difference fixes the order. Running 10.0 against a wanted 6.1 under
  // VER_GREATER_EQUAL gives order 1 from 10 > 6; the smaller minor number no longer counts, and
  // the test holds.
  for (const auto& [type, values] : parts) {
    if (!(type_mask & type)) continue;
    if (condition == 0) condition = ConditionOf(condition_mask, type);
    if (order == 0 && values.first != values.second) order = values.first > values.second ? 1 : -1;
  }
  // The condition stays 0 when none of these fields is requested, so that a build number or
  // platform can be tested alone.
  if (condition != 0) match = Holds(condition, order);
  // The build number is not part of the combined number: it has its own condition, and both tests
  // must hold.
  if (match && (type_mask & VER_BUILDNUMBER)) {
    const DWORD have = running.build;
    const DWORD want = info->dwBuildNumber;
    match = Holds(ConditionOf(condition_mask, VER_BUILDNUMBER), have == want ? 0 : have > want ? 1 : -1);
  }
  // Platform ids have no order: the expected one gives 0, another one 1.
  if (match && (type_mask & VER_PLATFORMID))
    match = Holds(ConditionOf(condition_mask, VER_PLATFORMID), info->dwPlatformId == VER_PLATFORM_WIN32_NT ? 0 : 1);
  if (!match) {
    // This error lets the caller tell a version that doesn't match from a malformed request.
    SetLastError(ERROR_OLD_WIN_VERSION);
    return FALSE;
  }
  return TRUE;
}

namespace winstub::testing {

void SetSystemVersion(std::optional<SystemVersion> version) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().version = version;
}

}  // namespace winstub::testing
