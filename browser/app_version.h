// The version of the running executable, from its version resource.
#pragma once

#include <cstdint>
#include <string>

namespace orvik {

struct AppVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::uint32_t revision = 0;

  // All four numbers joined by ".".
  std::wstring ToString() const;
};

// 0.0.0.0 when the executable has no readable version resource.
AppVersion GetExecutableVersion();
// Major, minor and build joined by "."; the revision is left out.
std::string GetAppVersionString();
std::wstring GetAppVersionStringWide();

}  // namespace orvik
