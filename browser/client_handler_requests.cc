// Navigation, authentication, certificates, renderer termination and resource requests of the
// client handler.
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <string>

#include "browser/bridge_dispatcher.h"
#include "browser/client_handler.h"
#include "browser/main_context.h"
#include "include/base/cef_logging.h"
#include "include/cef_command_line.h"
#include "include/wrapper/cef_helpers.h"

namespace client {

namespace {

// Answers CEF's questions about navigations, logins, certificates and resource loads, and recovers
// when a renderer dies. Every request gets this handler from GetResourceRequestHandler, and its
// loads then pass through the shared resource manager. Navigation and renderer loss are also
// passed to the message router, which has to drop queries of pages that are gone. Callbacks are
// split between the UI and IO threads, as their thread checks show. A renderer is not reloaded
// when the start address is this one, since loading it again would crash it again.
constexpr char kCrashUrl[] = "chrome://crash";
constexpr char kAllowedExternalScheme[] = "spotify:";
constexpr char kClientCertificateSwitch[] = "ssl-client-certificate";
constexpr char kOfflineEmulationMethod[] = "Network.emulateNetworkConditions";

// Credentials for authentication challenges are deployment settings with no built-in value,
// read from the environment when a challenge arrives; they are never stored or logged.
std::string CredentialSetting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

// Only a main-frame navigation of the main browser closes the secondary windows; subframes and
// popups leave them open. False lets every navigation proceed.
bool ClientHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest> /*request*/, bool /*user_gesture*/, bool /*is_redirect*/) {
  CEF_REQUIRE_UI_THREAD();
  MainContext* context = MainContext::Get();
  if (frame && frame->IsMain() && context && context->IsMainBrowser(browser)) context->CloseSecondaryWindows();
  // The router must hear of each navigation so that it can cancel queries still pending from the
  // page being left.
  if (messageRouter) messageRouter->OnBeforeBrowse(browser, frame);
  return false;
}

// True stops the navigation in the browser. That happens when the shell has taken the address, or
// when it is an outside one with a scheme the shell may not be given; an address of any other
// popup kind returns false and is left to CEF.
bool ClientHandler::OnOpenURLFromTab(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                     const CefString& target_url, cef_window_open_disposition_t /*target_disposition*/,
                                     bool /*user_gesture*/) {
  CEF_REQUIRE_UI_THREAD();
  if (OpenInSystemBrowser(target_url)) return true;
  // An outside address the shell must not get is not opened at all.
  return ClassifyPopupUrl(target_url) == orvik::WindowKindExternal &&
         !client_handler::IsShellSafeUrl(target_url.ToString());
}

CefRefPtr<CefResourceRequestHandler> ClientHandler::GetResourceRequestHandler(
    CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/, CefRefPtr<CefRequest> /*request*/,
    bool /*is_navigation*/, bool /*is_download*/, const CefString& /*request_initiator*/,
    bool& /*disable_default_handling*/) {
  CEF_REQUIRE_IO_THREAD();
  // One object serves all requests, so the resource callbacks below can run for several browsers
  // and must not assume a particular one.
  return this;
}

// Proxy and server logins use separate settings, and a missing or empty one returns false, which
// cancels the request instead of sending half a login. The settings are read anew for each
// challenge.
bool ClientHandler::GetAuthCredentials(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*origin_url*/,
                                       bool is_proxy, const CefString& host, int /*port*/, const CefString& /*realm*/,
                                       const CefString& /*scheme*/, CefRefPtr<CefAuthCallback> callback) {
  CEF_REQUIRE_IO_THREAD();
  if (is_proxy) {
    std::string user = CredentialSetting("ORVIK_PROXY_USERNAME");
    std::string password = CredentialSetting("ORVIK_PROXY_PASSWORD");
    if (user.empty() || password.empty()) return false;
    callback->Continue(user, password);
    return true;
  }
  std::string server = CredentialSetting("ORVIK_SERVER_AUTH_HOST");
  std::string user = CredentialSetting("ORVIK_SERVER_USERNAME");
  std::string password = CredentialSetting("ORVIK_SERVER_PASSWORD");
  // The host must equal the setting exactly, so that the server's password goes to no other host:
  // with the setting "a.example", a challenge from "b.a.example" gets false. The port is not
  // compared.
  if (server.empty() || user.empty() || password.empty() || host.ToString() != server) return false;
  callback->Continue(user, password);
  return true;
}

// False rejects the certificate, so the failing request is cancelled in every case. The offline
// page replaces the main frame's content only when CEF supplies the certificate, whichever frame
// or resource caused the error.
bool ClientHandler::OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t /*cert_error*/,
                                       const CefString& /*request_url*/, CefRefPtr<CefSSLInfo> ssl_info,
                                       CefRefPtr<CefCallback> /*callback*/) {
  CEF_REQUIRE_UI_THREAD();
  if (ssl_info && ssl_info->GetX509Certificate() && browser) LoadOfflinePage(browser->GetMainFrame());
  return false;
}

// The switch gives three cases: absent, CEF makes its default choice; present without a value, no
// certificate is sent; with a value, the first certificate whose subject display name equals it
// exactly is selected. True means that this method has taken over the choice.
bool ClientHandler::OnSelectClientCertificate(CefRefPtr<CefBrowser> /*browser*/, bool /*is_proxy*/,
                                              const CefString& /*host*/, int /*port*/,
                                              const X509CertificateList& certificates,
                                              CefRefPtr<CefSelectClientCertificateCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
  if (!command_line || !command_line->HasSwitch(kClientCertificateSwitch)) return false;
  std::string wanted = command_line->GetSwitchValue(kClientCertificateSwitch).ToString();
  if (wanted.empty()) {
    callback->Select(nullptr);
    return true;
  }
  for (const auto& certificate : certificates) {
    // Null entries and certificates without a subject are passed over.
    CefRefPtr<CefX509CertPrincipal> subject = certificate ? certificate->GetSubject() : nullptr;
    if (subject && subject->GetDisplayName().ToString() == wanted) {
      callback->Select(certificate);
      return true;
    }
  }
  // Released unanswered: the request goes on without a certificate.
  return true;
}

bool ClientHandler::OnRenderProcessUnresponsive(CefRefPtr<CefBrowser> /*browser*/,
                                                CefRefPtr<CefUnresponsiveProcessCallback> /*callback*/) {
  // False leaves a hanging renderer to CEF's default handling; the callback is not used.
  return false;
}

void ClientHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus /*status*/,
                                              int error_code, const CefString& error_string) {
  CEF_REQUIRE_UI_THREAD();
  if (MainContext* context = MainContext::Get()) {
    if (std::shared_ptr<spdlog::logger> logger = context->GetLogger())
      logger->error("Render process terminated, code:{0}, description:{1}", error_code, error_string.ToString());
  }
  // Queries and bridge evaluations waiting on the dead renderer are ended before the reload below
  // starts a new page, so that old and new work do not mix.
  if (messageRouter) messageRouter->OnRenderProcessTerminated(browser);
  EndBridgeEvaluations(browser);
  if (startUrl.empty() || startUrl == kCrashUrl) return;
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  // Loads the address the frame was showing, which need not be the start address.
  if (frame) frame->LoadURL(frame->GetURL());
}

// Sends the offline emulation again for each new main document while the offline field is set;
// when it is clear, nothing is sent.
void ClientHandler::OnDocumentAvailableInMainFrame(CefRefPtr<CefBrowser> browser) {
  if (offline) SetOfflineState(browser, true);
}

// Passes the given state to the browser and leaves the offline field as it is.
void ClientHandler::SetOfflineState(CefRefPtr<CefBrowser> browser, bool offline_state) {
  CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
  params->SetBool("offline", offline_state);
  // The protocol method requires these three values next to the offline flag.
  params->SetDouble("latency", 0.0);
  params->SetDouble("downloadThroughput", 0.0);
  params->SetDouble("uploadThroughput", 0.0);
  // Message id 0 lets CEF assign the next number.
  browser->GetHost()->ExecuteDevToolsMethod(0, kOfflineEmulationMethod, params);
}

// The manager looks for a provider of the request here, and GetResourceHandler then fetches the
// handler it found, so both must go to the same manager. It is used without a null check and so
// must exist before the first request.
cef_return_value_t ClientHandler::OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                       CefRefPtr<CefRequest> request,
                                                       CefRefPtr<CefCallback> callback) {
  CEF_REQUIRE_IO_THREAD();
  return resourceManager->OnBeforeResourceLoad(browser, frame, request, callback);
}

CefRefPtr<CefResourceHandler> ClientHandler::GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                                CefRefPtr<CefFrame> frame,
                                                                CefRefPtr<CefRequest> request) {
  CEF_REQUIRE_IO_THREAD();
  return resourceManager->GetResourceHandler(browser, frame, request);
}

void ClientHandler::OnProtocolExecution(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                        CefRefPtr<CefRequest> request, bool& allow_os_execution) {
  std::string url = request->GetURL().ToString();
  // Searching backwards from position 0 can match only at the start, so the scheme appearing later
  // in an address does not count. The comparison is case-sensitive, and for other addresses the
  // flag keeps the value CEF passed in.
  if (url.size() > 7 && url.rfind(kAllowedExternalScheme, 0) == 0) allow_os_execution = true;
}

}  // namespace client
