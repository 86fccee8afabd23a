#include "page_channel.h"

#include "browser_impl.h"
#include "include/base/cef_logging.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/cef_app.h"
#include "internal_hooks.h"
#include "page_hooks.h"
#include "page_wire.h"
#include "renderer_host.h"
#include "resource_loader.h"
#include "values_impl.h"
#include "webkit_network.h"

namespace cef_page {
namespace {

// Renderer on its own thread of this process: each message crosses in its byte form (the one a
// socket to a renderer process would carry), decoded on the receiving thread, so nothing is
// shared between the sides; received process messages are read-only.
bool Deliver(CefThreadId thread, const PageMessage& message, void (*handle)(const PageMessage&)) {
  std::string bytes = EncodePageMessage(message);
  return CefPostTask(thread, base::OnceClosure([bytes = std::move(bytes), handle] {
                       PageMessage received;
                       if (!DecodePageMessage(bytes, &received)) {
                         LOG(ERROR) << "Malformed page message dropped";
                         return;
                       }
                       if (received.message) cef_internal::SetReadOnly(received.message);
                       handle(received);
                     }));
}

class InProcessChannel : public PageChannel {
 public:
  void SendToRenderer(const PageMessage& message) override {
    if (!Deliver(TID_RENDERER, message, HandleRendererMessage))
      LOG(WARNING) << "Renderer not running; message dropped";
  }
  void SendToBrowser(const PageMessage& message) override {
    if (!Deliver(TID_UI, message, HandleBrowserMessage))
      LOG(WARNING) << "UI thread not running; message dropped";
  }
};

CefRefPtr<CefRenderProcessHandler>& RenderHandlerSlot() {
  static CefRefPtr<CefRenderProcessHandler> handler;
  return handler;
}

void Initialize() {
  CefRefPtr<CefRenderProcessHandler> handler;
  if (CefRefPtr<CefApp> app = cef_internal::CurrentApp()) handler = app->GetRenderProcessHandler();
  if (!handler) handler = RenderHandlerForStart();
  StartRenderer(handler);
  if (webkit::EngineChosen() && !webkit::StartEngine()) LOG(ERROR) << "The web engine did not start";
}

void Shutdown() {
  // The embedded browser treats shutting down with browsers still open as a fault of the caller.
  std::vector<CefRefPtr<BrowserImpl>> open = AllBrowsers();
  if (!open.empty()) {
    std::string ids;
    for (auto& browser : open) ids += " " + std::to_string(browser->GetIdentifier());
    LOG(FATAL) << "CefShutdown with " << open.size() << " browser(s) still open:" << ids;
  }
  StopLoading();
  webkit::StopEngine();
  StopRenderer();
  ClearSchemeFactories();
}

cef_internal::LifecycleHookRegistrar g_registrar({"pages", 100, Initialize, Shutdown});

}  // namespace

PageChannel* Channel() {
  static InProcessChannel channel;
  return &channel;
}

void SetRenderProcessHandler(CefRefPtr<CefRenderProcessHandler> handler) {
  RenderHandlerSlot() = handler;
}

CefRefPtr<CefRenderProcessHandler> RenderHandlerForStart() { return RenderHandlerSlot(); }


}  // namespace cef_page

