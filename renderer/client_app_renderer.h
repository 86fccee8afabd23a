// Application object of the renderer process. The page API is not installed yet: pages run
// with the embedded browser's own objects only.
#pragma once

#include "browser/client_app.h"
#include "include/cef_render_process_handler.h"

namespace client {

class ClientAppRenderer : public ClientApp, public CefRenderProcessHandler {
 public:
  ClientAppRenderer() = default;

  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                           CefRefPtr<CefV8StackTrace> stack_trace) override;
};

}  // namespace client
