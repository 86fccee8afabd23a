// The modifier flags of a key event, from the Windows UI stand-in's key state.
#pragma once

#include <windows.h>

#include <cstdint>

#include "include/internal/cef_input_types.h"

// Shift, Ctrl and Alt as held when the key message being handled was read.
inline uint32_t HeldKeyModifiers() {
  uint32_t flags = EVENTFLAG_NONE;
  if (GetKeyState(VK_SHIFT) & 0x8000) flags |= EVENTFLAG_SHIFT_DOWN;
  if (GetKeyState(VK_CONTROL) & 0x8000) flags |= EVENTFLAG_CONTROL_DOWN;
  if (GetKeyState(VK_MENU) & 0x8000) flags |= EVENTFLAG_ALT_DOWN;
  return flags;
}
