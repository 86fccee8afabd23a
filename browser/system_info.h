// Facts about the machine for the rest of the application, and the plain-text system report.
// Every query answers its fallback ("Unknown", "Windows", empty text, 0, false) instead of failing.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "win/types.h"

namespace orvik {

class SystemInfo {
 public:
  // The adapters the system would use for the executable under the graphics preferences 0
  // (system default), 1 (power saving) and 2 (high performance): always three names.
  static std::vector<std::wstring> GetGpuNamesByPreference(const std::wstring& executable_path);
  // The graphics preference stored for the executable; false (and `preference` untouched) when
  // none is stored.
  static bool ReadGpuPreference(const std::wstring& executable_path, DWORD& preference);
  // Stores "GpuPreference=N;" for N from 0 to 2; false for other N or when it cannot be stored.
  static bool WriteGpuPreference(const std::wstring& executable_path, DWORD preference);
  // The description of the first display device flagged primary; "Unknown" when none.
  static std::wstring GetPrimaryDisplayAdapterName();
  // The description of every display device, in enumeration order.
  static std::vector<std::wstring> GetAdapterNames();
  // "Windows <major>.<minor>" from the file version of Kernel32.dll; without its version data,
  // "Windows 10", "Windows 8.1" or "Windows" from the system's version tests.
  static std::wstring GetOsName();
  // Major, minor and build number of the running system (RtlGetVersion of "ntdll") joined by
  // "."; empty when that function is missing.
  static std::wstring GetOsVersion();
  static std::wstring GetCpuName();
  static std::int32_t GetCpuCoreCount();
  // {available, total} physical memory in bytes.
  static std::pair<std::uint64_t, std::uint64_t> GetMemoryStatus();
  // {free to the caller, total} bytes of the current drive; both 0 on failure.
  static std::pair<std::uint64_t, std::uint64_t> GetDiskSpace();
  static std::wstring GetUptimeText(std::uint64_t milliseconds);
  // WMI "Manufacturer" and "Model" of Win32_ComputerSystem; empty on failure.
  static std::wstring GetManufacturer();
  static std::wstring GetModel();

  // True when the window's placement shows it maximized.
  static bool IsWindowMaximized(HWND window);

  // Hands a copy of `count` bytes to the open clipboard under `format`: the clipboard's data
  // handle, or null for formats whose data is a GDI handle and when the clipboard refuses it.
  static HANDLE SetClipboardBytes(UINT format, const void* bytes, SIZE_T count);

  static std::wstring BuildSystemReport(const std::wstring& user_id, const std::wstring& email,
                                        const std::wstring& camera, const std::wstring& microphone);
};

}  // namespace orvik
