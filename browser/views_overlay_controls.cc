/*
 * Places window buttons, a menu button and a location bar as overlays on a window. Attach creates
 * the overlays and must come first; UpdateLayout then sizes the location bar from the window's
 * bounds, and Detach destroys the overlays and releases the window. The last known maximized state
 * is kept so that the button's label changes only when the state does. Visible overlays are
 * reported as regions that do not drag the window, so that they can be clicked.
 */
#include "browser/views_overlay_controls.h"

#include <algorithm>

#include "browser/views_colors.h"
#include "include/views/cef_label_button.h"

namespace client {

namespace {

// An alpha of 204 out of 255 makes the white background 80 percent opaque, so the page shows
// through.
constexpr cef_color_t kOverlayBackground = CefColorSetARGB(204, 255, 255, 255);
constexpr int kLocationBarInset = 100;
constexpr int kLocationBarTop = 4;
constexpr int kMinimumLocationWidth = 200;

}  // namespace

CefString OverlayButtonPanel::LabelFor(int id, bool maximized) {
  switch (id) {
    case kMinimize:
      return "-";
    case kMaximize:
      return maximized ? "O" : "o";
    case kClose:
      return "X";
    default:
      return "";
  }
}

// The window must not be null, as its state is read at once. The menu button and location bar are
// optional, and their overlays are then left out.
void OverlayButtonPanel::Attach(CefRefPtr<CefWindow> window, CefRefPtr<CefView> menu_button,
                                CefRefPtr<CefView> location_bar, bool is_chrome_toolbar) {
  window_ = window;
  maximized_ = window_->IsMaximized();

  panel_ = CefPanel::CreatePanel(nullptr);
  ViewsColors::StylePanel(panel_);
  CefBoxLayoutSettings settings;
  settings.horizontal = true;
  settings.cross_axis_alignment = CEF_AXIS_ALIGNMENT_STRETCH;
  panel_->SetToBoxLayout(settings);
  // The order matters beyond looks: MaybeUpdateMaximizeLabel finds the maximize button as child 1.
  for (int id : {kMinimize, kMaximize, kClose}) {
    CefRefPtr<CefLabelButton> button = CefLabelButton::CreateLabelButton(this, LabelFor(id, maximized_));
    button->SetID(id);
    ViewsColors::StyleButton(button);
    button->SetInkDropEnabled(true);
    button->SetFocusable(false);
    panel_->AddChildView(button);
  }
  panel_controller_ = window_->AddOverlayView(panel_, CEF_DOCKING_MODE_TOP_RIGHT, true);
  if (panel_controller_) panel_controller_->SetVisible(true);

  if (menu_button) {
    menu_button->SetBackgroundColor(kOverlayBackground);
    menu_controller_ = window_->AddOverlayView(menu_button, CEF_DOCKING_MODE_TOP_LEFT, true);
    if (menu_controller_) {
      menu_controller_->SetInsets(CefInsets(4, 4, 0, 0));
      menu_controller_->SetVisible(true);
    }
  }

  location_bar_ = location_bar;
  is_chrome_toolbar_ = is_chrome_toolbar;
  if (location_bar_) {
    location_bar_->SetBackgroundColor(is_chrome_toolbar_ ? 0 : kOverlayBackground);
    // Custom docking leaves position and size to UpdateLayout, which also makes the bar visible.
    location_controller_ = window_->AddOverlayView(location_bar_, CEF_DOCKING_MODE_CUSTOM, true);
  }
}

void OverlayButtonPanel::UpdateLayout() {
  if (!window_) return;
  CefRect bounds = window_->GetBounds();
  bounds.x = kLocationBarInset;
  bounds.y = kLocationBarTop;
  // Leaves 100 free on both sides: a window 1000 wide gives a bar of 800. Below a window width of
  // 400 the bar would be narrower than 200 and is hidden.
  bounds.width -= 2 * kLocationBarInset;
  const int menu_height = menu_controller_ ? menu_controller_->GetSize().height : 0;
  // The Chrome toolbar may need more height than the menu button, so the larger of the two is
  // used; otherwise the bar matches the menu button, or has height 0 without one.
  bounds.height = is_chrome_toolbar_ && location_bar_
                      ? std::max(menu_height, location_bar_->GetPreferredSize().height)
                      : menu_height;
  if (location_controller_) {
    if (bounds.width >= kMinimumLocationWidth) {
      location_bar_->SetSize(CefSize(bounds.width, bounds.height));
      location_controller_->SetBounds(bounds);
      location_controller_->SetVisible(true);
    } else {
      location_controller_->SetVisible(false);
    }
  }
  MaybeUpdateMaximizeLabel();
}

void OverlayButtonPanel::MaybeUpdateMaximizeLabel() {
  if (!window_ || !panel_) return;
  const bool maximized = window_->IsMaximized();
  // Layout changes are frequent, so the label and panel size are left alone unless the state has
  // changed.
  if (maximized == maximized_) return;
  maximized_ = maximized;
  CefRefPtr<CefView> child = panel_->GetChildViewAt(1);
  CefRefPtr<CefButton> button = child ? child->AsButton() : nullptr;
  if (CefRefPtr<CefLabelButton> label = button ? button->AsLabelButton() : nullptr)
    label->SetText(LabelFor(kMaximize, maximized_));
  // The new label may have another width, so the overlay is fitted to its contents again.
  if (panel_controller_) panel_controller_->SizeToPreferredSize();
}

void OverlayButtonPanel::AddExcludedRegions(std::vector<CefDraggableRegion>& regions) {
  for (auto& controller : {panel_controller_, menu_controller_, location_controller_}) {
    // Overlays that were not created, are no longer valid or are hidden take no space from the
    // draggable area.
    if (controller && controller->IsValid() && controller->IsVisible())
      regions.emplace_back(controller->GetBounds(), false);
  }
}

// The window is released first, so UpdateLayout and OnButtonPressed do nothing from here on, even
// if called while the overlays are being destroyed. A second call finds nothing left to destroy.
void OverlayButtonPanel::Detach() {
  window_ = nullptr;
  panel_ = nullptr;
  if (panel_controller_) {
    panel_controller_->Destroy();
    panel_controller_ = nullptr;
  }
  if (menu_controller_) {
    menu_controller_->Destroy();
    menu_controller_ = nullptr;
  }
  location_bar_ = nullptr;
  if (location_controller_) {
    location_controller_->Destroy();
    location_controller_ = nullptr;
  }
}

void OverlayButtonPanel::OnButtonPressed(CefRefPtr<CefButton> button) {
  if (!window_) return;
  // The local reference keeps the window alive through the call, even if Detach runs meanwhile.
  CefRefPtr<CefWindow> window = window_;
  switch (button->GetID()) {
    case kMinimize:
      window->Minimize();
      break;
    case kMaximize:
      window->IsMaximized() ? window->Restore() : window->Maximize();
      break;
    case kClose:
      window->Close();
      // Returns at once, since the button may be going away with its window and needs no reset.
      return;
    default:
      return;
  }
  // Clear the pressed highlight.
  button->SetState(CEF_BUTTON_STATE_NORMAL);
  // Switching the ink drop off and on discards a ripple still showing from the press.
  button->SetInkDropEnabled(false);
  button->SetInkDropEnabled(true);
  if (button->GetID() == kMaximize) MaybeUpdateMaximizeLabel();
}

}  // namespace client
