// The renderer: browsers, frames and contexts of the renderer side on TID_RENDERER.
#pragma once

#include "include/cef_render_process_handler.h"

namespace cef_page {

// Starts the renderer thread with the handler of the application (may be null).
void StartRenderer(CefRefPtr<CefRenderProcessHandler> handler);
// Releases every context and browser of the renderer and stops its thread.
void StopRenderer();

}  // namespace cef_page
