// A child window drawn with Direct2D: the base of the title bar and its camera-status element.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include <d2d1.h>
#include <d3d11.h>
#include <dwrite.h>
#include <dxgi1_6.h>
#include <windows.h>
#include <winrt/base.h>

namespace orvik {

// A failed drawing call's HRESULT.
class com_exception : public std::exception {
 public:
  explicit com_exception(HRESULT hr);
  const char* what() const noexcept override { return text_; }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
  char text_[40];
};

class null_exception : public std::exception {
 public:
  const char* what() const noexcept override { return "Nullptr exception"; }
};

inline void ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) throw com_exception(hr);
}

// The colours of the title bar, by theme (1 dark, anything else light).
namespace titlebar_colors {
D2D1_COLOR_F Background(int theme);
D2D1_COLOR_F Hover(int theme);
D2D1_COLOR_F CloseHover();
D2D1_COLOR_F Icon(int theme, bool active);
D2D1_COLOR_F CameraIcon(int theme);
D2D1_COLOR_F Accent();
}  // namespace titlebar_colors

class D2DWindowBase {
 public:
  virtual ~D2DWindowBase();
  virtual HRESULT Render(ID2D1DeviceContext5* context) = 0;
  virtual void OnThemeChanged(int /*theme*/) {}
  // 0: not handled, the default window procedure answers.
  virtual LRESULT WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) = 0;
  virtual void Refresh() {}
  virtual void SetVisible(int value) { visibility_ = value; }

  void RequestRedraw();
  void SetTheme(int theme);
  int GetTheme() const { return theme_; }
  HWND GetWindowHandle() const { return hwnd_; }
  // True when the foreground window belongs to this process.
  static bool IsApplicationActive();

 protected:
  D2DWindowBase(std::wstring window_name, HWND parent, std::wstring class_name);
  static void RegisterWindowClass(const wchar_t* class_name);
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  // The first adapter by the executable's stored GPU preference; null when there is none.
  static winrt::com_ptr<IDXGIAdapter1> SelectAdapter();
  void CreateDeviceResources();
  void ReleaseDeviceResources();
  // WM_SIZE: new buffers of the window's size for the swap chain.
  void Resize();
  void Paint();
  UINT Dpi() const;
  // Draws BINARY resource `icon_id` (an SVG document) recoloured with `color`, at `size` pixels
  // with its top left at (x, y), rotated by `angle` degrees about its centre. Each icon is parsed
  // once per size and kept with the device context.
  void DrawSvgIcon(ID2D1DeviceContext5* context, int icon_id, int size, float x, float y, const D2D1_COLOR_F& color,
                   float angle = 0.0f);

  std::wstring window_name_;
  int theme_ = 0;
  HWND hwnd_ = nullptr;
  HWND parent_ = nullptr;
  std::wstring class_name_;
  int visibility_ = 0;
  winrt::com_ptr<ID2D1DeviceContext5> context_;
  winrt::com_ptr<ID3D11Device1> d3d_device_;
  winrt::com_ptr<ID2D1Device> d2d_device_;
  winrt::com_ptr<IDXGISwapChain1> swap_chain_;
  winrt::com_ptr<ID2D1Bitmap1> target_bitmap_;
  winrt::com_ptr<ID2D1Factory1> factory_;

 private:
  struct Icon {
    winrt::com_ptr<ID2D1SvgDocument> document;
    D2D1_COLOR_F color{};
    bool coloured = false;
  };
  std::map<std::pair<int, int>, Icon> icons_;  // by (icon, size), of context_
};

}  // namespace orvik
