// Injected keyboard input and the key state it leaves. Like Windows, the stand-in keeps two
// states: the one of the input as injected (GetAsyncKeyState) and the one of the key messages
// read from the queues so far (GetKeyState), so that a window handling a key message sees the
// modifiers held when that key was pressed, however much input has been injected since.
#include <array>
#include <mutex>

#include <windows.h>

#include "ui_internal.h"

namespace orvik_win_internal {
namespace {

using KeyState = std::array<BYTE, 256>;  // 0x80: down; 0x01: toggled

struct Keyboard {
  std::mutex mutex;
  KeyState injected{};
  KeyState read{};
};

Keyboard& TheKeyboard() {
  static auto* k = new Keyboard;
  return *k;
}

// The key of both sides that a left or right key belongs to.
UINT SharedKey(UINT key) {
  switch (key) {
    case VK_LSHIFT:
    case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU: return VK_MENU;
    default: return 0;
  }
}

// The left or right key an event names: the generic keys are the left ones, the right Ctrl and
// Alt the extended ones (the right Shift has a scan code of its own).
UINT SidedKey(UINT vk, WORD scan, bool extended) {
  switch (vk) {
    case VK_SHIFT: return scan == 0x36 ? VK_RSHIFT : VK_LSHIFT;
    case VK_CONTROL: return extended ? VK_RCONTROL : VK_LCONTROL;
    case VK_MENU: return extended ? VK_RMENU : VK_LMENU;
    default: return vk;
  }
}

WORD ScanCode(UINT key) {
  switch (key) {
    case VK_LSHIFT: return 0x2A;
    case VK_RSHIFT: return 0x36;
    case VK_LCONTROL:
    case VK_RCONTROL: return 0x1D;
    case VK_LMENU:
    case VK_RMENU: return 0x38;
    default: return 0;
  }
}

void Apply(KeyState& state, UINT key, bool down) {
  key &= 0xFF;
  if (down) {
    if (!(state[key] & 0x80)) state[key] ^= 0x01;
    state[key] |= 0x80;
  } else {
    state[key] &= static_cast<BYTE>(~0x80);
  }
  if (UINT shared = SharedKey(key)) {
    UINT left = shared == VK_SHIFT ? VK_LSHIFT : (shared == VK_CONTROL ? VK_LCONTROL : VK_LMENU);
    bool either = ((state[left] | state[left + 1]) & 0x80) != 0;
    if (either && !(state[shared] & 0x80)) state[shared] ^= 0x01;
    state[shared] = static_cast<BYTE>((state[shared] & 0x01) | (either ? 0x80 : 0));
  }
}

bool Down(const KeyState& state, UINT vk) { return (state[vk & 0xFF] & 0x80) != 0; }

SHORT Answer(BYTE value, bool with_toggle) {
  return static_cast<SHORT>(((value & 0x80) ? 0x8000 : 0) | (with_toggle ? (value & 0x01) : 0));
}

// One key event: the injected state changes now, the read one when its message is read.
void InjectKey(const KEYBDINPUT& ki) {
  const bool up = (ki.dwFlags & KEYEVENTF_KEYUP) != 0;
  const bool extended = (ki.dwFlags & KEYEVENTF_EXTENDEDKEY) != 0;
  const UINT vk = ki.wVk & 0xFF;
  const UINT key = SidedKey(vk, ki.wScan, extended);
  const UINT message_key = SharedKey(key) ? SharedKey(key) : vk;
  const bool right_side = key == VK_RCONTROL || key == VK_RMENU;
  WORD scan = ki.wScan ? ki.wScan : ScanCode(key);

  Keyboard& k = TheKeyboard();
  bool was_down, alt, ctrl;
  {
    std::lock_guard<std::mutex> lock(k.mutex);
    was_down = Down(k.injected, key);
    Apply(k.injected, key, !up);
    alt = Down(k.injected, VK_MENU) || (up && SharedKey(key) == VK_MENU);
    ctrl = Down(k.injected, VK_CONTROL);
  }
  // Alt without Ctrl makes system keys, as F10 always does.
  const bool system = (alt && !ctrl) || vk == VK_F10;
  MSG msg{};
  msg.message = up ? (system ? WM_SYSKEYUP : WM_KEYUP) : (system ? WM_SYSKEYDOWN : WM_KEYDOWN);
  msg.wParam = message_key;
  DWORD lparam = 1u | (static_cast<DWORD>(scan & 0xFF) << 16);
  if (extended || right_side) lparam |= 1u << 24;
  if (alt && !ctrl) lparam |= 1u << 29;
  if (up || was_down) lparam |= 1u << 30;
  if (up) lparam |= 1u << 31;
  msg.lParam = static_cast<LPARAM>(lparam);

  HWND target = GetFocus();
  if (!target) target = GetActiveWindow();
  if (target && PostKeyInput(target, msg, key)) return;
  // No window takes it: the key state changes all the same.
  std::lock_guard<std::mutex> lock(k.mutex);
  Apply(k.read, key, !up);
}

}  // namespace

void KeyInputRead(const MSG& msg, UINT key) {
  const bool down = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
  Keyboard& k = TheKeyboard();
  std::lock_guard<std::mutex> lock(k.mutex);
  Apply(k.read, key, down);
}

}  // namespace orvik_win_internal

using namespace orvik_win_internal;

UINT SendInput(UINT cInputs, LPINPUT pInputs, int cbSize) {
  if (!pInputs || cbSize != static_cast<int>(sizeof(INPUT))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  for (UINT i = 0; i < cInputs; ++i) {
    const INPUT& in = pInputs[i];
    // Text (KEYEVENTF_UNICODE) and scan-code input have no virtual key to keep.
    if (in.type != INPUT_KEYBOARD || (in.ki.dwFlags & (KEYEVENTF_UNICODE | KEYEVENTF_SCANCODE)) ||
        in.ki.wVk == 0 || in.ki.wVk > 0xFE) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return i;
    }
    InjectKey(in.ki);
  }
  return cInputs;
}

void keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, ULONG_PTR dwExtraInfo) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = bVk;
  in.ki.wScan = bScan;
  in.ki.dwFlags = dwFlags;
  in.ki.dwExtraInfo = dwExtraInfo;
  SendInput(1, &in, sizeof(INPUT));
}

SHORT GetKeyState(int nVirtKey) {
  Keyboard& k = TheKeyboard();
  std::lock_guard<std::mutex> lock(k.mutex);
  return Answer(k.read[static_cast<UINT>(nVirtKey) & 0xFF], true);
}

SHORT GetAsyncKeyState(int vKey) {
  Keyboard& k = TheKeyboard();
  std::lock_guard<std::mutex> lock(k.mutex);
  return Answer(k.injected[static_cast<UINT>(vKey) & 0xFF], false);
}
