// The client of every browser of the browser process: turns browser events into window events,
// decides how popups, requests, certificates, keys and menus are handled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "browser/browser_event_sink.h"
#include "browser/util.h"
#include "include/cef_client.h"
#include "include/wrapper/cef_message_router.h"
#include "include/wrapper/cef_resource_manager.h"

namespace client {

class ClientHandler : public CefClient,
                      public CefCommandHandler,
                      public CefContextMenuHandler,
                      public CefDisplayHandler,
                      public CefDownloadHandler,
                      public CefDragHandler,
                      public CefFocusHandler,
                      public CefKeyboardHandler,
                      public CefLifeSpanHandler,
                      public CefLoadHandler,
                      public CefPermissionHandler,
                      public CefRequestHandler,
                      public CefResourceRequestHandler {
 public:
  // Context-menu items of the application.
  enum MenuId {
    kShowDevTools = MENU_ID_USER_FIRST,
    kCloseDevTools,
    kInspectElement,
    kShowSslInformation,
  };

  ClientHandler(BrowserEventSink* event_sink, bool show_controls, const std::string& start_url);

  // CefClient
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefProcessId source_process, CefRefPtr<CefProcessMessage> message) override;
  // Identifies the concrete class.
  virtual const void* TypeTag() const = 0;

  // CefCommandHandler
  bool OnChromeCommand(CefRefPtr<CefBrowser> browser, int command_id,
                       cef_window_open_disposition_t disposition) override;

  // CefContextMenuHandler
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override;
  bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefContextMenuParams> params, int command_id,
                            EventFlags event_flags) override;

  // CefDisplayHandler
  void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& url) override;
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
  void OnFaviconURLChange(CefRefPtr<CefBrowser> browser, const std::vector<CefString>& icon_urls) override;
  void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level, const CefString& message,
                        const CefString& source, int line) override;
  bool OnAutoResize(CefRefPtr<CefBrowser> browser, const CefSize& new_size) override;
  bool OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, cef_cursor_type_t type,
                      const CefCursorInfo& custom_cursor_info) override;

  // CefDownloadHandler
  bool CanDownload(CefRefPtr<CefBrowser> browser, const CefString& url, const CefString& request_method) override;
  bool OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                        const CefString& suggested_name, CefRefPtr<CefBeforeDownloadCallback> callback) override;
  void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                         CefRefPtr<CefDownloadItemCallback> callback) override;

  // CefDragHandler
  bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> drag_data,
                   DragOperationsMask mask) override;
  void OnDraggableRegionsChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 const std::vector<CefDraggableRegion>& regions) override;

  // CefFocusHandler
  void OnTakeFocus(CefRefPtr<CefBrowser> browser, bool next) override;
  bool OnSetFocus(CefRefPtr<CefBrowser> browser, FocusSource source) override;

  // CefKeyboardHandler
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event,
                     bool* is_keyboard_shortcut) override;

  // CefLifeSpanHandler
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int popup_id,
                     const CefString& target_url, const CefString& target_frame_name,
                     cef_window_open_disposition_t target_disposition, bool user_gesture,
                     const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                     CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extra_info, bool* no_javascript_access) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefLoadHandler
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool is_loading, bool can_go_back,
                            bool can_go_forward) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int http_status_code) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode error_code,
                   const CefString& error_text, const CefString& failed_url) override;

  // CefPermissionHandler
  bool OnRequestMediaAccessPermission(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      const CefString& requesting_origin, uint32_t requested_permissions,
                                      CefRefPtr<CefMediaAccessCallback> callback) override;
  bool OnShowPermissionPrompt(CefRefPtr<CefBrowser> browser, uint64_t prompt_id,
                              const CefString& requesting_origin, uint32_t requested_permissions,
                              CefRefPtr<CefPermissionPromptCallback> callback) override;

  // CefRequestHandler
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool user_gesture, bool is_redirect) override;
  bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
                        cef_window_open_disposition_t target_disposition, bool user_gesture) override;
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
      bool is_navigation, bool is_download, const CefString& request_initiator,
      bool& disable_default_handling) override;
  bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& origin_url, bool is_proxy,
                          const CefString& host, int port, const CefString& realm, const CefString& scheme,
                          CefRefPtr<CefAuthCallback> callback) override;
  bool OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t cert_error,
                          const CefString& request_url, CefRefPtr<CefSSLInfo> ssl_info,
                          CefRefPtr<CefCallback> callback) override;
  bool OnSelectClientCertificate(CefRefPtr<CefBrowser> browser, bool is_proxy, const CefString& host, int port,
                                 const X509CertificateList& certificates,
                                 CefRefPtr<CefSelectClientCertificateCallback> callback) override;
  bool OnRenderProcessUnresponsive(CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefUnresponsiveProcessCallback> callback) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status, int error_code,
                                 const CefString& error_string) override;
  void OnDocumentAvailableInMainFrame(CefRefPtr<CefBrowser> browser) override;

  // CefResourceRequestHandler
  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request) override;
  void OnProtocolExecution(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefRequest> request, bool& allow_os_execution) override;

  // Clears the event sink; later reports are dropped. Main thread (re-posted there).
  void DetachDelegate();

  orvik::WindowKind ClassifyPopupUrl(const CefString& url);
  // True when the address is an outside one and the shell opened it.
  bool OpenInSystemBrowser(const CefString& url);
  bool OpenPopupRootWindow(CefRefPtr<CefBrowser> browser, orvik::WindowKind kind, bool owned,
                           const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                           CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                           CefRefPtr<CefDictionaryValue>& extra_info);

  // Shows the offline page in the frame, with the web application's address to go back to.
  void LoadOfflinePage(CefRefPtr<CefFrame> frame);
  // The developer-tools protocol's offline emulation of the browser. UI thread.
  void SetOfflineState(CefRefPtr<CefBrowser> browser, bool offline);
  // Opens or brings forward the browser's developer tools, inspecting (x, y) unless (0, 0).
  // Any thread.
  void ShowDevTools(CefRefPtr<CefBrowser> browser, const CefPoint& inspect_element_at);
  bool HasSSLInformation(CefRefPtr<CefBrowser> browser);
  // Opens a window with a report on the connection of the browser's visible page.
  void ShowSSLInformation(CefRefPtr<CefBrowser> browser);
  // Undo / redo in the main window's stage and focused field.
  void Undo(CefRefPtr<CefBrowser> browser);
  void Redo(CefRefPtr<CefBrowser> browser);

  // Reports to the event sink on the main thread; dropped when there is no sink.
  void ReportBrowserCreated(CefRefPtr<CefBrowser> browser);
  void ReportBrowserClosing(CefRefPtr<CefBrowser> browser);
  void ReportBrowserClosed(CefRefPtr<CefBrowser> browser);
  void ReportAddressChanged(const std::string& url);
  void ReportTitleChanged(const std::string& title);
  void ReportFaviconChanged(CefRefPtr<CefImage> image);
  void ReportFullscreenChanged(bool fullscreen);
  void ReportAutoResizeRequested(const CefSize& new_size);
  void ReportLoadingStateChanged(bool is_loading, bool can_go_back, bool can_go_forward);
  void ReportDraggableRegionsChanged(const std::vector<CefDraggableRegion>& regions);
  void ReportFocusLeaving(bool next);

  bool show_controls() const { return showControls; }

  const std::string& start_url() const { return startUrl; }
  BrowserEventSink* event_sink() const { return eventSink; }
  int browser_count() const { return browserCount; }
  CefRefPtr<CefMessageRouterBrowserSide> message_router() const { return messageRouter; }
  bool first_load_pending() const { return firstLoadPending; }
  bool download_favicon() const { return downloadFavicon; }
  void set_download_favicon(bool download) { downloadFavicon = download; }

 protected:
  ~ClientHandler() override;

 private:
  // Runs `report` with the sink on the main thread, holding a reference to the handler.
  template <typename Report>
  void ReportToSink(Report report);

  const bool showControls;
  const std::string startUrl;
  bool cursorChangeDisabled = false;
  bool offline = false;
  bool downloadFavicon = false;
  CefRefPtr<CefMessageRouterBrowserSide> messageRouter;
  CefRefPtr<CefResourceManager> resourceManager;
  BrowserEventSink* eventSink = nullptr;
  int browserCount = 0;
  bool editableFocused = false;
  bool firstLoadPending = true;
};

// The fixed pieces of the handler's behaviour, shared with tests.
namespace client_handler {
// Only these schemes are handed to the shell: an outside page must not make it run files or
// programs.
bool IsShellSafeUrl(const std::string& url);
// The most popup windows one browser may have open at a time; later popups are refused.
inline constexpr std::size_t kMaxOpenPopups = 16;
// The last component of a suggested download name; "download" when nothing usable is left.
std::string SafeDownloadName(const std::string& suggested_name);
// True when the origin is the main address's or the internal host's (scheme, host and port).
bool IsTrustedOrigin(const std::string& origin, const std::string& main_url);
// The scripts of Undo and Redo.
extern const char kUndoScript[];
extern const char kRedoScript[];
}  // namespace client_handler

}  // namespace client
