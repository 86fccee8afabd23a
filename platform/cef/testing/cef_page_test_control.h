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
// DevTools, document.execCommand, frame editing commands...), oldest first; the list is emptied.
std::vector<std::string> TakeRecordedCommands(CefRefPtr<CefBrowser> browser);

// Browsers created and not yet closed.
size_t OpenBrowserCount();

}  // namespace cef_page_testing
