// Test control of the page and renderer parts of the embedded-browser stand-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_render_process_handler.h"

namespace cef_page_testing {

// The renderer's handler when the application gives none; set before start-up.
void SetRenderProcessHandler(CefRefPtr<CefRenderProcessHandler> handler);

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

// Pages run on the web engine (WebKitGTK) instead of the built-in path; set before CefInitialize.
// ORVIK_PAGE_ENGINE ("webkit", "builtin") chooses too; the engine is the default.
void UseWebEngine(bool use);
// Whether pages run on the web engine.
bool UsesWebEngine();

// Chooses the page engine for its lifetime (set before CefInitialize), then the one before.
class ScopedPageEngine {
 public:
  explicit ScopedPageEngine(bool web_engine) : before_(UsesWebEngine()) { UseWebEngine(web_engine); }
  ~ScopedPageEngine() { UseWebEngine(before_); }
  ScopedPageEngine(const ScopedPageEngine&) = delete;
  ScopedPageEngine& operator=(const ScopedPageEngine&) = delete;

 private:
  bool before_;
};

// The picture of a browser's page on the web engine: premultiplied ARGB pixels, rows top to
// bottom. False on the built-in path or when the engine gives none.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
bool BrowserPicture(CefRefPtr<CefBrowser> browser, Picture* picture);
bool WriteBrowserPicture(CefRefPtr<CefBrowser> browser, const std::string& png_path);
// Top-level windows of the web engine still open, after CefShutdown too (0 on the built-in path).
size_t EngineWindowCount();
// The process id of a browser's web process on the web engine (0 when unknown).
int WebProcessId(CefRefPtr<CefBrowser> browser);

}  // namespace cef_page_testing
