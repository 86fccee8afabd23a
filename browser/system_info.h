// Facts about the machine: graphics adapters, the operating system.
#pragma once

#include <string>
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
  // The description of the first display device flagged primary; "Unknown" when none.
  static std::wstring GetPrimaryDisplayAdapterName();
  // The description of every display device, in enumeration order.
  static std::vector<std::wstring> GetAdapterNames();
  static std::wstring GetOsName();
  // Major, minor and build number joined by "."; empty when unknown.
  static std::wstring GetOsVersion();
};

}  // namespace orvik
