/*
 * Runs in CEF's render process and connects web pages with the browser process. Each browser's app
 * origin is recorded when it is created; when a script context appears, its document's origin is
 * compared with that and with the internal origin, and only a match gets the page API and a place
 * in trusted_contexts_. Messages from the browser process are later checked against that list
 * before they run script in a frame. Lifecycle events are also passed on to the delegates, which
 * get the messages not consumed here.
 */
#include "renderer/client_app_renderer.h"

#include "browser/bridge_messages.h"
#include "browser/bridge_origin.h"
#include "include/base/cef_logging.h"
#include "include/cef_v8.h"
#include "renderer/control_message_handler.h"
#include "renderer/hybrid_api.h"
#include "renderer/message_router_delegate.h"
#include "renderer/page_script.h"
#include "renderer/screenshare_media_handler.h"
#include "renderer/stream_deck_prompt_handler.h"
#include "renderer/window_bridge_handler.h"

namespace client {

namespace {

using namespace bridge;

void RunScript(CefRefPtr<CefFrame> frame, const std::string& script) {
  // The frame's URL is given as the script's source, which is what error reports show. Without a
  // frame the script is dropped.
  if (frame) frame->ExecuteJavaScript(script, frame->GetURL(), 0);
}

bool IsBrowserToPageMessage(const std::string& name) {
  for (const char* known : kBrowserToPageMessages)
    if (name == known) return true;
  return false;
}

// Navigates the frame to its own page with the fragment `key` + `id`.
std::string FragmentNavigation(const std::string& key, const std::string& id) {
  // Built from origin and path only, so an existing query string is dropped along with the old
  // fragment. With "#talkID=" and "42" the page goes to its own address followed by #talkID=42.
  return "window.location.assign(document.location.origin + document.location.pathname + " +
         JsonStringLiteral(key + id) + ");";
}

}  // namespace

// The handlers are made up front because InstallPageApi hands them to each matching context. The
// hybrid API is missing here, since it needs the extra information that comes with a browser.
ClientAppRenderer::ClientAppRenderer() {
  delegates_.insert(new MessageRouterDelegate());
  screenshare_media_handler_ = new ScreenshareMediaHandler();
  window_bridge_handler_ = new WindowBridgeHandler();
  control_message_handler_ = new ControlMessageHandler();
  stream_deck_prompt_handler_ = new StreamDeckPromptHandler();
}

ClientAppRenderer::~ClientAppRenderer() {
  if (hybrid_api_) hybrid_api_->ReleaseHandlers();
}

void ClientAppRenderer::OnWebKitInitialized() {
  for (const auto& delegate : delegates_) delegate->OnWebKitInitialized(this);
}

void ClientAppRenderer::OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extra_info) {
  if (!extra_info) {
    LOG(ERROR) << "Extra info dictionary is null.";
  } else {
    // Made from the first extra information to arrive and shared by all browsers of this process.
    // Later browsers contribute only their app origin.
    if (!hybrid_api_) hybrid_api_ = new HybridApi(extra_info);
    if (browser && extra_info->HasKey(kAppOriginKey))
      app_origins_[browser->GetIdentifier()] = extra_info->GetString(kAppOriginKey).ToString();
  }
  // Delegates hear of the browser even when it brought no extra information.
  for (const auto& delegate : delegates_) delegate->OnBrowserCreated(this, browser, extra_info);
}

void ClientAppRenderer::OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) {
  // Delegates are told first, while the browser's origin is still on record.
  for (const auto& delegate : delegates_) delegate->OnBrowserDestroyed(this, browser);
  if (browser) app_origins_.erase(browser->GetIdentifier());
}

CefRefPtr<CefLoadHandler> ClientAppRenderer::GetLoadHandler() {
  // The first delegate that supplies a handler wins; the others are not asked.
  for (const auto& delegate : delegates_)
    if (CefRefPtr<CefLoadHandler> handler = delegate->GetLoadHandler(this)) return handler;
  return nullptr;
}

std::string ClientAppRenderer::SecurityOriginOf(CefRefPtr<CefV8Context> context) {
  // Read before the page's own script runs: the document's security origin, "null" when opaque
  // (sandboxed, data:), the creator's for about:blank, about:srcdoc and blob: documents.
  if (!context || !context->Enter()) return {};
  CefRefPtr<CefV8Value> global = context->GetGlobal();
  CefRefPtr<CefV8Value> origin = global ? global->GetValue("origin") : nullptr;
  // A missing or non-string origin becomes empty text. No return may be added between Enter and
  // Exit, or the context would stay entered.
  std::string text = origin && origin->IsString() ? origin->GetStringValue().ToString() : std::string();
  context->Exit();
  return text;
}

// Two origins qualify: the internal one, in any browser, and the app origin recorded for this
// particular browser. An origin that BridgeOriginOf turns into empty text is refused before either
// comparison.
bool ClientAppRenderer::IsTrustedOrigin(CefRefPtr<CefBrowser> browser, const std::string& security_origin) const {
  const std::string origin = BridgeOriginOf(security_origin);
  if (origin.empty()) return false;
  if (origin == InternalBridgeOrigin()) return true;
  if (!browser) return false;
  auto it = app_origins_.find(browser->GetIdentifier());
  return it != app_origins_.end() && !it->second.empty() && origin == it->second;
}

bool ClientAppRenderer::IsTrustedContext(CefRefPtr<CefV8Context> context) const {
  if (!context || !context->IsValid()) return false;
  // Compared with IsSame and not by pointer, because CEF can return different wrapper objects for
  // one context.
  for (const auto& trusted : trusted_contexts_)
    if (trusted->IsSame(context)) return true;
  return false;
}

void ClientAppRenderer::InstallPageApi(CefRefPtr<CefV8Context> context) {
  CefRefPtr<CefV8Value> global = context->GetGlobal();
  if (!global) return;
  struct Function {
    const char* name;
    CefRefPtr<CefV8Handler> handler;
  };
  // One handler serves many names; CEF passes the called function's name to it, so the names here
  // must be the ones the handler recognises.
  const Function before[] = {
      {kGetScreenshareMedia, screenshare_media_handler_},
      {kEnumerateScreenshareMedia, screenshare_media_handler_},
      {kScreenshareMediaSelected, screenshare_media_handler_},
      {kSendOrvikControlMessage, control_message_handler_},
      {kMiniRemoteClosed, control_message_handler_},
      {kMiniRemoteOpen, control_message_handler_},
      {kMiniRemoteSaveState, control_message_handler_},
      {kGetSpeakerNotes, control_message_handler_},
      {kSetSpeakerNotes, control_message_handler_},
      {kSetMinimumMiniRemoteSize, control_message_handler_},
      {kAdjustHeight, control_message_handler_},
      {"notifyToggleBroadcastMode", control_message_handler_},
  };
  const Function after[] = {
      {"orvik_initialized", window_bridge_handler_},
      {"orvik_nativeCallback", window_bridge_handler_},
      {"orvik_propertyChanged", window_bridge_handler_},
      {"orvik_showRemote", window_bridge_handler_},
      {"orvik_isStageRendering", window_bridge_handler_},
      {kResizeTo, window_bridge_handler_},
      {kSetMinimumSize, window_bridge_handler_},
      {kStreamDeckPromptAskChanged, stream_deck_prompt_handler_},
  };
  // Functions and objects can be created only inside an entered context. Past this point each path
  // has to reach Exit.
  if (!context->Enter()) return;
  for (const Function& f : before) {
    if (CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction(f.name, f.handler))
      global->SetValue(f.name, fn, V8_PROPERTY_ATTRIBUTE_NONE);
  }
  // Without a hybrid API (no browser of this process brought extra information) the page has
  // no gHybrid.
  if (hybrid_api_) {
    if (CefRefPtr<CefV8Value> object = hybrid_api_->GetOrCreateObject(context)) {
      // Page script can neither replace nor delete gHybrid, and it doesn't appear in enumeration.
      // The functions around it are ordinary properties that a page may overwrite.
      global->SetValue("gHybrid", object,
                       static_cast<CefV8Value::PropertyAttribute>(V8_PROPERTY_ATTRIBUTE_READONLY |
                                                                  V8_PROPERTY_ATTRIBUTE_DONTENUM |
                                                                  V8_PROPERTY_ATTRIBUTE_DONTDELETE));
    }
  }
  for (const Function& f : after) {
    if (CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction(f.name, f.handler))
      global->SetValue(f.name, fn, V8_PROPERTY_ATTRIBUTE_NONE);
  }
  context->Exit();
}

void ClientAppRenderer::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         CefRefPtr<CefV8Context> context) {
  // Delegates see each context, including those that don't get the page API below.
  for (const auto& delegate : delegates_) delegate->OnContextCreated(this, browser, frame, context);
  if (!context) return;
  if (!IsTrustedOrigin(browser, SecurityOriginOf(context))) {
    LOG(INFO) << "Page API not installed for " << (frame ? frame->GetURL().ToString() : std::string());
    return;
  }
  // This entry is what later lets browser messages through to the document, so it must go together
  // with the installed API.
  trusted_contexts_.push_back(context);
  InstallPageApi(context);
}

CefRefPtr<ScreenshareMediaHandler> ClientAppRenderer::screenshare_media_handler() const {
  return screenshare_media_handler_;
}

void ClientAppRenderer::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefV8Context> context) {
  // The hybrid API and the screenshare handler let go of the context while it is still being
  // released; a kept reference would outlive the page.
  if (hybrid_api_) hybrid_api_->ReleaseContext(context);
  if (screenshare_media_handler_) screenshare_media_handler_->ReleaseContext(context);
  // Without this the list would grow with each navigation and hold on to dead contexts.
  if (context) std::erase_if(trusted_contexts_, [&](const auto& c) { return c->IsSame(context); });
  for (const auto& delegate : delegates_) delegate->OnContextReleased(this, browser, frame, context);
}

void ClientAppRenderer::OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                                            CefRefPtr<CefV8StackTrace> stack_trace) {
  for (const auto& delegate : delegates_)
    delegate->OnUncaughtException(this, browser, frame, context, exception, stack_trace);
}

void ClientAppRenderer::OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                             CefRefPtr<CefDOMNode> node) {
  for (const auto& delegate : delegates_) delegate->OnFocusedNodeChanged(this, browser, frame, node);
}

// Stops at the first delegate that claims the message, so the ones after it don't see it.
bool ClientAppRenderer::OfferToDelegates(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         CefProcessId source_process, CefRefPtr<CefProcessMessage> message) {
  for (const auto& delegate : delegates_)
    if (delegate->OnProcessMessageReceived(this, browser, frame, source_process, message)) return true;
  return false;
}

// Returns true once a message is consumed. Commands for the page end here, while reports, the mini
// remote's update and unknown names are offered to the delegates, whose answer is returned.
bool ClientAppRenderer::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                 CefProcessId source_process, CefRefPtr<CefProcessMessage> message) {
  if (!message) return false;
  const std::string name = message->GetName().ToString();
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  auto text = [&](std::size_t i) { return args->GetString(i).ToString(); };

  // What the browser sends for the page runs only in a document that has the page API; the
  // frame may show another page by now.
  const bool trusted = frame && IsTrustedContext(frame->GetV8Context());
  if (IsBrowserToPageMessage(name) && !trusted) {
    // These four carry state or events for the hybrid API, which other documents share, so they go
    // on even when this frame doesn't qualify.
    const bool report = name == kReportAppCapabilities || name == kReportAppWindows || name == kReportVirtualCamera ||
                        name == kReportTitlebarButtonClicked;
    LOG(WARNING) << "Message " << name << " not delivered to " << (frame ? frame->GetURL().ToString() : std::string());
    // A state report still updates what the page API's other documents see.
    if (!report) return false;
  }

  if (name == kLoginMessage) {
    RunScript(frame, "orvikAPI.defaultEndpoint().performAuthenticationHandoff(" + JsonStringLiteral(text(0)) + ");");
    return true;
  }
  if (name == kLaunchUrl) {
    RunScript(frame, "window.open('" + SingleQuotedContent(text(0)) + "', '_blank', '" + SingleQuotedContent(text(1)) +
                         "');");
    return true;
  }
  if (name == kJoinMeetingMessage) {
    // The page receives the id through its URL fragment, as do the template import and the
    // recording below.
    RunScript(frame, FragmentNavigation("#talkID=", text(0)));
    return true;
  }
  if (name == kImportTemplateMessage) {
    RunScript(frame, FragmentNavigation("#importID=", text(0)));
    return true;
  }
  if (name == kCameraAppConnected || name == kCameraAppDisconnected) {
    // The second argument decides whether the page is told at all; the message counts as handled
    // either way.
    if (args->GetBool(1)) {
      RunScript(frame, name == kCameraAppConnected ? "gApp.stage.startVirtualCamera()"
                                                    : "gApp.stage.stopVirtualCamera()");
      RunScript(frame, "NotificationCenter.default.postNotification('VirtualCamera.CameraActive', null);");
    }
    return true;
  }
  if (name == kGetScreenshareMediaSuccess || name == kEnumerateScreenshareMediaSuccess)
    return screenshare_media_handler_->CompleteRequest(message);
  if (name == kReportAppCapabilities || name == kReportAppWindows || name == kReportVirtualCamera) {
    if (hybrid_api_) {
      CefRefPtr<CefDictionaryValue> dictionary = args->GetDictionary(0);
      // Null when the frame was not accepted above, so its context is not handed to the hybrid API
      // along with the new state.
      CefRefPtr<CefV8Context> context = trusted ? frame->GetV8Context() : nullptr;
      if (name == kReportAppCapabilities) {
        hybrid_api_->UpdateAppCapabilities(dictionary, context);
      } else if (name == kReportAppWindows) {
        hybrid_api_->UpdateAppWindows(dictionary, context);
      } else {
        hybrid_api_->UpdateVirtualCamera(dictionary, context);
      }
    }
    return OfferToDelegates(browser, frame, source_process, message);
  }
  if (name == kReportTitlebarButtonClicked) {
    if (hybrid_api_) hybrid_api_->NotifyTitlebarButtonClicked();
    return OfferToDelegates(browser, frame, source_process, message);
  }
  if (name == kExecuteJavascript) {
    RunScript(frame, text(0));
    return true;
  }
  if (name == kLaunchRecordingForEditMessage) {
    RunScript(frame, FragmentNavigation("#recordingId=", text(0)));
    return true;
  }
  // Not consumed: the script runs in the page and the delegates still get the message. By now the
  // frame has passed the check above if this name is among kBrowserToPageMessages.
  if (name == kMiniRemotePropertyUpdate) RunScript(frame, text(0));
  return OfferToDelegates(browser, frame, source_process, message);
}

}  // namespace client
