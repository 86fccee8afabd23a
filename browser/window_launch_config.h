// The record with which a root window is created.
#pragma once

#include <functional>
#include <string>

#include "include/internal/cef_types_wrappers.h"

namespace client {

struct WindowLaunchConfig {
  // Takes the main context's start address.
  WindowLaunchConfig();

  bool always_on_top = false;
  bool with_controls = false;
  bool with_osr = false;
  bool initially_hidden = false;
  bool use_alloy_style = true;
  CefRect source_bounds;
  std::function<void()> close_callback;
  std::string url;
};

}  // namespace client
