// Start-up of the page and renderer parts.
#pragma once

#include "include/cef_render_process_handler.h"

namespace cef_page {

// The renderer's handler when the application supplies none (tests).
void SetRenderProcessHandler(CefRefPtr<CefRenderProcessHandler> handler);
CefRefPtr<CefRenderProcessHandler> RenderHandlerForStart();

// What the lifecycle hook runs (also callable directly where CefInitialize is not used).
void InitializePages();
void ShutdownPages();

}  // namespace cef_page
