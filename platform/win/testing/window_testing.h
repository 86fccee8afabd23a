// Test seams of the Windows UI stand-in: monitors, injected input, pictures of windows, menus and
// message boxes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace orvik::win::testing {

struct MonitorSpec {
  RECT rect;
  RECT work;
  UINT dpi;
};
// Replaces the monitors (the first is the primary one); an empty list restores the default
// 1920 x 1080 monitor at 96 DPI with a 40-pixel taskbar at the bottom.
void SetMonitors(const std::vector<MonitorSpec>& monitors);

// Mouse input at a screen point, as the system would deliver it: the window under the point is
// found by hit testing (WM_NCHITTEST, HTTRANSPARENT passing to the window below), client and
// non-client messages follow, and DefWindowProc's caption drags, edge sizing and caption buttons
// run while the button is held. Call on the windows' thread.
void MouseMove(POINT screen);
void MouseDown(POINT screen);
void MouseUp(POINT screen);
void Click(POINT screen);
// Button down at `from`, moves in a few steps, button up at `to`.
void Drag(POINT from, POINT to);
// WM_KEYDOWN, WM_CHAR (for printable keys) and WM_KEYUP to the focus window (or the active one).
void KeyPress(UINT virtual_key, wchar_t character = 0);
void TypeText(const std::wstring& text);

// Runs pending paints of the window and its descendants, then composes them into one picture of
// the window rectangle (B, G, R, A bytes per pixel, top row first).
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;
  // 0x00RRGGBB of a pixel; 0 outside the picture.
  std::uint32_t Rgb(int x, int y) const;
};
Picture CaptureWindow(HWND hwnd);
// As CaptureWindow, written as PNG; false when it cannot be written.
bool SaveWindowPicture(HWND hwnd, const std::string& png_path);

// Menus: the command TrackPopupMenu answers next (0: dismissed; without one the menu waits for
// the person on the X display, or is dismissed without a display), and the menus it was asked to
// show (handle, screen point) while recording is on (off drops the record), oldest first.
void SetNextMenuCommand(UINT command);
void RecordShownMenus(bool on);
struct ShownMenu {
  HMENU menu;
  POINT point;
};
std::vector<ShownMenu> ShownMenus();
void ClearShownMenus();

// Dialogs: the function runs on a modal dialog after its WM_INITDIALOG (it may send commands
// or call EndDialog); without one the person answers it on the X display, and without a display
// it ends with IDCANCEL. Cleared by passing nullptr.
void SetDialogHandler(std::function<void(HWND dialog, int template_id)> handler);

// Layered-window alpha and display affinity as last set.
BYTE LayeredAlpha(HWND hwnd);

// Whether EnableNonClientDpiScaling succeeds (as on systems that have it; the default), and
// whether EnableChildWindowDpiMessage was turned on for a window.
void SetNonClientDpiScalingSupported(bool supported);
bool ChildWindowDpiMessageEnabled(HWND hwnd);

// Number of live windows of this process (message-only windows included).
std::size_t LiveWindowCount();
// Number of timers armed on the calling thread.
std::size_t ArmedTimerCount();

// Number of live GDI objects (brushes, regions, bitmaps, DCs) of this process.
std::size_t LiveGdiObjects();

}  // namespace orvik::win::testing
