/*
 * Reads the four-part version from the running executable's own version resource and turns it into
 * text. Nothing is cached, so each string request reads the resource again.
 */
#include "browser/app_version.h"

#include <vector>

#include "browser/app_paths.h"
#include "browser/util.h"
#include "win/version.h"

namespace orvik {

std::wstring AppVersion::ToString() const {
  return std::to_wstring(major) + L"." + std::to_wstring(minor) + L"." + std::to_wstring(build) +
         L"." + std::to_wstring(revision);
}

AppVersion GetExecutableVersion() {
  AppVersion version;
  const std::wstring path = GetExecutablePath();
  if (path.empty()) return version;
  DWORD handle = 0;
  // A size of zero means there is no version resource to read, and the zeroed version is returned.
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return version;
  std::vector<unsigned char> data(size, 0);
  if (!GetFileVersionInfoW(path.c_str(), handle, size, data.data())) return version;
  LPVOID block = nullptr;
  UINT length = 0;
  // The root block is the fixed version record. block points into data, so data must outlive info.
  if (!VerQueryValueW(data.data(), L"\\", &block, &length) || length == 0 || !block)
    return version;
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(block);
  if (info->dwSignature != VS_FFI_SIGNATURE) return version;
  // Each 32-bit value packs two 16-bit numbers, high half first: 0x00020005 gives major 2, minor
  // 5.
  version.major = info->dwFileVersionMS >> 16;
  version.minor = info->dwFileVersionMS & 0xFFFF;
  version.build = info->dwFileVersionLS >> 16;
  version.revision = info->dwFileVersionLS & 0xFFFF;
  return version;
}

std::string GetAppVersionString() { return WideToUtf8(GetAppVersionStringWide()); }

std::wstring GetAppVersionStringWide() {
  AppVersion v = GetExecutableVersion();
  return std::to_wstring(v.major) + L"." + std::to_wstring(v.minor) + L"." +
         std::to_wstring(v.build);
}

}  // namespace orvik
