// The record with which a root window is created; the window owns it from then on.
#pragma once

#include <functional>
#include <string>

#include "include/cef_base.h"
#include "include/internal/cef_types_wrappers.h"
#include "include/internal/cef_win.h"

namespace client {

struct WindowLaunchConfig {
  // Takes the main context's start address.
  WindowLaunchConfig();

  bool always_on_top = false;
  bool handler_flag = false;
  // Created hidden (never set in this system).
  bool use_alt_bounds = false;
  // Width or height 0 or less: the saved restore state of the window's kind.
  CefRect bounds;
  CefRect alt_bounds;
  // 1 normal, 2 minimized, 3 maximized, 4 fullscreen.
  int show_state = 1;
  CefWindowHandle parent_window = nullptr;
  std::function<void()> on_closed;
  std::function<bool()> can_close;
  std::string url;
  // A window that shows a report of its own (the SSL information page): it never counts as the
  // main window.
  bool information_window = false;
};

}  // namespace client
