// Focus changes of a page's main frame, for the renderer's OnFocusedNodeChanged.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <string>

#include "include/cef_render_process_handler.h"

namespace web_focus {

// Watches the focused element of the frame's document; each change goes to
// web_renderer::OnFocusedNodeChanged (an empty tag when nothing is focused).
void Watch(WebKitWebPage* page, JSCContext* context);

// The focused element as the renderer's handler sees it.
CefRefPtr<CefDOMNode> MakeNode(const std::string& tag, bool editable);

}  // namespace web_focus
