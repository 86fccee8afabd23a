// Screen-share sources for the picker page: the monitors and the top-level windows of other
// programs, and BMP previews of them for the "orvik-client-media" host.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "include/cef_browser.h"

namespace orvik {

struct ScreenshareMediaSource {
  HANDLE handle = nullptr;
  std::wstring type;
  std::wstring id;
  std::wstring title;
  std::wstring preview;
  std::wstring processName;
};

class ScreenshareMedia {
 public:
  // Answers "enumerateScreenshareMedia_success" [true, request id, one dictionary per source] to
  // the browser's main frame: monitors first when asked, then windows front to back. UI thread.
  static void EnumerateSources(CefRefPtr<CefBrowser> browser, bool screens, bool windows, int request_id);
  // The sources as listed, monitors first.
  static std::vector<ScreenshareMediaSource> ListSources(bool screens, bool windows);

  // "window" captures the window with the handle `id`, any other type the display device with
  // the index `id`. True with `picture` replaced by a BMP file; false with it unchanged. UI thread.
  static bool CapturePreview(std::string type, int id, std::vector<uint8_t>& picture);
  static bool CaptureDisplay(int index, std::vector<uint8_t>& picture);
  // Only a window that the list would show: a visible top-level window of another program.
  static bool CaptureWindow(HWND hwnd, std::vector<uint8_t>& picture);

  // The image file name of the window's program, or empty.
  static std::wstring GetProcessName(HWND hwnd);

 private:
  static BOOL MonitorEnumProc(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM data);
  static BOOL WindowEnumProc(HWND hwnd, LPARAM data);
};

}  // namespace orvik
