/*
 * Answers CEF's browser callbacks and tells the owning window what it needs to know through an
 * event sink. The reports go through ReportToSink, which runs them on the main thread;
 * DetachDelegate clears the sink on that same thread, so no lock is needed between them.
 * OnBeforePopup decides whether a new window goes to the system browser, is blocked or is opened
 * through the window manager. OnAfterCreated and OnBeforeClose have to come in pairs, because
 * their count of browsers decides how long the message router lives. Failed loads end in the
 * offline page, and permission requests are answered by comparing origins.
 */
#include "browser/client_handler.h"

#include <spdlog/spdlog.h>

#include <string>
#include <utility>

#include <windows.h>

#include "browser/app_constants.h"
#include "browser/app_controller.h"
#include "browser/bridge_dispatcher.h"
#include "browser/main_context.h"
#include "browser/main_message_loop.h"
#include "browser/root_window.h"
#include "browser/bridge_origin.h"
#include "browser/root_window_manager.h"
#include "include/base/cef_logging.h"
#include "include/cef_command_line.h"
#include "include/cef_parser.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"

namespace client {

namespace {

// Has to name the same thread that PostToMainThread posts to: the application's own loop when
// there is one, else CEF's UI thread. If the two differed, DetachDelegate would keep posting
// itself.
bool OnMainThread() {
  MainMessageLoop* loop = MainMessageLoop::Get();
  return loop ? loop->RunsTasksOnCurrentThread() : CefCurrentlyOn(TID_UI);
}

void PostToMainThread(base::OnceClosure task) {
  if (MainMessageLoop* loop = MainMessageLoop::Get())
    loop->PostCallback(std::move(task));
  else
    CefPostTask(TID_UI, std::move(task));
}

bool HasGlobalSwitch(const char* name) {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
  return command_line && command_line->HasSwitch(name);
}

// Lower-cased scheme, host and port ("" when the default) of an address; false when it does not
// parse.
bool OriginOf(const std::string& url, std::string& origin) {
  CefURLParts parts;
  if (!CefParseURL(url, parts)) return false;
  std::string scheme = orvik::ToLower(CefString(parts.scheme).ToString());
  std::string host = orvik::ToLower(CefString(parts.host).ToString());
  std::string port = CefString(parts.port).ToString();
  // A port that is the scheme's default is dropped, so https with port 443 equals https with no
  // port, while https with port 8443 stays different.
  if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
  // Addresses such as about:blank have no host and so no origin to compare; the output string is
  // left untouched.
  if (host.empty()) return false;
  origin = scheme + "://" + host + (port.empty() ? "" : ":" + port);
  return true;
}

// The text of a console message in the activity log.
void WriteConsoleLine(spdlog::logger& logger, cef_log_severity_t level, const std::string& text) {
  // The text is the only argument in these calls, so spdlog writes it as it stands and braces in a
  // page's message are not taken for format fields.
  switch (level) {
    case LOGSEVERITY_DEFAULT:
    case LOGSEVERITY_INFO:
      logger.info(text);
      break;
    case LOGSEVERITY_VERBOSE:
      logger.debug(text);
      break;
    case LOGSEVERITY_WARNING:
      logger.warn(text);
      break;
    case LOGSEVERITY_ERROR:
    case LOGSEVERITY_FATAL:
    // Grouped with the errors, so nothing a page prints is logged above the error level.
    case LOGSEVERITY_DISABLE:
      logger.error(text);
      break;
    default:
      break;
  }
}

// Hands the finished favicon to the handler's sink.
class FaviconDownloadCallback : public CefDownloadImageCallback {
 public:
  explicit FaviconDownloadCallback(CefRefPtr<ClientHandler> handler) : handler_(handler) {}
  void OnDownloadImageFinished(const CefString& /*image_url*/, int /*http_status_code*/,
                               CefRefPtr<CefImage> image) override {
    // The image is null when the download failed; the window then keeps the icon it has.
    if (image) handler_->ReportFaviconChanged(image);
  }

 private:
  // Keeps the handler alive until the download has finished.
  CefRefPtr<ClientHandler> handler_;
  IMPLEMENT_REFCOUNTING(FaviconDownloadCallback);
};

}  // namespace

namespace client_handler {

// Limits what reaches ShellExecuteW, which would also start programs or open files and shares. An
// address without a readable scheme is refused, and case does not matter.
bool IsShellSafeUrl(const std::string& url) {
  CefURLParts parts;
  if (!CefParseURL(url, parts)) return false;
  std::string scheme = orvik::ToLower(CefString(parts.scheme).ToString());
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// Reduces a name to its last component: "a/b\c.txt" becomes "c.txt" and "C:report.pdf" becomes
// "report.pdf". When nothing usable is left, as for "a/" or "..", the result is "download", so it
// is never empty.
std::string SafeDownloadName(const std::string& suggested_name) {
  std::string name = suggested_name;
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  // A drive prefix such as "C:" would make the joined path absolute on Windows.
  if (name.find(':') != std::string::npos) name = name.substr(name.find_last_of(':') + 1);
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

// Compares scheme, host and port only, so the path of the main address plays no part. An origin
// that does not parse is refused; with an empty main address only the internal origin can match.
bool IsTrustedOrigin(const std::string& origin, const std::string& main_url) {
  std::string requesting;
  if (!OriginOf(origin, requesting)) return false;
  std::string internal;
  if (OriginOf(orvik::kInternalOrigin, internal) && requesting == internal) return true;
  std::string main;
  return OriginOf(main_url, main) && requesting == main;
}

}  // namespace client_handler

ClientHandler::ClientHandler(BrowserEventSink* event_sink, bool show_controls, const std::string& start_url)
    : showControls(show_controls), startUrl(start_url) {
  downloadFavicon = false;
  // May be null; reports are then dropped.
  eventSink = event_sink;
  browserCount = 0;
  editableFocused = false;
  // Stays true until some load of this handler's browsers has ended; OnSetFocus uses it.
  firstLoadPending = true;
  resourceManager = new CefResourceManager();
  cursorChangeDisabled = HasGlobalSwitch("mouse-cursor-change-disabled");
  offline = HasGlobalSwitch("offline");
}

// The resource manager destroys itself on the IO thread.
ClientHandler::~ClientHandler() = default;

bool ClientHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                             CefProcessId source_process, CefRefPtr<CefProcessMessage> message) {
  return DispatchBridgeMessage(messageRouter, editableFocused, browser, frame, source_process, message);
}

// ---- Reports to the window ----------------------------------------------------------------

template <typename Report>
void ClientHandler::ReportToSink(Report report) {
  if (OnMainThread()) {
    // On the main thread the sink is called directly, so it may run code of the window before the
    // CEF callback returns.
    if (eventSink) report(eventSink);
    return;
  }
  // The reference keeps the handler alive until the posted task has run.
  CefRefPtr<ClientHandler> self(this);
  // The sink is read when the task runs: a window detached meanwhile gets nothing.
  PostToMainThread([self, report = std::move(report)]() mutable {
    if (self->eventSink) report(self->eventSink);
  });
}

// Here and in the reports below the values are captured as copies, because the lambda may run
// after the CEF callback has returned and its arguments are gone.
void ClientHandler::ReportBrowserCreated(CefRefPtr<CefBrowser> browser) {
  ReportToSink([browser](BrowserEventSink* sink) { sink->OnBrowserCreated(browser); });
}
void ClientHandler::ReportBrowserClosing(CefRefPtr<CefBrowser> browser) {
  ReportToSink([browser](BrowserEventSink* sink) { sink->OnBrowserClosing(browser); });
}
void ClientHandler::ReportBrowserClosed(CefRefPtr<CefBrowser> browser) {
  ReportToSink([browser](BrowserEventSink* sink) { sink->OnBrowserClosed(browser); });
}
void ClientHandler::ReportAddressChanged(const std::string& url) {
  ReportToSink([url](BrowserEventSink* sink) { sink->OnAddressChange(url); });
}
void ClientHandler::ReportTitleChanged(const std::string& title) {
  ReportToSink([title](BrowserEventSink* sink) { sink->OnTitleChange(title); });
}
void ClientHandler::ReportFaviconChanged(CefRefPtr<CefImage> image) {
  ReportToSink([image](BrowserEventSink* sink) { sink->OnFaviconImage(image); });
}
void ClientHandler::ReportFullscreenChanged(bool fullscreen) {
  ReportToSink([fullscreen](BrowserEventSink* sink) { sink->OnFullscreenChange(fullscreen); });
}
void ClientHandler::ReportAutoResizeRequested(const CefSize& new_size) {
  ReportToSink([new_size](BrowserEventSink* sink) { sink->OnAutoResize(new_size); });
}
void ClientHandler::ReportLoadingStateChanged(bool is_loading, bool can_go_back, bool can_go_forward) {
  ReportToSink([=](BrowserEventSink* sink) { sink->OnLoadingStateChange(is_loading, can_go_back, can_go_forward); });
}
void ClientHandler::ReportDraggableRegionsChanged(const std::vector<CefDraggableRegion>& regions) {
  ReportToSink([regions](BrowserEventSink* sink) { sink->OnDraggableRegionsChanged(regions); });
}
void ClientHandler::ReportFocusLeaving(bool next) {
  ReportToSink([next](BrowserEventSink* sink) { sink->OnTakeFocus(next); });
}

// From another thread this only posts the work and returns while the sink is still set. A caller
// there must keep the sink alive until the task has run; on the main thread it is cleared on
// return.
void ClientHandler::DetachDelegate() {
  if (!OnMainThread()) {
    CefRefPtr<ClientHandler> self(this);
    PostToMainThread([self] { self->DetachDelegate(); });
    return;
  }
  eventSink = nullptr;
}

// ---- Popups and life span -----------------------------------------------------------------

orvik::WindowKind ClientHandler::ClassifyPopupUrl(const CefString& url) {
  return orvik::GetInternalPageKind(url.ToString());
}

// True only if the shell took the address. For false, OnBeforePopup goes on and decides whether
// the popup is blocked or opens in a window of the application.
bool ClientHandler::OpenInSystemBrowser(const CefString& url) {
  if (ClassifyPopupUrl(url) != orvik::WindowKindExternal) return false;
  if (!client_handler::IsShellSafeUrl(url.ToString())) return false;
  std::wstring file = url.ToWString();
  INT_PTR result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, file.c_str(), nullptr, nullptr, SW_SHOW));
  // ShellExecuteW reports success by a value above 32; the handle type is only a historical form
  // of a number.
  return result > 32;
}

bool ClientHandler::OpenPopupRootWindow(CefRefPtr<CefBrowser> /*browser*/, orvik::WindowKind kind, bool owned,
                                        const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                                        CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                                        CefRefPtr<CefDictionaryValue>& extra_info) {
  // The caller's features are constant, so the popup mark is set on a copy.
  CefPopupFeatures features = popup_features;
  features.isPopup = 1;
  MainContext* context = MainContext::Get();
  RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
  // Without a manager the window information, client and settings stay as CEF passed them.
  if (!manager) return true;
  // The manager keeps its own reference; ours goes at once.
  manager->CreatePopupRootWindow(kind, showControls, owned, features, window_info, client, settings, extra_info);
  return true;
}

// True cancels the popup and false lets CEF create it. The order matters: an address the shell has
// taken must not open a second time here, and the limit on open windows counts only for popups
// that would really open.
bool ClientHandler::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int /*popup_id*/,
                                  const CefString& target_url, const CefString& /*target_frame_name*/,
                                  cef_window_open_disposition_t target_disposition, bool /*user_gesture*/,
                                  const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                                  CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                                  CefRefPtr<CefDictionaryValue>& extra_info, bool* /*no_javascript_access*/) {
  CEF_REQUIRE_UI_THREAD();
  // Let through with no client, before any of the application's own window handling.
  if (target_disposition == CEF_WOD_NEW_PICTURE_IN_PICTURE) {
    client = nullptr;
    return false;
  }
  // The address is now open outside, so CEF's own popup is cancelled.
  if (OpenInSystemBrowser(target_url)) return true;
  orvik::WindowKind kind = ClassifyPopupUrl(target_url);
  const std::string target = target_url.ToString();
  // A blank window that a page of the application then writes or navigates opens as an owned
  // window of kind 0, as an outside address the shell could not open does.
  MainContext* context = MainContext::Get();
  const bool blank = target.empty() || target == "about:blank";
  const bool from_application =
      frame && context && IsBridgeFrame(frame, context->GetMainUrl());
  // An outside address of another scheme (file, a program, a share) is neither handed to the
  // shell nor opened in a window of the application.
  if (kind == orvik::WindowKindExternal && !client_handler::IsShellSafeUrl(target) && !(blank && from_application)) {
    CefURLParts parts;
    // Only the scheme goes into the log, not the address itself; "?" stands for one that does not
    // parse.
    std::string scheme = CefParseURL(target_url, parts) ? CefString(parts.scheme).ToString() : std::string("?");
    LOG(WARNING) << "Blocked popup of an address of scheme " << scheme;
    return true;
  }
  // One page keeps a bounded number of windows open.
  RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
  // The count does not yet include this popup: with one window less than the limit open it still
  // passes, and with the limit reached it is refused. Without a browser or a manager there is
  // nothing to count and no limit applies.
  if (browser && manager && manager->CountPopupsOf(browser->GetIdentifier()) >= client_handler::kMaxOpenPopups) {
    LOG(WARNING) << "Blocked popup: browser " << browser->GetIdentifier() << " has "
                 << client_handler::kMaxOpenPopups << " windows open";
    return true;
  }
  // These three kinds open without an owner window; all others, outside addresses among them, are
  // owned.
  bool owned = kind != orvik::WindowKindMiniRemote && kind != orvik::WindowKindBroadcast &&
               kind != orvik::WindowKindApiTester;
  // Has to run before the return, because CEF creates the browser from window_info, client and
  // settings as they stand then.
  OpenPopupRootWindow(browser, kind, owned, popup_features, window_info, client, settings, extra_info);
  return false;
}

void ClientHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  ++browserCount;
  // One router serves all browsers of this handler: made with the first, released in OnBeforeClose
  // with the last, and made again if another browser follows.
  if (!messageRouter) messageRouter = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
  // Applied to each new browser, since the switch is read only once, in the constructor.
  if (offline) SetOfflineState(browser, true);
  ReportBrowserCreated(browser);
  // Without a web application to show, the main window shows the offline page, as after a
  // failed load.
  MainContext* context = MainContext::Get();
  // Popups and windows with a start address of their own are left alone.
  if (startUrl.empty() && !browser->IsPopup() && context && context->GetMainUrl().empty())
    LoadOfflinePage(browser->GetMainFrame());
}

bool ClientHandler::DoClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  ReportBrowserClosing(browser);
  // False leaves the closing to CEF's standard handling; the window has been told before that goes
  // on.
  return false;
}

void ClientHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  // The comparison uses the count before the decrement: with two browsers open, 2 is not 1 and the
  // router stays; at the next close 1 matches and it goes.
  if (browserCount-- == 1) messageRouter = nullptr;
  // Evaluations the page can no longer answer: their completions (and what they hold) go now.
  EndBridgeEvaluations(browser);
  ReportBrowserClosed(browser);
}

// ---- Display ------------------------------------------------------------------------------

void ClientHandler::OnAddressChange(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame,
                                    const CefString& url) {
  // Frames inside the page also report addresses; without this test they would replace the page's
  // own.
  if (frame && frame->IsMain()) ReportAddressChanged(url.ToString());
}

void ClientHandler::OnTitleChange(CefRefPtr<CefBrowser> /*browser*/, const CefString& title) {
  ReportTitleChanged(title.ToString());
}

void ClientHandler::OnFaviconURLChange(CefRefPtr<CefBrowser> browser, const std::vector<CefString>& icon_urls) {
  if (icon_urls.empty() || !downloadFavicon) return;
  // Only the first address is tried. The arguments mark it as a favicon, limit its size to 16 and
  // let the cache answer.
  browser->GetHost()->DownloadImage(icon_urls[0], true, 16, false, new FaviconDownloadCallback(this));
}

void ClientHandler::OnFullscreenModeChange(CefRefPtr<CefBrowser> /*browser*/, bool fullscreen) {
  ReportFullscreenChanged(fullscreen);
}

bool ClientHandler::OnConsoleMessage(CefRefPtr<CefBrowser> /*browser*/, cef_log_severity_t level,
                                     const CefString& message, const CefString& source, int line) {
  MainContext* context = MainContext::Get();
  if (!context) return false;
  std::shared_ptr<spdlog::logger> logger = context->GetLogger();
  // Works on the numeric order of CEF's severities: with a threshold of warning (3), info (2) is
  // left out and error (4) is written. False leaves the message to CEF's own logging.
  if (static_cast<int>(level) < static_cast<int>(context->GetLogSeverity()) || !logger) return false;
  std::string text = "Console Message: " + message.ToString() + " Source: " + source.ToString() +
                     " Line: " + std::to_string(line);
  WriteConsoleLine(*logger, level, text);
  // Tells CEF the message is dealt with, so it is not logged a second time.
  return true;
}

bool ClientHandler::OnAutoResize(CefRefPtr<CefBrowser> /*browser*/, const CefSize& new_size) {
  ReportAutoResizeRequested(new_size);
  return true;
}

bool ClientHandler::OnCursorChange(CefRefPtr<CefBrowser> /*browser*/, CefCursorHandle /*cursor*/,
                                   cef_cursor_type_t /*type*/, const CefCursorInfo& /*custom_cursor_info*/) {
  // True means the application has dealt with the cursor, so CEF does not change it.
  return cursorChangeDisabled;
}

// ---- Loading ------------------------------------------------------------------------------

void ClientHandler::OnLoadingStateChange(CefRefPtr<CefBrowser> /*browser*/, bool is_loading, bool can_go_back,
                                         bool can_go_forward) {
  // The end of any load counts, a failed one too, so the hold on focus in OnSetFocus cannot
  // outlast a failed start.
  if (!is_loading) firstLoadPending = false;
  ReportLoadingStateChanged(is_loading, can_go_back, can_go_forward);
}

void ClientHandler::OnLoadEnd(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                              int /*http_status_code*/) {}

void ClientHandler::OnLoadError(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame, ErrorCode error_code,
                                const CefString& error_text, const CefString& failed_url) {
  // An aborted load is one that was cancelled or replaced, for instance by a newer navigation, so
  // the page is left as it is.
  if (error_code == ERR_ABORTED || !frame) return;
  // The offline page itself failed: loading it again would fail again, without end.
  if (failed_url.ToString().rfind(orvik::kOfflinePageUrlPrefix, 0) == 0) {
    LOG(ERROR) << "Unable to show the offline page: " << error_text.ToString();
    return;
  }
  // This looks at the frame's own address, not at failed_url; with either of the two beginnings
  // the frame keeps its content.
  if (error_code == ERR_UNKNOWN_URL_SCHEME) {
    std::string url = frame->GetURL().ToString();
    if (url.rfind("spotify:", 0) == 0 || url.rfind("chrome:", 0) == 0) return;
  }
  // Goes into the frame that failed, so a failed inner frame does not replace the whole page.
  LoadOfflinePage(frame);
}

void ClientHandler::LoadOfflinePage(CefRefPtr<CefFrame> frame) {
  if (!frame) return;
  MainContext* context = MainContext::Get();
  std::string main_url = context ? context->GetMainUrl() : std::string();
  // Encoded because it becomes a value inside another address: an "&" in it turns into "%26" and
  // cannot end the value early. An empty main address gives an empty value.
  std::string home = CefURIEncode(main_url, true).ToString();
  // Stays in use when there is no context or no application controller.
  std::string theme = "dark";
  if (context) {
    if (std::shared_ptr<orvik::AppController> controller = context->GetAppController())
      theme = orvik::WideToUtf8(controller->GetThemeName());
  }
  // OnLoadError recognises the page by this same prefix, so the address must go on starting with
  // it, or a failing offline page would be loaded again and again.
  frame->LoadURL(orvik::kOfflinePageUrlPrefix + home + "&theme=" + theme);
}

// ---- Focus and dragging -------------------------------------------------------------------

void ClientHandler::OnTakeFocus(CefRefPtr<CefBrowser> /*browser*/, bool next) { ReportFocusLeaving(next); }

bool ClientHandler::OnSetFocus(CefRefPtr<CefBrowser> /*browser*/, FocusSource /*source*/) {
  // True refuses the focus. With the switch set, a window therefore does not take the focus while
  // its first page loads; afterwards focus works as usual.
  return firstLoadPending && HasGlobalSwitch("no-activate");
}

bool ClientHandler::OnDragEnter(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDragData> /*drag_data*/,
                                DragOperationsMask /*mask*/) {
  // False lets the drag go on with CEF's default handling.
  return false;
}

void ClientHandler::OnDraggableRegionsChanged(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                              const std::vector<CefDraggableRegion>& regions) {
  ReportDraggableRegionsChanged(regions);
}

// ---- Downloads and permissions ------------------------------------------------------------

bool ClientHandler::CanDownload(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*url*/,
                                const CefString& /*request_method*/) {
  return true;
}

bool ClientHandler::OnBeforeDownload(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDownloadItem> /*download_item*/,
                                     const CefString& suggested_name, CefRefPtr<CefBeforeDownloadCallback> callback) {
  MainContext* context = MainContext::Get();
  // The page chooses the name: only its last component is kept, so the proposal stays in the
  // download folder.
  std::string name = client_handler::SafeDownloadName(suggested_name.ToString());
  std::string path = context ? context->GetDownloadPath(name) : std::string();
  // The path is only a proposal: true makes CEF show the save dialog. An empty path, used without
  // a context, leaves the place and name to CEF.
  callback->Continue(path, true);
  return true;
}

void ClientHandler::OnDownloadUpdated(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDownloadItem> /*download_item*/,
                                      CefRefPtr<CefDownloadItemCallback> /*callback*/) {}

bool ClientHandler::OnRequestMediaAccessPermission(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                                   const CefString& requesting_origin,
                                                   uint32_t requested_permissions,
                                                   CefRefPtr<CefMediaAccessCallback> callback) {
  MainContext* context = MainContext::Get();
  bool trusted = context && client_handler::IsTrustedOrigin(requesting_origin.ToString(), context->GetMainUrl());
  // All or nothing: a matching origin gets every permission it asked for, any other gets 0, which
  // denies the request. Without a context the answer is also 0.
  callback->Continue(trusted ? requested_permissions : 0);
  // True promises that the callback is answered, which has just happened.
  return true;
}

bool ClientHandler::OnShowPermissionPrompt(CefRefPtr<CefBrowser> /*browser*/, uint64_t /*prompt_id*/,
                                           const CefString& requesting_origin, uint32_t /*requested_permissions*/,
                                           CefRefPtr<CefPermissionPromptCallback> callback) {
  MainContext* context = MainContext::Get();
  bool trusted = context && client_handler::IsTrustedOrigin(requesting_origin.ToString(), context->GetMainUrl());
  // Decided by origin alone, so the user sees no prompt in either case; without a context the
  // request is denied.
  callback->Continue(trusted ? CEF_PERMISSION_RESULT_ACCEPT : CEF_PERMISSION_RESULT_DENY);
  return true;
}

}  // namespace client
