// The benchmark's renderer application: the product's, answering "bench_ping" itself below the
// page API. It runs, as a library, in the web engine's web process.
#pragma once

#include "include/cef_process_message.h"
#include "renderer/client_app_renderer.h"

class BenchRenderer : public client::ClientAppRenderer {
 public:
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName().ToString() == "bench_ping") {
      frame->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create("bench_pong"));
      return true;
    }
    return client::ClientAppRenderer::OnProcessMessageReceived(browser, frame, source, message);
  }
};
