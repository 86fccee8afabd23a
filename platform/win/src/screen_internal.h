// Windows of other processes, pictures of windows and of the screen, monitors' device names
// (window_server.cc, display_config.cc and their hooks in ui_layout.cc).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../testing/window_testing.h"
#include "win/types.h"

typedef struct _cairo_surface cairo_surface_t;

namespace orvik_win_internal {

// What a top-level window looks like to other processes.
struct RemoteWindowState {
  std::uint64_t hwnd = 0;
  std::uint64_t owner = 0;
  std::uint64_t z = 0;
  std::uint32_t pid = 0;
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::uint32_t visible = 0;
  std::uint32_t iconic = 0;
  std::uint32_t cloaked = 0;
  std::uint32_t affinity = 0;
  std::uint32_t alpha = 255;
  char class_name[512] = {};  // UTF-8, NUL-terminated
};
// The state of a window of another process, asked of that process; false when it has none.
bool QueryRemoteWindow(HWND hwnd, RemoteWindowState* state);

// The whole window as last painted, of this process or another one; null when there is none.
// The caller releases the surface.
cairo_surface_t* WindowPicture(HWND hwnd);
// This process's window, composed with its children as last painted (ui_layout.cc).
cairo_surface_t* ComposeWindowPicture(HWND hwnd);
// What the monitors show in `area` (screen pixels). The caller releases the surface.
cairo_surface_t* ScreenPicture(const RECT& area);
// A z-order value above every one given before, in every process of the object namespace.
std::uint64_t NextZOrder();
// Starts this process's answering of other processes' questions about its windows (once).
void StartWindowServer();

// The monitors as the layout knows them (ui_layout.cc); the first is the primary one.
std::vector<orvik::win::testing::MonitorSpec> CurrentMonitors();
// "\\.\DISPLAY<index + 1>": the display device that shows monitor `index`.
std::wstring MonitorDeviceName(std::size_t index);

}  // namespace orvik_win_internal
