/*
 * Wraps Win32 calls that store per-window data, swap window procedures, report DPI and load
 * strings. The two setters treat failure as fatal, whereas the scale and string functions fall
 * back to a default. Scale factors are relative to 96 DPI, so 144 DPI gives 1.5.
 */
#include "browser/util_win.h"

#include "include/base/cef_logging.h"

namespace client {

void SetWindowUserData(HWND hWnd, void* ptr) {
  // The call returns the previous value, which may rightly be 0. Clearing the last error first
  // lets the check tell that case from a failure.
  SetLastError(ERROR_SUCCESS);
  LONG_PTR result = ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(ptr));
  CHECK(result != 0 || GetLastError() == ERROR_SUCCESS);
}

WNDPROC SetWindowProc(HWND hWnd, WNDPROC wndProc) {
  WNDPROC old = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(hWnd, GWLP_WNDPROC));
  CHECK(old != nullptr);
  SetLastError(ERROR_SUCCESS);
  LONG_PTR result = ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(wndProc));
  CHECK(result != 0 || GetLastError() == ERROR_SUCCESS);
  return old;
}

float GetSystemScaleFactor() {
  static float scale_factor = 0;
  if (scale_factor == 0) scale_factor = static_cast<float>(GetDpiForSystem()) / 96.0f;
  return scale_factor;
}

bool IsProcessPerMonitorDpiAware() {
  static const bool aware = [] {
    PROCESS_DPI_AWARENESS awareness = PROCESS_DPI_UNAWARE;
    return GetProcessDpiAwareness(nullptr, &awareness) == S_OK && awareness == PROCESS_PER_MONITOR_DPI_AWARE;
  }();
  return aware;
}

float GetWindowScaleFactor(HWND hwnd) {
  if (hwnd) {
    UINT dpi = GetDpiForWindow(hwnd);
    // A DPI of 0 means the handle was not valid; the system factor then stands in.
    if (dpi) return static_cast<float>(dpi) / 96.0f;
  }
  return GetSystemScaleFactor();
}

std::wstring LoadResourceString(UINT id) {
  wchar_t buffer[100] = {};
  // The size of 100 includes the terminator, so longer strings are cut to 99 characters.
  int n = LoadStringW(GetModuleHandleW(nullptr), id, buffer, 100);
  return std::wstring(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace client
