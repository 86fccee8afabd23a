// The title bar's virtual-camera status: icon, text and chevron.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "browser/d2d_window_base.h"

namespace orvik {

// 0 nothing, 1 attention (install, uninstall, enable), 2 connected, 3 standby.
enum CameraStatusKind : int {
  // Leaves out the icon only; Render still draws the text and the chevron.
  CameraStatusNone = 0,
  CameraStatusAttention = 1,
  CameraStatusConnected = 2,
  CameraStatusStandby = 3,
};

class CameraStatusView : public D2DWindowBase {
 public:
  static std::unique_ptr<CameraStatusView> Create(HWND parent, const std::wstring& window_name = L"CameraStatus");

  HRESULT Render(ID2D1DeviceContext5* context) override;
  LRESULT WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override;
  // 1 hides the element, anything else shows it.
  void SetVisible(int value) override;

  void SetStatus(const std::wstring& text, CameraStatusKind kind);
  // Replaces the earlier callback; an empty function is accepted and makes clicks do nothing.
  void SetOnClick(std::function<void()> callback) { click_callback_ = std::move(callback); }
  void SetPressed(bool pressed);
  RECT PreferredRect() const;

  const std::wstring& text() const { return text_; }
  CameraStatusKind kind() const { return kind_; }
  bool pressed() const { return pressed_; }

 private:
  CameraStatusView(HWND parent, const std::wstring& window_name);
  void UpdateTextLayout();
  // Scales a length given for 96 DPI to the window's DPI and cuts the fraction: 18 at 120 DPI
  // gives 22, not 22.5.
  int Px(int dip) const { return dip * static_cast<int>(Dpi()) / 96; }

  CameraStatusKind kind_ = CameraStatusNone;
  std::function<void()> click_callback_;
  std::wstring text_;
  bool hovered_ = false;
  bool tracking_ = false;
  static constexpr int kIconSize = 18;
  static constexpr int kSpacing = 4;
  // Null before the first layout and after a failed one; Render builds it then.
  winrt::com_ptr<IDWriteTextLayout> text_layout_;
  winrt::com_ptr<IDWriteFactory> dwrite_;
  static constexpr int kMaxTextExtent = 350;
  // Height of the box in which the text is centred, taken from here and not from the window's real
  // height.
  static constexpr int kHeight = 32;
  bool pressed_ = false;
};

}  // namespace orvik
