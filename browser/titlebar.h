// The custom caption of a native root window: menu, minimize, maximize/restore and close buttons
// and the camera-status element, drawn with Direct2D in both themes.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "browser/camera_status_view.h"
#include "browser/d2d_window_base.h"

namespace orvik {

struct TitlebarOptions {
  bool show_close = true;
  bool show_maximize = true;
  bool show_minimize = true;
  bool show_menu = true;
};

// The caption rectangle for the window's DPI (its client rectangle, cut to the caption height).
RECT CaptionHeightForDpi(HWND hwnd);

class Titlebar : public D2DWindowBase {
 public:
  enum Button : int { kNone = 0, kMinimize = 1, kMaximize = 2, kClose = 3, kMenu = 4 };

  static std::unique_ptr<Titlebar> Create(HWND parent, const std::wstring& window_name,
                                          const TitlebarOptions& options, bool flag);

  HRESULT Render(ID2D1DeviceContext5* context) override;
  void OnThemeChanged(int theme) override;
  LRESULT WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override;
  void Refresh() override;
  void SetVisibleFlag(int value) { SetVisible(value); }

  void SetOnClose(std::function<void()> callback) { close_callback_ = std::move(callback); }
  void SetOnMaximize(std::function<void()> callback) { maximize_callback_ = std::move(callback); }
  void SetOnMinimize(std::function<void()> callback) { minimize_callback_ = std::move(callback); }
  void SetOnMenu(std::function<void(int, int)> callback) { menu_callback_ = std::move(callback); }
  void SetOnCameraStatusClick(std::function<void()> callback);

  // Close, maximize, minimize, menu; a hidden button's rectangle is all zeros.
  std::array<RECT, 4> ButtonRects(const RECT& client) const;
  // Hit-tests the cursor (client coordinates) against the buttons; redraws on a change.
  void UpdateHover(POINT cursor);
  // Runs the hovered button's callback (the menu gets the point); false when none is hovered.
  bool HandleClick(POINT point);
  bool IsButtonHovered() const { return hovered_button_ != kNone; }
  int hovered_button() const { return hovered_button_; }
  void Invalidate() { RequestRedraw(); }

  void SetCameraStatus(const std::wstring& text, CameraStatusKind kind);
  // 1 hides the element, anything else shows it.
  void SetCameraStatusVisible(int value);
  void SetCameraStatusActive();
  void ClearCameraStatusActive();
  void LayoutCameraStatus();
  CameraStatusView* camera_status() const { return camera_status_.get(); }

  void SetFlag(int flag) { flag_ = flag; }

 private:
  Titlebar(HWND parent, const std::wstring& window_name, const TitlebarOptions& options);
  void DrawButton(ID2D1DeviceContext5* context, const RECT& rect, Button button, int icon_id, int icon_size);

  int hovered_button_ = kNone;
  std::function<void()> close_callback_;
  std::function<void()> maximize_callback_;
  std::function<void()> minimize_callback_;
  std::function<void(int, int)> menu_callback_;
  std::function<void()> camera_status_callback_;
  TitlebarOptions options_;
  std::unique_ptr<CameraStatusView> camera_status_;
  bool camera_status_pressed_ = false;
  static constexpr int kButtonWidth = 47;
  static constexpr int kIconSize = 16;
  int flag_ = 0;
};

}  // namespace orvik
