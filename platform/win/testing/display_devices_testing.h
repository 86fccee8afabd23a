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

// The friendly names the monitors report (by monitor index; an empty name is a name too). With
// none, as for a virtual screen, the display configuration knows no monitor's name.
void SetMonitorNames(std::optional<std::vector<std::wstring>> names);

}  // namespace winstub::testing
