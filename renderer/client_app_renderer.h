// The renderer process's application object: passes the render-process events to its
// delegates, installs the page API (twenty window functions and gHybrid) into every context of
// a trusted frame, and carries out the browser process's messages in the page.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "browser/client_app.h"
#include "include/cef_render_process_handler.h"
#include "renderer/renderer_delegate.h"

namespace client {

class ControlMessageHandler;
class HybridApi;
class ScreenshareMediaHandler;
class StreamDeckPromptHandler;
class WindowBridgeHandler;

class ClientAppRenderer : public ClientApp, public CefRenderProcessHandler {
 public:
  ClientAppRenderer();
  ~ClientAppRenderer() override;

  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  void OnWebKitInitialized() override;
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extra_info) override;
  void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;
  CefRefPtr<CefLoadHandler> GetLoadHandler() override;
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override;
  void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                           CefRefPtr<CefV8StackTrace> stack_trace) override;
  void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefDOMNode> node) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefProcessId source_process, CefRefPtr<CefProcessMessage> message) override;

  CefRefPtr<ScreenshareMediaHandler> screenshare_media_handler() const;

 private:
  // The security origin of the document of `context`, as the page sees it in `self.origin`.
  static std::string SecurityOriginOf(CefRefPtr<CefV8Context> context);
  // The page API exists only in documents whose security origin is the internal host's or the
  // web application's that the browser's extra information names.
  bool IsTrustedOrigin(CefRefPtr<CefBrowser> browser, const std::string& security_origin) const;
  // A context the page API was installed in, not released yet.
  bool IsTrustedContext(CefRefPtr<CefV8Context> context) const;
  void InstallPageApi(CefRefPtr<CefV8Context> context);
  bool OfferToDelegates(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process,
                        CefRefPtr<CefProcessMessage> message);

  std::set<CefRefPtr<RendererDelegate>> delegates_;
  CefRefPtr<ScreenshareMediaHandler> screenshare_media_handler_;
  CefRefPtr<HybridApi> hybrid_api_;
  CefRefPtr<WindowBridgeHandler> window_bridge_handler_;
  CefRefPtr<ControlMessageHandler> control_message_handler_;
  CefRefPtr<StreamDeckPromptHandler> stream_deck_prompt_handler_;
  // The web application's origin named in each browser's extra information, by browser id.
  std::map<int, std::string> app_origins_;
  std::vector<CefRefPtr<CefV8Context>> trusted_contexts_;
};

}  // namespace client
