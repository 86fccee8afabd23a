// The client of one window's browsers: turns browser events into window-level events for its
// window (BrowserEventSink) and decides how popups open.
#pragma once

#include <string>

#include "browser/browser_event_sink.h"
#include "include/cef_client.h"
#include "include/cef_display_handler.h"
#include "include/cef_drag_handler.h"
#include "include/cef_life_span_handler.h"
#include "include/cef_load_handler.h"
#include "include/wrapper/cef_message_router.h"

namespace client {

class ClientHandler : public CefClient,
                      public CefDisplayHandler,
                      public CefDragHandler,
                      public CefLifeSpanHandler,
                      public CefLoadHandler {
 public:
  ClientHandler(BrowserEventSink* event_sink, bool show_controls, const std::string& start_url);

  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefProcessId source_process, CefRefPtr<CefProcessMessage> message) override;
  virtual const void* TypeTag() const = 0;

  void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& url) override;
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
  void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) override;
  bool OnAutoResize(CefRefPtr<CefBrowser> browser, const CefSize& new_size) override;
  void OnDraggableRegionsChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 const std::vector<CefDraggableRegion>& regions) override;
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int popup_id,
                     const CefString& target_url, const CefString& target_frame_name,
                     WindowOpenDisposition target_disposition, bool user_gesture,
                     const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                     CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extra_info, bool* no_javascript_access) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool is_loading, bool can_go_back,
                            bool can_go_forward) override;

  // Main thread (re-posted there): the window no longer receives events.
  void DetachDelegate();
  void Undo(CefRefPtr<CefBrowser> browser);
  void Redo(CefRefPtr<CefBrowser> browser);

  bool show_controls() const { return showControls; }

  // Page favicons are downloaded and reported through BrowserEventSink::OnFaviconImage.
  bool downloadFavicon = false;
  const std::string& start_url() const { return startUrl; }

 protected:
  const bool showControls;
  const std::string startUrl;
  BrowserEventSink* eventSink;
  CefRefPtr<CefMessageRouterBrowserSide> messageRouter;
  int browserCount = 0;
  bool editableFocused = false;
};

}  // namespace client
