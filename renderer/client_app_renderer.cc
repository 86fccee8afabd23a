#include "renderer/client_app_renderer.h"

#include "include/base/cef_logging.h"
#include "include/cef_v8.h"

namespace client {

void ClientAppRenderer::OnUncaughtException(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefV8Context> /*context*/,
                                            CefRefPtr<CefV8Exception> exception,
                                            CefRefPtr<CefV8StackTrace> /*stack_trace*/) {
  LOG(ERROR) << "Uncaught exception in " << (frame ? frame->GetURL().ToString() : std::string()) << ": "
             << (exception ? exception->GetMessage().ToString() : std::string());
}

}  // namespace client
