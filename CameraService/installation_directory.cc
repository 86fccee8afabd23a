#include "installation_directory.h"

#include <windows.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "wide_text.h"

namespace orvikCamera::implementation {
namespace {

std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return {};
  return resolved;
}

std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

}  // namespace

std::string InstallationDirectory() {
  wchar_t own[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::string executable = Canonical(Narrow(std::wstring(own, length)));
  const size_t slash = executable.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string folder = executable.substr(0, slash);
  std::ifstream setting(folder + "/installation-directory");
  std::string configured;
  if (setting && std::getline(setting, configured) && !configured.empty() && configured[0] == '/') {
    const std::string canonical = Canonical(configured);
    return canonical.empty() ? std::string() : WithSlash(canonical);
  }
  return WithSlash(folder);
}

bool IsInsideDirectory(const std::string& path, const std::string& directory) {
  if (path.empty() || path[0] != '/' || directory.empty()) return false;
  const std::string canonical = Canonical(path);
  if (canonical.empty()) return false;
  std::error_code error;
  if (!std::filesystem::is_regular_file(canonical, error)) return false;
  return canonical.size() > directory.size() && canonical.compare(0, directory.size(), directory) == 0;
}

bool IsInsideDirectory(const std::wstring& path, const std::string& directory) {
  return IsInsideDirectory(Narrow(path), directory);
}

bool IsInstalledProcess(unsigned long processId, const std::string& directory, std::string* executable) {
  *executable = ProcessExecutable(processId);
  return !executable->empty() && IsInsideDirectory(*executable, directory);
}

std::string ProcessExecutable(unsigned long processId) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
  if (!process) return {};
  wchar_t image[MAX_PATH * 4];
  DWORD size = MAX_PATH * 4;
  const BOOL ok = QueryFullProcessImageNameW(process, 0, image, &size);
  CloseHandle(process);
  if (!ok) return {};
  return Canonical(Narrow(std::wstring(image, size)));
}

}  // namespace orvikCamera::implementation
