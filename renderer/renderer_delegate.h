// A receiver of the renderer application's events, told of each in the application's order.
#pragma once

#include "include/cef_load_handler.h"
#include "include/cef_render_process_handler.h"

namespace client {

class ClientAppRenderer;

class RendererDelegate : public virtual CefBaseRefCounted {
 public:
  virtual void OnWebKitInitialized(CefRefPtr<ClientAppRenderer> /*app*/) {}
  virtual void OnBrowserCreated(CefRefPtr<ClientAppRenderer> /*app*/, CefRefPtr<CefBrowser> /*browser*/,
                                CefRefPtr<CefDictionaryValue> /*extra_info*/) {}
  virtual void OnBrowserDestroyed(CefRefPtr<ClientAppRenderer> /*app*/, CefRefPtr<CefBrowser> /*browser*/) {}
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler(CefRefPtr<ClientAppRenderer> /*app*/) { return nullptr; }
  virtual void OnContextCreated(CefRefPtr<ClientAppRenderer> /*app*/, CefRefPtr<CefBrowser> /*browser*/,
                                CefRefPtr<CefFrame> /*frame*/, CefRefPtr<CefV8Context> /*context*/) {}
  virtual void OnContextReleased(CefRefPtr<ClientAppRenderer> /*app*/, CefRefPtr<CefBrowser> /*browser*/,
                                 CefRefPtr<CefFrame> /*frame*/, CefRefPtr<CefV8Context> /*context*/) {}
  virtual void OnUncaughtException(CefRefPtr<ClientAppRenderer> /*app*/, CefRefPtr<CefBrowser> /*browser*/,
                                   CefRefPtr<CefFrame> /*frame*/, CefRefPtr<CefV8Context> /*context*/,
                                   CefRefPtr<CefV8Exception> /*exception*/,
                                   CefRefPtr<CefV8StackTrace> /*stack_trace*/) {}
  virtual void OnFocusedNodeChanged(CefRefPtr<ClientAppRenderer> /*app*/, CefRefPtr<CefBrowser> /*browser*/,
                                    CefRefPtr<CefFrame> /*frame*/, CefRefPtr<CefDOMNode> /*node*/) {}
  // True when the delegate handled the message.
  virtual bool OnProcessMessageReceived(CefRefPtr<ClientAppRenderer> /*app*/, CefRefPtr<CefBrowser> /*browser*/,
                                        CefRefPtr<CefFrame> /*frame*/, CefProcessId /*source_process*/,
                                        CefRefPtr<CefProcessMessage> /*message*/) {
    return false;
  }
};

}  // namespace client
