/*
 * Tells the process about its own modules: the path of its executable, handles for the executable
 * and ntdll, and the address of RtlGetVersion. Both file-name functions take the path from one
 * helper, which prefers an override set under the mutex to the link in /proc, and then copy it out
 * as wide characters or UTF-8. Module handles are just the addresses of two static bytes, so they
 * can be compared but lead to no module data.
 */
#include "win/module.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <optional>
#include <string>

#include "../testing/module_testing.h"
#include "win/error.h"
#include "win/machine.h"
#include "win/strings.h"

namespace {

std::mutex g_mutex;
std::optional<std::wstring> g_override;

std::wstring ExecutablePath() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_override) return *g_override;
  }
  char buffer[PATH_MAX];
  // readlink writes no terminator, so n alone gives the length, and the conversions below are
  // passed it explicitly.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  int wide_count = MultiByteToWideChar(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, buffer, static_cast<int>(n), wide.data(), wide_count);
  return wide;
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size) {
  if (module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!file_name || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::wstring path = ExecutablePath();
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  // A path as long as the buffer is cut too, since the terminator needs a place. With size 5 and a
  // longer path, four characters and the terminator are written and 5 is returned.
  if (path.size() >= size) {
    std::wmemcpy(file_name, path.data(), size - 1);
    file_name[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::wmemcpy(file_name, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

namespace winstub {

// Passing nullopt brings back the real path.
void SetModuleFileNameOverride(std::optional<std::wstring> path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_override = std::move(path);
}

}  // namespace winstub

namespace {

char executable_module_tag;
char ntdll_module_tag;

// Folds only A to Z, so the result does not depend on the locale.
bool IsNtdll(const std::wstring& name) {
  std::wstring lower;
  for (wchar_t c : name) lower.push_back(c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c);
  return lower == L"ntdll" || lower == L"ntdll.dll";
}

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR module_name) {
  if (!module_name) return reinterpret_cast<HMODULE>(&executable_module_tag);
  if (IsNtdll(module_name)) return reinterpret_cast<HMODULE>(&ntdll_module_tag);
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name) {
  // The name must match exactly, case included, as export names do on Windows.
  if (module == reinterpret_cast<HMODULE>(&ntdll_module_tag) && proc_name &&
      std::strcmp(proc_name, "RtlGetVersion") == 0)
    return reinterpret_cast<FARPROC>(&RtlGetVersion);
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

// The ANSI code page of this platform is UTF-8.
DWORD GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size) {
  if (module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!file_name || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const std::wstring wide = ExecutablePath();
  if (wide.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  // Here size and the result count UTF-8 bytes, not characters: é is one wchar_t but two bytes.
  const int count = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                        nullptr, nullptr);
  std::string path(static_cast<std::size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), path.data(), count, nullptr, nullptr);
  if (path.size() >= size) {
    std::memcpy(file_name, path.data(), size - 1);
    file_name[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(file_name, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}
