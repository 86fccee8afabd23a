// The renderer side of browsers in the web process: the application's render-process handler,
// browsers and frames of this process, V8 contexts over the frames' own contexts, and process
// messages to and from the browser side.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <string>

namespace web_renderer {

// Loads the renderer application from `module` (a library exporting OrvikRendererApp); without
// one, pages run without renderer-side handlers.
void Start(WebKitWebExtension* extension, const std::string& module);
void OnPageCreated(WebKitWebPage* page);
// Every frame's new window object (the default script world).
void OnWindowObjectCleared(WebKitWebPage* page, WebKitFrame* frame, JSCContext* context);
// The identifier of a frame inside the page (the engine's `engine_id`); "" when unknown.
std::string FrameId(WebKitWebPage* page, guint64 engine_id);
// An identifier for the frame not made yet that asks for its first document `url`: the frame
// takes it when that document arrives ("" before the browser side introduced the browser).
std::string NewFrameId(WebKitWebPage* page, const std::string& url);
// That document's request was redirected.
void NewFrameRedirected(WebKitWebPage* page, const std::string& from, const std::string& to);

// A "cef" message of the browser side; true when taken.
bool OnMessage(WebKitWebPage* page, const std::string& bytes);

// The main frame's focused element changed (an empty tag: none).
void OnFocusedNodeChanged(WebKitWebPage* page, const std::string& tag, bool editable);

}  // namespace web_renderer
