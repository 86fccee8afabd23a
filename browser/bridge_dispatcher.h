// The browser end of the native bridge: carries out the messages that pages send.
#pragma once

#include <string_view>

#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"
#include "include/wrapper/cef_message_router.h"

namespace client {

class BridgeTargets;

// True when the document `frame` shows may use the bridge, by its security origin: the internal
// host or the origin of `app_url`. A sandboxed document at the application's address has an opaque
// origin; about:srcdoc, about:blank and blob: documents have the origin they inherit.
bool IsBridgeFrame(CefRefPtr<CefFrame> frame, std::string_view app_url);

// The body of ClientHandler::OnProcessMessageReceived: offers the message to the router, then
// carries out the page-to-browser messages and sends their replies. `editable_focused` is the
// handler's field written by the focus report. Runs on the UI thread.
bool DispatchBridgeMessage(CefRefPtr<CefMessageRouterBrowserSide> router, bool& editable_focused,
                           CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefProcessId source_process, CefRefPtr<CefProcessMessage> message);

// The same against the given targets. A message other than the router's and the focus report
// is carried out only when the sending frame's document is of the web application's origin or
// of the internal host (IsBridgeFrame); any other is refused with a log line.
bool DispatchBridgeMessage(BridgeTargets& targets, CefRefPtr<CefMessageRouterBrowserSide> router,
                           bool& editable_focused, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefProcessId source_process, CefRefPtr<CefProcessMessage> message);

// Ends the pending script evaluations of a browser whose renderer has gone or which closed
// (ClientHandler::OnRenderProcessTerminated and OnBeforeClose); their completions are dropped.
void EndBridgeEvaluations(CefRefPtr<CefBrowser> browser);

}  // namespace client
