// Minimize, maximize/restore and close buttons drawn over the page of a frameless window, with
// the menu button docked top-left and the location bar placed between them.
#pragma once

#include <vector>

#include "include/views/cef_window.h"

namespace client {

class OverlayButtonPanel : public CefButtonDelegate {
 public:
  OverlayButtonPanel() = default;

  void Attach(CefRefPtr<CefWindow> window, CefRefPtr<CefView> menu_button, CefRefPtr<CefView> location_bar,
              bool is_chrome_toolbar);
  // When the browser view's layout changed: places the location bar, refreshes the maximize label.
  void UpdateLayout();
  // Appends the overlay areas as not draggable.
  void AddExcludedRegions(std::vector<CefDraggableRegion>& regions);
  void Detach();

  void OnButtonPressed(CefRefPtr<CefButton> button) override;

  enum ButtonId { kMinimize = 1, kMaximize = 2, kClose = 3 };
  CefRefPtr<CefPanel> panel() const { return panel_; }
  CefRefPtr<CefOverlayController> location_controller() const { return location_controller_; }
  CefRefPtr<CefOverlayController> panel_controller() const { return panel_controller_; }
  CefRefPtr<CefOverlayController> menu_controller() const { return menu_controller_; }

 private:
  static CefString LabelFor(int id, bool maximized);
  void MaybeUpdateMaximizeLabel();

  CefRefPtr<CefWindow> window_;
  bool maximized_ = false;
  CefRefPtr<CefPanel> panel_;
  CefRefPtr<CefOverlayController> panel_controller_;
  CefRefPtr<CefView> location_bar_;
  bool is_chrome_toolbar_ = false;
  CefRefPtr<CefOverlayController> location_controller_;
  CefRefPtr<CefOverlayController> menu_controller_;

  IMPLEMENT_REFCOUNTING(OverlayButtonPanel);
};

}  // namespace client
