// Display devices (adapters) of the machine.
#pragma once

#include "win/types.h"

constexpr DWORD DISPLAY_DEVICE_ATTACHED_TO_DESKTOP = 0x00000001;
constexpr DWORD DISPLAY_DEVICE_PRIMARY_DEVICE = 0x00000004;

struct DISPLAY_DEVICEW {
  DWORD cb;
  WCHAR DeviceName[32];
  WCHAR DeviceString[128];
  DWORD StateFlags;
  WCHAR DeviceID[128];
  WCHAR DeviceKey[128];
};
using PDISPLAY_DEVICEW = DISPLAY_DEVICEW*;

// The display device at `index` (a null `device` lists adapters); FALSE past the end. Answered from
// the monitors of the screen, each on one of the machine's DRM cards (/sys/class/drm) or on a virtual
// adapter, unless a test sets a list.
BOOL EnumDisplayDevicesW(LPCWSTR device, DWORD index, PDISPLAY_DEVICEW display_device, DWORD flags);
