/*
 * Creates one 1x1 top-level window, not shown here, and publishes it through a file-level pointer
 * that the constructor sets and the destructor clears. GetWindowHandle reads that pointer, so it
 * may be called only in between.
 */
#include "browser/temp_window_win.h"

#include "include/base/cef_logging.h"

namespace client {

namespace {

const wchar_t kWndClass[] = L"Client_TempWindow";
TempWindowWin* g_temp_window = nullptr;

}  // namespace

TempWindowWin::TempWindowWin() {
  DCHECK(!g_temp_window);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = instance;
  wc.lpszClassName = kWndClass;
  RegisterClassExW(&wc);  // a repeated registration fails harmlessly
  hwnd_ = CreateWindowExW(0, kWndClass, nullptr, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 1, 1, nullptr,
                          nullptr, instance, nullptr);
  // Unlike DCHECK, also checked in release builds.
  CHECK(hwnd_);
  g_temp_window = this;
}

TempWindowWin::~TempWindowWin() {
  g_temp_window = nullptr;
  DestroyWindow(hwnd_);
}

HWND TempWindowWin::GetWindowHandle() {
  DCHECK(g_temp_window);
  return g_temp_window->hwnd_;
}

}  // namespace client
