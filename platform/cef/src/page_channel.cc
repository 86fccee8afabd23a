#include "page_channel.h"

#include "browser_impl.h"
#include "include/base/cef_logging.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/cef_app.h"
#include "internal_hooks.h"
#include "page_hooks.h"
#include "renderer_host.h"
#include "resource_loader.h"
#include "values_impl.h"

namespace cef_page {
namespace {

// Renderer on its own thread of this process: each message crosses as a deep copy posted to the
// receiving thread; received process messages are read-only.
class InProcessChannel : public PageChannel {
 public:
  void SendToRenderer(const PageMessage& message) override {
    PageMessage copy = message.DeepCopy();
    if (copy.message) cef_internal::SetReadOnly(copy.message);
    if (!CefPostTask(TID_RENDERER,
                     base::OnceClosure([copy = std::move(copy)] { HandleRendererMessage(copy); }))) {
      LOG(WARNING) << "Renderer not running; message dropped";
    }
  }
  void SendToBrowser(const PageMessage& message) override {
    PageMessage copy = message.DeepCopy();
    if (copy.message) cef_internal::SetReadOnly(copy.message);
    if (!CefPostTask(TID_UI,
                     base::OnceClosure([copy = std::move(copy)] { HandleBrowserMessage(copy); }))) {
      LOG(WARNING) << "UI thread not running; message dropped";
    }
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
}

void Shutdown() {
  // Browsers still open are closed without their events, as the process is going away.
  for (auto& browser : AllBrowsers()) {
    LOG(WARNING) << "Browser " << browser->GetIdentifier() << " still open at shut-down";
  }
  StopLoading();
  StopRenderer();
  ClearSchemeFactories();
}

cef_internal::LifecycleHookRegistrar g_registrar({"pages", 100, Initialize, Shutdown});

}  // namespace

PageMessage PageMessage::DeepCopy() const {
  PageMessage copy = *this;
  if (message) copy.message = message->Copy();
  if (dictionary) copy.dictionary = dictionary->Copy(false);
  return copy;
}

PageChannel* Channel() {
  static InProcessChannel channel;
  return &channel;
}

void SetRenderProcessHandler(CefRefPtr<CefRenderProcessHandler> handler) {
  RenderHandlerSlot() = handler;
}

CefRefPtr<CefRenderProcessHandler> RenderHandlerForStart() { return RenderHandlerSlot(); }

void InitializePages() { Initialize(); }
void ShutdownPages() { Shutdown(); }

}  // namespace cef_page

