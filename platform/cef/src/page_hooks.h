// Start-up of the page and renderer parts (run by CefInitialize and CefShutdown through a lifecycle hook).
#pragma once

#include "include/cef_render_process_handler.h"

namespace cef_page {

// The renderer's handler when the application supplies none (tests).
void SetRenderProcessHandler(CefRefPtr<CefRenderProcessHandler> handler);
CefRefPtr<CefRenderProcessHandler> RenderHandlerForStart();

// Test recording of the calls browsers receive (off unless a test turns it on).
void SetRecording(bool on);
bool IsRecording();

}  // namespace cef_page
