// The browser end of the native bridge: carries out the messages that pages send.
#pragma once

#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"
#include "include/wrapper/cef_message_router.h"

namespace client {

class BridgeTargets;

// The body of ClientHandler::OnProcessMessageReceived: offers the message to the router, then
// carries out the page-to-browser messages and sends their replies. `editable_focused` is the
// handler's field written by the focus report. Runs on the UI thread.
bool DispatchBridgeMessage(CefRefPtr<CefMessageRouterBrowserSide> router, bool& editable_focused,
                           CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefProcessId source_process, CefRefPtr<CefProcessMessage> message);

// The same against the given targets. A message other than the router's and the focus report
// is carried out only when the sending frame is on the web application's origin or on the
// internal host; any other is refused with a log line.
bool DispatchBridgeMessage(BridgeTargets& targets, CefRefPtr<CefMessageRouterBrowserSide> router,
                           bool& editable_focused, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefProcessId source_process, CefRefPtr<CefProcessMessage> message);

// Ends the pending script evaluations of a browser whose renderer has gone or which closed
// (ClientHandler::OnRenderProcessTerminated and OnBeforeClose); their completions are dropped.
void EndBridgeEvaluations(CefRefPtr<CefBrowser> browser);

}  // namespace client
