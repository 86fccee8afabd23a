/*
 * Passes context and message events of the render process on to CEF's renderer-side message
 * router, and tells the browser process when focus moves between editable and other nodes.
 * OnWebKitInitialized creates the router and has to come first: until then context events are
 * dropped and messages count as not handled. The focus report goes its own way, as a message with
 * one boolean sent through the focused node's frame, and needs no router.
 */
#include "renderer/message_router_delegate.h"

#include "browser/bridge_messages.h"
#include "include/cef_crash_util.h"
#include "renderer/client_app_renderer.h"

namespace client {

void MessageRouterDelegate::OnWebKitInitialized(CefRefPtr<ClientAppRenderer> /*app*/) {
  if (CefCrashReportingEnabled()) {
    CefSetCrashKeyValue("testkey_small1", "value1_small_renderer");
    CefSetCrashKeyValue("testkey_small2", "value2_small_renderer");
    CefSetCrashKeyValue("testkey_medium1", "value1_medium_renderer");
    CefSetCrashKeyValue("testkey_medium2", "value2_medium_renderer");
    CefSetCrashKeyValue("testkey_large1", "value1_large_renderer");
    CefSetCrashKeyValue("testkey_large2", "value2_large_renderer");
  }
  // The browser side's router has to use the same configuration, or the two sides do not recognise
  // each other's messages.
  message_router_ = CefMessageRouterRendererSide::Create(CefMessageRouterConfig());
}

void MessageRouterDelegate::OnContextCreated(CefRefPtr<ClientAppRenderer> /*app*/, CefRefPtr<CefBrowser> browser,
                                             CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) {
  if (message_router_) message_router_->OnContextCreated(browser, frame, context);
}

void MessageRouterDelegate::OnContextReleased(CefRefPtr<ClientAppRenderer> /*app*/, CefRefPtr<CefBrowser> browser,
                                              CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) {
  if (message_router_) message_router_->OnContextReleased(browser, frame, context);
}

void MessageRouterDelegate::OnFocusedNodeChanged(CefRefPtr<ClientAppRenderer> /*app*/,
                                                 CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame,
                                                 CefRefPtr<CefDOMNode> node) {
  // No node at all, as when focus is lost, counts as not editable.
  const bool editable = node && node->IsEditable();
  // Only a change is sent. Focusing a text field sends true, moving on to a second field sends
  // nothing, and leaving it for a link sends false.
  if (editable == last_node_editable_) return;
  last_node_editable_ = editable;
  if (!frame) return;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(bridge::kFocusedNodeChanged);
  message->GetArgumentList()->SetBool(0, editable);
  frame->SendProcessMessage(PID_BROWSER, message);
}

bool MessageRouterDelegate::OnProcessMessageReceived(CefRefPtr<ClientAppRenderer> /*app*/,
                                                     CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                     CefProcessId source_process,
                                                     CefRefPtr<CefProcessMessage> message) {
  return message_router_ && message_router_->OnProcessMessageReceived(browser, frame, source_process, message);
}

}  // namespace client
