/*
 * Turns Windows folder identifiers, either GUIDs or CSIDL numbers, into directories of a POSIX
 * file system. Both lookup functions search kFolders for a matching row and hand it to Resolve,
 * which builds the path from a test root, an environment variable or HOME, in that order, and
 * creates the directory on request. Wide then converts the UTF-8 result for the caller. The
 * setters at the end change the Control state that Resolve reads first, so they steer both
 * functions alike.
 */
#include "win/known_folders.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "../testing/known_folders_testing.h"
#include "win/error.h"
#include "win/strings.h"

const KNOWNFOLDERID FOLDERID_LocalAppData = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
const KNOWNFOLDERID FOLDERID_RoamingAppData = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
const KNOWNFOLDERID FOLDERID_Documents = {
    0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
const KNOWNFOLDERID FOLDERID_Downloads = {
    0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};
const KNOWNFOLDERID FOLDERID_Profile = {
    0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
const KNOWNFOLDERID FOLDERID_ProgramFiles = {
    0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};

namespace {

// Overrides for tests, read and written under the mutex. With no root, the environment decides; a
// failing HRESULT in failure ends a lookup before anything else is looked at.
struct Control {
  std::mutex mutex;
  std::optional<std::filesystem::path> root;
  HRESULT failure = S_OK;
};

// The object is never deleted, so a lookup made while other static objects are being destroyed
// still finds a live mutex.
Control& GetControl() {
  static Control* control = new Control;
  return *control;
}

struct FolderKind {
  const KNOWNFOLDERID* id;
  // -1 marks a folder reachable by GUID only. SHGetFolderPathW clears the create bit of its
  // argument, so the value it compares can't be -1.
  int csidl;
  const char* test_name;
  const char* xdg_variable;   // may be null
  // Empty for the profile, which is HOME itself.
  const char* home_relative;  // used when the XDG variable is unset
};

const FolderKind kFolders[] = {
    {&FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA, "LocalAppData", "XDG_DATA_HOME", ".local/share"},
    {&FOLDERID_RoamingAppData, CSIDL_APPDATA, "RoamingAppData", "XDG_CONFIG_HOME", ".config"},
    {&FOLDERID_Documents, CSIDL_PERSONAL, "Documents", "XDG_DOCUMENTS_DIR", "Documents"},
    {&FOLDERID_Downloads, -1, "Downloads", "XDG_DOWNLOAD_DIR", "Downloads"},
    {&FOLDERID_Profile, CSIDL_PROFILE, "Profile", nullptr, ""},
    // Installed programs: $ORVIK_PROGRAM_FILES, else ~/.local/opt.
    {&FOLDERID_ProgramFiles, -1, "ProgramFiles", "ORVIK_PROGRAM_FILES", ".local/opt"},
};

// The folder's path, or the failure to report.
HRESULT Resolve(const FolderKind& kind, bool create, std::string* out) {
  std::optional<std::filesystem::path> root;
  {
    Control& control = GetControl();
    std::lock_guard<std::mutex> lock(control.mutex);
    if (FAILED(control.failure)) return control.failure;
    // Copied so that the lock is not held during the file system work below.
    root = control.root;
  }
  if (!root) {
    const char* from_environment = std::getenv("ORVIK_KNOWN_FOLDERS_ROOT");
    // A variable that is set but empty counts as unset.
    if (from_environment && *from_environment) root = from_environment;
  }
  std::filesystem::path folder;
  if (root) {
    // Under a root the XDG variables and HOME play no part: root /tmp/t gives /tmp/t/Documents.
    folder = *root / kind.test_name;
  } else {
    const char* xdg = kind.xdg_variable ? std::getenv(kind.xdg_variable) : nullptr;
    // Only an absolute path is taken; a relative or empty value falls back to HOME.
    if (xdg && *xdg == '/') {
      folder = xdg;
    } else {
      const char* home = std::getenv("HOME");
      if (!home || *home != '/') return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
      folder = std::filesystem::path(home) / kind.home_relative;
    }
  }
  // Joining HOME with an empty relative part leaves a trailing slash: /home/u becomes /home/u/ and
  // is trimmed back to /home/u. The size check in the loop keeps a bare / intact.
  std::string text = folder.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (create) {
    std::error_code ec;
    // Directories that already exist are no error. A real error is reported as access denied,
    // whatever its cause.
    std::filesystem::create_directories(text, ec);
    if (ec) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  }
  *out = text;
  return S_OK;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  // The first call measures, the second fills. The length is passed explicitly, so the count
  // includes no terminator; a length of 0 would be an invalid argument, hence the early return for
  // empty text.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID folder_id, DWORD flags, HANDLE /*token*/,
                             PWSTR* path) {
  if (!path) return E_INVALIDARG;
  *path = nullptr;
  for (const FolderKind& kind : kFolders) {
    if (*kind.id != folder_id) continue;
    std::string folder;
    HRESULT result = Resolve(kind, (flags & KF_FLAG_CREATE) != 0, &folder);
    if (FAILED(result)) return result;
    std::wstring wide = Wide(folder);
    // The caller owns this buffer and releases it with CoTaskMemFree. The extra element is for the
    // terminator.
    auto* copy = static_cast<PWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
    if (!copy) return E_OUTOFMEMORY;
    std::wmemcpy(copy, wide.c_str(), wide.size() + 1);
    *path = copy;
    return S_OK;
  }
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // unknown folder id
}

HRESULT SHGetFolderPathW(HWND /*owner*/, int folder, HANDLE /*token*/, DWORD /*flags*/,
                         LPWSTR path) {
  if (!path) return E_INVALIDARG;
  path[0] = L'\0';
  const int csidl = folder & ~CSIDL_FLAG_CREATE;
  for (const FolderKind& kind : kFolders) {
    if (kind.csidl != csidl) continue;
    std::string text;
    HRESULT result = Resolve(kind, (folder & CSIDL_FLAG_CREATE) != 0, &text);
    if (FAILED(result)) return result;
    std::wstring wide = Wide(text);
    // The caller's buffer is taken to hold MAX_PATH (260) characters, so at most 259 fit beside
    // the terminator. On failure the caller keeps the empty string written at the start.
    if (wide.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    std::wmemcpy(path, wide.c_str(), wide.size() + 1);
    return S_OK;
  }
  return E_INVALIDARG;
}

namespace winstub {

void SetKnownFolderRoot(std::optional<std::filesystem::path> root) {
  Control& control = GetControl();
  std::lock_guard<std::mutex> lock(control.mutex);
  control.root = std::move(root);
}

void SetKnownFolderFailure(HRESULT result) {
  Control& control = GetControl();
  std::lock_guard<std::mutex> lock(control.mutex);
  control.failure = result;
}

void ResetKnownFolders() {
  // The setters lock the mutex themselves, so it must not be held here: std::mutex can't be locked
  // twice by one thread.
  SetKnownFolderRoot(std::nullopt);
  SetKnownFolderFailure(S_OK);
}

}  // namespace winstub
