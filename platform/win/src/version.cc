/*
 * Gives binaries a version record and reads such records back through the Windows version calls. A
 * record is found by scanning the file's bytes for a marker, not by parsing an executable format.
 * The usual order is to ask for the size, fetch the record into a buffer, then query that buffer
 * for the fixed information. The two file calls each scan the file again and share no state.
 */
#include <cstdlib>
#include "win/version.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "../testing/module_testing.h"
#include "win/error.h"
#include "win/files.h"

#ifndef ORVIK_VERSION_MAJOR
// Only the major number is tested, so a build that defines it must define the other three as well.
#define ORVIK_VERSION_MAJOR 0
#define ORVIK_VERSION_MINOR 0
#define ORVIK_VERSION_PATCH 0
#define ORVIK_VERSION_TWEAK 0
#endif

namespace {

constexpr std::size_t kMagicSize = 16;

// A version resource record: a marker, then the fixed file information.
struct VersionRecord {
  // The marker comes first, so the address of a match is also the start of the record.
  unsigned char magic[kMagicSize];
  VS_FIXEDFILEINFO info;
};

// The marker, stored scrambled so that the search key itself never appears in a binary.
constexpr unsigned char kScramble = 0x5A;
constexpr unsigned char kScrambledMagic[kMagicSize] = {
    'O' ^ kScramble, 'R' ^ kScramble, 'V' ^ kScramble, 'I' ^ kScramble,
    'K' ^ kScramble, '_' ^ kScramble, 'V' ^ kScramble, 'S' ^ kScramble,
    '_' ^ kScramble, 'V' ^ kScramble, 'E' ^ kScramble, 'R' ^ kScramble,
    'S' ^ kScramble, 'I' ^ kScramble, 'O' ^ kScramble, 'N' ^ kScramble};

// Applying the same XOR a second time restores the marker, which is therefore assembled at run
// time.
std::string Magic() {
  std::string magic(kMagicSize, '\0');
  for (std::size_t i = 0; i < kMagicSize; ++i)
    magic[i] = static_cast<char>(kScrambledMagic[i] ^ kScramble);
  return magic;
}

// Two 16-bit parts share each DWORD: 2.5 gives 0x00020005. A minor or tweak number above 65535
// would spill into the upper half.
constexpr DWORD kFileVersionMS = (ORVIK_VERSION_MAJOR << 16) | ORVIK_VERSION_MINOR;
constexpr DWORD kFileVersionLS = (ORVIK_VERSION_PATCH << 16) | ORVIK_VERSION_TWEAK;

// File and product version get the same numbers, and fields not set here stay zero. The constants
// match those in orvik_version_resource, so keep the two in step.
VS_FIXEDFILEINFO FixedInfo(DWORD ms, DWORD ls) {
  VS_FIXEDFILEINFO info{};
  info.dwSignature = VS_FFI_SIGNATURE;
  info.dwStrucVersion = VS_FFI_STRUCVERSION;
  info.dwFileVersionMS = ms;
  info.dwFileVersionLS = ls;
  info.dwProductVersionMS = ms;
  info.dwProductVersionLS = ls;
  info.dwFileFlagsMask = 0x3F;
  info.dwFileOS = VOS_NT_WINDOWS32;
  info.dwFileType = VFT_APP;
  return info;
}

}  // namespace

// The version resource of every binary that links these functions, with the build's version.
extern "C" __attribute__((used)) const VersionRecord orvik_version_resource = {
    {'O', 'R', 'V', 'I', 'K', '_', 'V', 'S', '_', 'V', 'E', 'R', 'S', 'I', 'O', 'N'},
    {VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION, kFileVersionMS, kFileVersionLS, kFileVersionMS,
     kFileVersionLS, 0x3F, 0, VOS_NT_WINDOWS32, VFT_APP, 0, 0, 0}};

namespace {

// Reads the record of a file; false with the last error set when there is none.
bool ReadRecord(LPCWSTR file_name, VersionRecord* record) {
  if (!file_name || !*file_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string path = ToFsPath(std::wstring_view(file_name)).string();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A bare system file name ("Kernel32.dll") is looked up in the system folder, as on Windows.
  const char* system_folder = std::getenv("ORVIK_SYSTEM_FOLDER");
  // The path as given is tried first; the system folder is a fallback for names without a slash.
  if (fd < 0 && path.find('/') == std::string::npos && system_folder && *system_folder) {
    path = std::string(system_folder) + "/" + path;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  struct stat st;
  bool found = false;
  // Opening a directory read-only can succeed, hence the regular-file test. The size test also
  // rules out an empty file, which mmap refuses to map.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::size_t>(st.st_size) >= sizeof(VersionRecord)) {
    std::size_t size = static_cast<std::size_t>(st.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data != MAP_FAILED) {
      const std::string magic = Magic();
      const char* begin = static_cast<const char*>(data);
      const char* at = begin;
      std::size_t left = size;
      // The marker bytes may also occur where no record follows, so a hit counts only if the
      // signature matches too. Otherwise the search resumes one byte after the start of that hit.
      while (const void* hit = ::memmem(at, left, magic.data(), magic.size())) {
        const char* p = static_cast<const char*>(hit);
        // Any later hit would be even closer to the end, so the search can stop. A record takes 68
        // bytes: in a 100-byte file, a marker at offset 40 leaves just 60.
        if (static_cast<std::size_t>(begin + size - p) < sizeof(VersionRecord)) break;
        // A hit can lie at any alignment, so the record is copied out, not accessed in place. This
        // also overwrites the output for a rejected hit, so its content means something only when
        // the function returns true.
        std::memcpy(record, p, sizeof(VersionRecord));
        if (record->info.dwSignature == VS_FFI_SIGNATURE) {
          found = true;
          break;
        }
        at = p + 1;
        left = static_cast<std::size_t>(begin + size - at);
      }
      ::munmap(data, size);
    }
  }
  ::close(fd);
  // A file that opens but yields no record ends here, whatever the cause; one that cannot be
  // opened has already reported ERROR_FILE_NOT_FOUND.
  if (!found) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return found;
}

}  // namespace

// The size is the same for every file that has a record; the scan serves to return 0 for those
// without one.
DWORD GetFileVersionInfoSizeW(LPCWSTR file_name, LPDWORD handle) {
  if (handle) *handle = 0;
  VersionRecord record;
  if (!ReadRecord(file_name, &record)) return 0;
  return sizeof(VersionRecord);
}

BOOL GetFileVersionInfoW(LPCWSTR file_name, DWORD /*handle*/, DWORD length, LPVOID data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Reading into a local first leaves the caller's buffer untouched on failure.
  VersionRecord record;
  if (!ReadRecord(file_name, &record)) return FALSE;
  // As on Windows, a short buffer gets the part that fits.
  std::memcpy(data, &record, std::min<std::size_t>(length, sizeof(record)));
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* buffer, PUINT length) {
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  if (!block || !sub_block || !buffer || !length) return FALSE;
  // Only the root block is answered; string tables and other sub-blocks return FALSE.
  if (std::wcscmp(sub_block, L"\\") != 0) return FALSE;
  // The result points into the caller's block, not to a copy, so it lasts only as long as that
  // block and must not be freed separately.
  const auto* record = static_cast<const VersionRecord*>(block);
  if (std::memcmp(record->magic, Magic().data(), kMagicSize) != 0) return FALSE;
  *buffer = const_cast<VS_FIXEDFILEINFO*>(&record->info);
  *length = sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}

namespace winstub {

std::string MakeVersionResource(WORD major, WORD minor, WORD build, WORD revision) {
  VersionRecord record{};
  std::string magic = Magic();
  std::memcpy(record.magic, magic.data(), kMagicSize);
  record.info = FixedInfo((static_cast<DWORD>(major) << 16) | minor,
                          (static_cast<DWORD>(build) << 16) | revision);
  // The explicit size is needed because the record contains zero bytes, which would otherwise end
  // the string early.
  return std::string(reinterpret_cast<const char*>(&record), sizeof(record));
}

}  // namespace winstub
