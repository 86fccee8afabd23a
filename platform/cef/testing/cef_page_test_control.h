// Test control of the page and renderer parts of the embedded-browser stand-in.
#pragma once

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

}  // namespace cef_page_testing
