// Test control of the display-device enumeration. Not for product code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win/types.h"

namespace winstub::testing {

struct DisplayDevice {
  std::wstring name;         // "\\.\DISPLAY1"
  std::wstring description;  // adapter description
  DWORD flags = 0;           // DISPLAY_DEVICE_* state flags
};

// EnumDisplayDevicesW answers these devices in order; nullopt returns to the machine's own.
void SetDisplayDevices(std::optional<std::vector<DisplayDevice>> devices);

}  // namespace winstub::testing
