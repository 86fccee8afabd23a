#include "browser/system_info.h"

#include <sys/utsname.h>

#include <windows.h>

#include <cctype>

namespace orvik {
namespace {

constexpr wchar_t kUnknown[] = L"Unknown";

}  // namespace

// No graphics-adapter enumeration or per-application preference store exists on this platform
// yet: the look-ups fail as they do on a machine without them.
std::vector<std::wstring> SystemInfo::GetGpuNamesByPreference(const std::wstring&) {
  return {kUnknown, kUnknown, kUnknown};
}

bool SystemInfo::ReadGpuPreference(const std::wstring&, DWORD&) { return false; }

std::wstring SystemInfo::GetPrimaryDisplayAdapterName() {
  DISPLAY_DEVICEW device{};
  device.cb = sizeof(device);
  for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i) {
    if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) return device.DeviceString;
  }
  return kUnknown;
}

std::vector<std::wstring> SystemInfo::GetAdapterNames() {
  std::vector<std::wstring> names;
  DISPLAY_DEVICEW device{};
  device.cb = sizeof(device);
  for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i) names.emplace_back(device.DeviceString);
  return names;
}

std::wstring SystemInfo::GetOsName() { return L"Windows"; }

std::wstring SystemInfo::GetOsVersion() {
  utsname name{};
  if (uname(&name) != 0) return {};
  // The kernel release, for example "6.1.0-18-amd64": its first three numbers.
  std::wstring version;
  int numbers = 0;
  for (const char* p = name.release; *p && numbers < 3;) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) break;
    if (numbers > 0) version += L'.';
    while (std::isdigit(static_cast<unsigned char>(*p))) version += static_cast<wchar_t>(*p++);
    ++numbers;
    if (*p == '.') ++p;
  }
  return version;
}

}  // namespace orvik
