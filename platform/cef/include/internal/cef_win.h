// Window information of a browser on the Windows stand-in.
#pragma once

#include <windows.h>

#include "include/internal/cef_page_types.h"
#include "include/internal/cef_string.h"
#include "include/internal/cef_types_wrappers.h"

using CefWindowHandle = HWND;

// Where and how the browser's window is made.
class CefWindowInfo {
 public:
  DWORD ex_style = 0;
  CefString window_name;
  DWORD style = 0;
  CefRect bounds;
  CefWindowHandle parent_window = nullptr;
  void* menu = nullptr;
  bool windowless_rendering_enabled = false;
  bool shared_texture_enabled = false;
  bool external_begin_frame_enabled = false;
  CefWindowHandle window = nullptr;
  cef_runtime_style_t runtime_style = CEF_RUNTIME_STYLE_DEFAULT;

  // A child window of `parent` at `rect`.
  void SetAsChild(CefWindowHandle parent, const CefRect& rect) {
    parent_window = parent;
    bounds = rect;
    style = 0x40000000L /*WS_CHILD*/ | 0x02000000L /*WS_CLIPCHILDREN*/ | 0x04000000L |
            0x00010000L /*WS_TABSTOP*/ | 0x10000000L /*WS_VISIBLE*/;
  }
  // A top-level popup window owned by `parent`.
  void SetAsPopup(CefWindowHandle parent, const CefString& title) {
    parent_window = parent;
    window_name = title;
    style = 0x00CF0000L /*WS_OVERLAPPEDWINDOW*/ | 0x02000000L | 0x04000000L | 0x10000000L;
    bounds = CefRect(static_cast<int>(0x80000000), static_cast<int>(0x80000000),
                     static_cast<int>(0x80000000), static_cast<int>(0x80000000));
  }
  void SetAsWindowless(CefWindowHandle parent) {
    windowless_rendering_enabled = true;
    parent_window = parent;
  }
};
