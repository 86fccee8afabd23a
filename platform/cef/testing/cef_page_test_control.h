// Test control of the page and renderer parts of the embedded-browser stand-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "include/cef_browser.h"

namespace cef_page_testing {

// Calls a browser received that have no other observer (LoadURL, ExecuteJavaScript, SetFocus,
// DevTools, document.execCommand, frame editing commands, resizes...), oldest first; the list is
// emptied. Calls are recorded only while recording is on (off by default), and a browser keeps
// the newest kMaxRecordedCommands of them.
std::vector<std::string> TakeRecordedCommands(CefRefPtr<CefBrowser> browser);
constexpr size_t kMaxRecordedCommands = 1000;
void SetRecording(bool on);
bool IsRecording();

// Turns recording on for its lifetime.
class ScopedRecording {
 public:
  ScopedRecording() { SetRecording(true); }
  ~ScopedRecording() { SetRecording(false); }
  ScopedRecording(const ScopedRecording&) = delete;
  ScopedRecording& operator=(const ScopedRecording&) = delete;
};

// Browsers created and not yet closed.
size_t OpenBrowserCount();

// The loopback port of the engine's network service; 0 when it is not running.
uint16_t NetworkServicePort();

// The picture of a browser's page on the web engine: premultiplied ARGB pixels, rows top to
// bottom. False when the engine gives none.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
bool BrowserPicture(CefRefPtr<CefBrowser> browser, Picture* picture);
bool WriteBrowserPicture(CefRefPtr<CefBrowser> browser, const std::string& png_path);
// Top-level windows of the web engine still open, after CefShutdown too.
size_t EngineWindowCount();
// The process id of a browser's web process on the web engine (0 when unknown).
int WebProcessId(CefRefPtr<CefBrowser> browser);

}  // namespace cef_page_testing
