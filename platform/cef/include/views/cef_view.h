// The embedded browser's Views framework: a tree of views (windows, browser views, panels,
// buttons, text fields) with bounds, visibility, focus and layouts, and the delegates it calls.
// UI thread only.
#pragma once

#include <string>
#include <vector>

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_image.h"
#include "include/cef_menu_model.h"
#include "include/cef_request_context.h"
#include "include/cef_values.h"
#include "include/internal/cef_input_types.h"
#include "include/internal/cef_settings.h"
#include "include/internal/cef_types.h"

typedef enum {
  CEF_DOCKING_MODE_TOP_LEFT = 1,
  CEF_DOCKING_MODE_TOP_RIGHT,
  CEF_DOCKING_MODE_BOTTOM_LEFT,
  CEF_DOCKING_MODE_BOTTOM_RIGHT,
  CEF_DOCKING_MODE_CUSTOM,
} cef_docking_mode_t;

typedef enum {
  CEF_CTT_NONE = 1,
  CEF_CTT_NORMAL,
  CEF_CTT_LOCATION,
} cef_chrome_toolbar_type_t;

typedef enum {
  CEF_BUTTON_STATE_NORMAL = 0,
  CEF_BUTTON_STATE_HOVERED,
  CEF_BUTTON_STATE_PRESSED,
  CEF_BUTTON_STATE_DISABLED,
} cef_button_state_t;

typedef enum {
  CEF_MENU_ANCHOR_TOPLEFT = 0,
  CEF_MENU_ANCHOR_TOPRIGHT,
  CEF_MENU_ANCHOR_BOTTOMCENTER,
} cef_menu_anchor_position_t;

typedef enum {
  CEF_AXIS_ALIGNMENT_START = 0,
  CEF_AXIS_ALIGNMENT_CENTER,
  CEF_AXIS_ALIGNMENT_END,
  CEF_AXIS_ALIGNMENT_STRETCH,
} cef_axis_alignment_t;

struct CefBoxLayoutSettings {
  bool horizontal = false;
  int inside_border_horizontal_spacing = 0;
  int inside_border_vertical_spacing = 0;
  CefInsets inside_border_insets;
  int between_child_spacing = 0;
  cef_axis_alignment_t main_axis_alignment = CEF_AXIS_ALIGNMENT_START;
  cef_axis_alignment_t cross_axis_alignment = CEF_AXIS_ALIGNMENT_START;
  int minimum_cross_axis_size = 0;
  int default_flex = 0;
};

// True when the user interface reads right to left (never, here).
bool cef_is_rtl();
// Lower-cases a UTF-16 text.
std::u16string cef_string_utf16_to_lower(const std::u16string& text);

class CefBrowserView;
class CefButton;
class CefLabelButton;
class CefMenuButton;
class CefPanel;
class CefTextfield;
class CefView;
class CefWindow;

class CefViewDelegate : public virtual CefBaseRefCounted {
 public:
  virtual CefSize GetPreferredSize(CefRefPtr<CefView> /*view*/) { return CefSize(); }
  virtual CefSize GetMinimumSize(CefRefPtr<CefView> /*view*/) { return CefSize(); }
  virtual CefSize GetMaximumSize(CefRefPtr<CefView> /*view*/) { return CefSize(); }
  virtual void OnParentViewChanged(CefRefPtr<CefView> /*view*/, bool /*added*/, CefRefPtr<CefView> /*parent*/) {}
  virtual void OnChildViewChanged(CefRefPtr<CefView> /*view*/, bool /*added*/, CefRefPtr<CefView> /*child*/) {}
  virtual void OnWindowChanged(CefRefPtr<CefView> /*view*/, bool /*added*/) {}
  virtual void OnLayoutChanged(CefRefPtr<CefView> /*view*/, const CefRect& /*new_bounds*/) {}
  virtual void OnFocus(CefRefPtr<CefView> /*view*/) {}
  virtual void OnBlur(CefRefPtr<CefView> /*view*/) {}
};

class CefView : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefBrowserView> AsBrowserView() = 0;
  virtual CefRefPtr<CefButton> AsButton() = 0;
  virtual CefRefPtr<CefPanel> AsPanel() = 0;
  virtual CefRefPtr<CefTextfield> AsTextfield() = 0;
  virtual CefString GetTypeString() = 0;
  virtual bool IsValid() = 0;
  virtual bool IsAttached() = 0;
  virtual bool IsSame(CefRefPtr<CefView> that) = 0;
  virtual CefRefPtr<CefViewDelegate> GetDelegate() = 0;
  virtual CefRefPtr<CefWindow> GetWindow() = 0;
  virtual int GetID() = 0;
  virtual void SetID(int id) = 0;
  virtual int GetGroupID() = 0;
  virtual void SetGroupID(int group_id) = 0;
  virtual CefRefPtr<CefView> GetParentView() = 0;
  // This view or a descendant with the id, or null.
  virtual CefRefPtr<CefView> GetViewForID(int id) = 0;
  // Relative to the parent view (for a window: in screen coordinates).
  virtual void SetBounds(const CefRect& bounds) = 0;
  virtual CefRect GetBounds() = 0;
  virtual CefRect GetBoundsInScreen() = 0;
  virtual void SetSize(const CefSize& size) = 0;
  virtual CefSize GetSize() = 0;
  virtual void SetPosition(const CefPoint& position) = 0;
  virtual CefPoint GetPosition() = 0;
  virtual void SetInsets(const CefInsets& insets) = 0;
  virtual CefInsets GetInsets() = 0;
  virtual CefSize GetPreferredSize() = 0;
  virtual void SizeToPreferredSize() = 0;
  virtual CefSize GetMinimumSize() = 0;
  virtual CefSize GetMaximumSize() = 0;
  virtual void InvalidateLayout() = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual bool IsVisible() = 0;
  // Visible, and every ancestor up to an attached window visible too.
  virtual bool IsDrawn() = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsEnabled() = 0;
  virtual void SetFocusable(bool focusable) = 0;
  virtual bool IsFocusable() = 0;
  virtual bool IsAccessibilityFocusable() = 0;
  virtual bool HasFocus() = 0;
  virtual void RequestFocus() = 0;
  virtual void SetBackgroundColor(cef_color_t color) = 0;
  virtual cef_color_t GetBackgroundColor() = 0;
  virtual bool ConvertPointToScreen(CefPoint& point) = 0;
  virtual bool ConvertPointFromScreen(CefPoint& point) = 0;
  virtual bool ConvertPointToWindow(CefPoint& point) = 0;
  virtual bool ConvertPointFromWindow(CefPoint& point) = 0;
  virtual bool ConvertPointToView(CefRefPtr<CefView> view, CefPoint& point) = 0;
  virtual bool ConvertPointFromView(CefRefPtr<CefView> view, CefPoint& point) = 0;
};

// Buttons.
class CefButtonDelegate : public virtual CefViewDelegate {
 public:
  virtual void OnButtonPressed(CefRefPtr<CefButton> button) = 0;
  virtual void OnButtonStateChanged(CefRefPtr<CefButton> /*button*/) {}
};

class CefButton : public virtual CefView {
 public:
  virtual CefRefPtr<CefLabelButton> AsLabelButton() = 0;
  virtual void SetState(cef_button_state_t state) = 0;
  virtual cef_button_state_t GetState() = 0;
  virtual void SetInkDropEnabled(bool enabled) = 0;
  virtual bool IsInkDropEnabled() = 0;
  virtual void SetTooltipText(const CefString& tooltip_text) = 0;
  virtual void SetAccessibleName(const CefString& name) = 0;
  // What a click does: the delegate's OnButtonPressed (a menu button shows its menu).
  virtual void Click() = 0;
};

class CefLabelButton : public virtual CefButton {
 public:
  static CefRefPtr<CefLabelButton> CreateLabelButton(CefRefPtr<CefButtonDelegate> delegate, const CefString& text);
  virtual CefRefPtr<CefMenuButton> AsMenuButton() = 0;
  virtual void SetText(const CefString& text) = 0;
  virtual CefString GetText() = 0;
  virtual void SetImage(cef_button_state_t button_state, CefRefPtr<CefImage> image) = 0;
  virtual CefRefPtr<CefImage> GetImage(cef_button_state_t button_state) = 0;
  virtual void SetTextColor(cef_button_state_t for_state, cef_color_t color) = 0;
  virtual cef_color_t GetTextColor(cef_button_state_t for_state) = 0;
  virtual void SetEnabledTextColors(cef_color_t color) = 0;
  virtual void SetMinimumSize(const CefSize& size) = 0;
  virtual void SetMaximumSize(const CefSize& size) = 0;
};

// Held while a menu button's menu shows; the button stays pressed until it goes.
class CefMenuButtonPressedLock : public virtual CefBaseRefCounted {};

class CefMenuButtonDelegate : public virtual CefButtonDelegate {
 public:
  virtual void OnMenuButtonPressed(CefRefPtr<CefMenuButton> menu_button, const CefPoint& screen_point,
                                   CefRefPtr<CefMenuButtonPressedLock> button_pressed_lock) = 0;
  void OnButtonPressed(CefRefPtr<CefButton> /*button*/) override {}
};

class CefMenuButton : public virtual CefLabelButton {
 public:
  static CefRefPtr<CefMenuButton> CreateMenuButton(CefRefPtr<CefMenuButtonDelegate> delegate, const CefString& text);
  // Shows the menu at the screen point; it stays open until CefWindow::CancelMenu or another menu.
  virtual void ShowMenu(CefRefPtr<CefMenuModel> menu_model, const CefPoint& screen_point,
                        cef_menu_anchor_position_t anchor_position) = 0;
  // Presses the button as a click would: OnMenuButtonPressed below the button.
  virtual void TriggerMenu() = 0;
};

// Text fields.
class CefTextfieldDelegate : public virtual CefViewDelegate {
 public:
  // True when the key was handled.
  virtual bool OnKeyEvent(CefRefPtr<CefTextfield> /*textfield*/, const CefKeyEvent& /*event*/) { return false; }
  virtual void OnAfterUserAction(CefRefPtr<CefTextfield> /*textfield*/) {}
};

class CefTextfield : public virtual CefView {
 public:
  static CefRefPtr<CefTextfield> CreateTextfield(CefRefPtr<CefTextfieldDelegate> delegate);
  virtual void SetText(const CefString& text) = 0;
  virtual CefString GetText() = 0;
  virtual void SetTextColor(cef_color_t color) = 0;
  virtual cef_color_t GetTextColor() = 0;
  virtual void SetReadOnly(bool read_only) = 0;
  virtual bool IsReadOnly() = 0;
  virtual void SetPlaceholderText(const CefString& text) = 0;
  // Offers a key to the delegate; without its answer a printable character is typed.
  virtual bool SendKeyEvent(const CefKeyEvent& event) = 0;
};

// Layouts.
class CefLayout : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
};

class CefBoxLayout : public virtual CefLayout {
 public:
  // A flex above 0 gives the view a share of the free space along the main axis.
  virtual void SetFlexForView(CefRefPtr<CefView> view, int flex) = 0;
  virtual void ClearFlexForView(CefRefPtr<CefView> view) = 0;
};

class CefFillLayout : public virtual CefLayout {};

// Panels: views with children and a layout (fill layout by default).
class CefPanelDelegate : public virtual CefViewDelegate {};

class CefPanel : public virtual CefView {
 public:
  static CefRefPtr<CefPanel> CreatePanel(CefRefPtr<CefPanelDelegate> delegate);
  virtual CefRefPtr<CefWindow> AsWindow() = 0;
  virtual CefRefPtr<CefFillLayout> SetToFillLayout() = 0;
  virtual CefRefPtr<CefBoxLayout> SetToBoxLayout(const CefBoxLayoutSettings& settings) = 0;
  virtual CefRefPtr<CefLayout> GetLayout() = 0;
  virtual void Layout() = 0;
  virtual void AddChildView(CefRefPtr<CefView> view) = 0;
  virtual void AddChildViewAt(CefRefPtr<CefView> view, int index) = 0;
  virtual void ReorderChildView(CefRefPtr<CefView> view, int index) = 0;
  virtual void RemoveChildView(CefRefPtr<CefView> view) = 0;
  virtual void RemoveAllChildViews() = 0;
  virtual size_t GetChildViewCount() = 0;
  virtual CefRefPtr<CefView> GetChildViewAt(int index) = 0;
};

// Views drawn over a window's contents, placed by their docking mode.
class CefOverlayController : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual bool IsSame(CefRefPtr<CefOverlayController> that) = 0;
  virtual CefRefPtr<CefView> GetContentsView() = 0;
  virtual CefRefPtr<CefWindow> GetWindow() = 0;
  virtual cef_docking_mode_t GetDockingMode() = 0;
  virtual void Destroy() = 0;
  // In window coordinates; docked overlays are placed from their size and insets.
  virtual void SetBounds(const CefRect& bounds) = 0;
  virtual CefRect GetBounds() = 0;
  virtual CefRect GetBoundsInScreen() = 0;
  virtual void SetSize(const CefSize& size) = 0;
  virtual CefSize GetSize() = 0;
  virtual void SetPosition(const CefPoint& position) = 0;
  virtual CefPoint GetPosition() = 0;
  virtual void SetInsets(const CefInsets& insets) = 0;
  virtual CefInsets GetInsets() = 0;
  virtual void SizeToPreferredSize() = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual bool IsVisible() = 0;
  virtual bool IsDrawn() = 0;
};
