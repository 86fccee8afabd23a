// The colours of Views controls, panels and menus, derived once from the main context's background.
#pragma once

#include "include/views/cef_view.h"

namespace client {

class ViewsColors {
 public:
  // Computes the colours on first call; false when the background colour is 0 (no styling).
  static bool Ensure();
  static void StylePanel(CefRefPtr<CefPanel> panel);
  static void StyleView(CefRefPtr<CefView> view);
  static void StyleButton(CefRefPtr<CefLabelButton> button);
  static void StyleTextfield(CefRefPtr<CefTextfield> textfield);
  static void StyleMenu(CefRefPtr<CefMenuModel> menu);

  struct Scheme {
    cef_color_t background = 0;
    cef_color_t foreground = 0;
    cef_color_t accent = 0;
  };
  // The colours a background gives.
  static Scheme FromBackground(cef_color_t background);
  // Forgets the computed colours, so that a test can start again.
  static void ResetForTesting();
};

}  // namespace client
