/*
 * Builds the data paths as a chain that starts at the local application-data folder, each step
 * appending one constant to the result of the step before. If the first step fails, the empty text
 * passes through the whole chain, so callers need to test only the path they asked for. Nothing is
 * cached, so each call asks the system again.
 */
#include "browser/app_paths.h"

#include <filesystem>

#include "browser/app_constants.h"
#include "win/files.h"
#include "win/known_folders.h"
#include "win/module.h"
#include "win/error.h"

namespace orvik {

namespace {

// No separator is added, so it has to come from the piece. An empty base stays empty; otherwise
// the piece alone would pass for a path.
std::wstring Append(const std::wstring& base, const wchar_t* piece) {
  return base.empty() ? std::wstring() : base + piece;
}

}  // namespace

std::wstring GetLocalAppDataFolder() {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)) && path)
    folder = path;
  // The buffer belongs to the caller even after a failed call, and freeing null does nothing. The
  // text is copied into folder before this.
  CoTaskMemFree(path);
  return folder;
}

std::wstring GetAppDataDirectory() { return Append(GetLocalAppDataFolder(), kAppDataFolderName); }
std::wstring GetCacheDirectory() { return Append(GetAppDataDirectory(), kCacheFolderName); }
std::wstring GetLogsDirectory() { return Append(GetAppDataDirectory(), kLogsFolderName); }
std::wstring GetActivityLogPath() { return Append(GetLogsDirectory(), kActivityLogFileName); }
std::wstring GetCrashDatabaseDirectory() {
  return Append(GetAppDataDirectory(), kCrashDatabaseFolderName);
}
std::wstring GetDriverClientLogPath() {
  return Append(GetLogsDirectory(), kDriverClientLogFileName);
}
std::wstring GetDriverNotifierLogPath() {
  return Append(GetLogsDirectory(), kDriverNotifierLogFileName);
}
std::wstring GetServiceConnectorLogPath() {
  return Append(GetLogsDirectory(), kServiceConnectorLogFileName);
}
std::wstring GetSystemReportPath() { return Append(GetLogsDirectory(), kSystemReportFileName); }

std::vector<std::wstring> CollectLogFiles() {
  std::vector<std::wstring> files;
  for (const std::wstring& path : {GetActivityLogPath(), GetServiceConnectorLogPath(),
                                   GetDriverNotifierLogPath(), GetDriverClientLogPath(),
                                   GetSystemReportPath()}) {
    // Without a data folder all five paths are empty and so is the result.
    if (path.empty()) continue;
    if (std::filesystem::exists(ToFsPath(path))) files.push_back(path);
  }
  return files;
}

std::wstring GetExecutablePath() {
  // Linux paths may be longer than MAX_PATH; a cut path would name another file.
  for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
    std::wstring buffer(size, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (n == 0) return {};
    // A cut path fills the buffer and returns n equal to size, so only a smaller n proves the path
    // complete. The sizes run 260, 520 and so on to 16640; the next, 33280, is over the limit and
    // the result is empty.
    if (n < size) return buffer.substr(0, n);
  }
  return {};
}

std::wstring GetModuleDirectory() {
  std::wstring path = GetExecutablePath();
  std::size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return {};
  // For "/tool" the separator is at 0 and the result is "/"; "/opt/app/tool" gives "/opt/app".
  if (separator == 0) return path.substr(0, 1);  // the root keeps its separator
  return path.substr(0, separator);
}

}  // namespace orvik
