// Browser-side browsers, hosts and frames. UI thread unless noted.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "page_channel.h"
#include "page_document.h"

namespace cef_page {

namespace webkit {
class View;
struct Picture;
struct ContextMenuTarget;
enum class WebProcessEnd;
}  // namespace webkit

class BrowserImpl;

class BrowserFrame : public CefFrame {
 public:
  BrowserFrame(BrowserImpl* browser, std::string id, std::string name, CefRefPtr<BrowserFrame> parent);

  const std::string& id() const { return id_; }
  CefRefPtr<BrowserFrame> parent() const { return parent_; }
  void SetUrl(const std::string& url);
  std::string url() const;
  // The security origin the web process read for the document at `url` ("null" when opaque).
  void SetDocument(const std::string& url, const std::string& security_origin);
  // The current document's security origin: as the web process reported it for that document,
  // else the origin of the frame's address.
  std::string SecurityOrigin() const;
  void Detach();  // the frame is gone

  // Load bookkeeping (UI thread).
  int http_status = 0;
  bool ready = false;

  // CefFrame
  bool IsValid() override { return valid_; }
  void Undo() override { Edit("Undo"); }
  void Redo() override { Edit("Redo"); }
  void Cut() override { Edit("Cut"); }
  void Copy() override { Edit("Copy"); }
  void Paste() override { Edit("Paste"); }
  void Delete() override { Edit("Delete"); }
  void SelectAll() override { Edit("SelectAll"); }
  void ViewSource() override { Record("ViewSource"); }
  void LoadRequest(CefRefPtr<CefRequest> request) override;
  void LoadURL(const CefString& url) override;
  void ExecuteJavaScript(const CefString& code, const CefString& script_url,
                         int start_line) override;
  bool IsMain() override { return !parent_; }
  bool IsFocused() override;
  CefString GetName() override { return name_; }
  CefString GetIdentifier() override { return id_; }
  CefRefPtr<CefFrame> GetParent() override { return parent_.get(); }
  CefString GetURL() override { return url(); }
  CefRefPtr<CefBrowser> GetBrowser() override;
  CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }
  void SendProcessMessage(CefProcessId target_process,
                          CefRefPtr<CefProcessMessage> message) override;

 private:
  void Record(const char* command);
  // An editing command: recorded, and run by the engine's view when there is one.
  void Edit(const char* command);

  BrowserImpl* browser_;  // the browser owns its frames; cleared on Detach
  std::string id_;
  std::string name_;
  CefRefPtr<BrowserFrame> parent_;
  mutable std::mutex mutex_;
  std::string url_;
  std::string origin_document_;  // the address the reported origin is for
  std::string security_origin_;
  std::atomic<bool> valid_{true};
  IMPLEMENT_REFCOUNTING(BrowserFrame);
};

class BrowserImpl : public CefBrowser, public CefBrowserHost {
 public:
  BrowserImpl(int id, const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
              const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info,
              CefRefPtr<CefRequestContext> request_context, bool is_popup, int opener_id);

  // Makes the browser known to the renderer, raises OnAfterCreated and loads `url`.
  void Start(const std::string& url);
  // A message from the renderer about this browser.
  void OnRendererMessage(const PageMessage& message);
  // Starts a navigation of `frame` in its view (UI thread).
  void Navigate(CefRefPtr<BrowserFrame> frame, const std::string& url, CefRefPtr<CefRequest> request = nullptr);
  CefRefPtr<BrowserFrame> FindFrame(const std::string& id);
  bool closed() const { return closed_; }
  std::vector<std::string> TakeRecordedCommands();
  void RecordCommand(const std::string& command);

  // CefBrowser
  bool IsValid() override { return !closed_; }
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  bool CanGoBack() override;
  void GoBack() override;
  bool CanGoForward() override;
  void GoForward() override;
  bool IsLoading() override { return loading_; }
  void Reload() override;
  void ReloadIgnoreCache() override { Reload(); }
  void StopLoad() override;
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override {
    return that && that->GetIdentifier() == id_ && that->GetHost().get() != nullptr;
  }
  bool IsPopup() override { return is_popup_; }
  bool HasDocument() override;
  CefRefPtr<CefFrame> GetMainFrame() override;
  CefRefPtr<CefFrame> GetFocusedFrame() override { return GetMainFrame(); }
  CefRefPtr<CefFrame> GetFrameByIdentifier(const CefString& identifier) override;
  CefRefPtr<CefFrame> GetFrameByName(const CefString& name) override;
  size_t GetFrameCount() override;
  void GetFrameIdentifiers(std::vector<CefString>& identifiers) override;
  void GetFrameNames(std::vector<CefString>& names) override;

  // CefBrowserHost
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  void CloseBrowser(bool force_close) override;
  bool TryCloseBrowser() override;
  bool IsReadyToBeClosed() override { return true; }
  void SetFocus(bool focus) override;
  CefWindowHandle GetWindowHandle() override { return closed_ ? nullptr : window_; }
  CefWindowHandle GetOpenerWindowHandle() override { return window_info_.parent_window; }
  int GetOpenerIdentifier() override { return opener_id_; }
  bool HasView() override { return false; }
  CefRefPtr<CefClient> GetClient() override;
  CefRefPtr<CefRequestContext> GetRequestContext() override { return request_context_; }
  double GetZoomLevel() override { return zoom_; }
  void SetZoomLevel(double zoomLevel) override;
  void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                    const CefBrowserSettings& settings, const CefPoint& inspect_element_at) override;
  void CloseDevTools() override;
  bool HasDevTools() override;
  int ExecuteDevToolsMethod(int message_id, const CefString& method,
                            CefRefPtr<CefDictionaryValue> params) override;
  CefRefPtr<CefNavigationEntry> GetVisibleNavigationEntry() override;
  void DownloadImage(const CefString& image_url, bool is_favicon, uint32_t max_image_size, bool bypass_cache,
                     CefRefPtr<CefDownloadImageCallback> callback) override;
  void SetAccessibilityState(cef_state_t state) override {
    RecordCommand("SetAccessibilityState " + std::to_string(state));
  }
  void WasResized() override;
  void WasHidden(bool hidden) override { RecordCommand(hidden ? "WasHidden" : "WasShown"); }
  void NotifyScreenInfoChanged() override { RecordCommand("NotifyScreenInfoChanged"); }
  void Invalidate(int) override {}
  void NotifyMoveOrResizeStarted() override { RecordCommand("NotifyMoveOrResizeStarted"); }
  void SetAudioMuted(bool mute) override { muted_ = mute; }
  bool IsAudioMuted() override { return muted_; }
  bool IsFullscreen() override;
  void ExitFullscreen(bool will_cause_resize) override;
  void Find(const CefString& searchText, bool forward, bool matchCase, bool findNext) override;
  void StopFinding(bool clearSelection) override;
  cef_runtime_style_t GetRuntimeStyle() override { return CEF_RUNTIME_STYLE_ALLOY; }

  bool focused() const { return focused_; }
  // The engine's view of the browser (null when the engine is not running).
  std::shared_ptr<webkit::View> view() const { return view_; }
  // The browser's window is gone: the browser closes (UI thread).
  void OnWindowDestroyed();
  // Mouse and key messages of the browser's window; true when the page took them.
  bool OnWindowInput(UINT message, WPARAM wparam, LPARAM lparam);
  // The engine's view follows the window: its size, its pictures painted into the window, keys
  // through the keyboard handler, the context menu (browser_view_host.cc).
  void OnWindowSized();
  void PaintWindow(HWND hwnd);
  bool OnViewHostInput(UINT message, WPARAM wparam, LPARAM lparam, bool* taken);
  struct ViewHost;

 private:
  // A main-frame navigation to an external scheme on the engine: the client's handlers are asked
  // as for any request, so an address they let go reaches the operating system's opener.
  void OfferExternalNavigation(const std::string& url);
  void SetLoading(bool loading);
  void DetachChildren(CefRefPtr<BrowserFrame> frame);
  // With `answer`, the web engine waits for the client's decision: it is told at once, and a popup
  // allowed is made once the engine hands over its view. Without, the popup loads its address.
  void OpenPopup(CefRefPtr<BrowserFrame> opener, const PageMessage& message,
                 std::function<void(std::function<void(std::shared_ptr<webkit::View>)>)> answer = nullptr);
  void ConsoleMessage(int level, const std::string& text, const std::string& source, int line);
  void Destroy();
  void CreateHostWindow();
  void RequestFocus(cef_focus_source_t source);
  // The page path on the web engine (UI thread).
  void StartView();
  void NavigateView(const std::string& url);
  void OnViewNavigation(const std::string& url, bool user_gesture, std::function<void(bool)> decide);
  void OnViewStarted(const std::string& url);
  void OnViewCommitted(const std::string& url, int status);
  void OnViewFinished();
  void OnViewFailed(const std::string& url, int code);
  void OnViewTitle(const std::string& title);
  void OnViewTerminated(webkit::WebProcessEnd reason);
  void WatchView();
  void ShowContextMenu(const webkit::ContextMenuTarget& target);
  // Frames inside the page on the web engine, as its web process reports them (UI thread).
  void OnViewFrameMessage(const PageMessage& message);

 public:
  // A document of a frame inside the page failed to load (UI thread).
  // `frame` is the one the request was for, when it knew it.
  void OnViewSubframeFailed(const std::string& url, int error, CefRefPtr<BrowserFrame> frame = nullptr);
  // The frame inside the page that a document request is for (any thread), as the page's web
  // process named it: the known frame `frame_id`, else a new frame (`new_frame_id` when given),
  // inside the frame whose document `referrer` names (a frame of no known document when none does).
  CefRefPtr<BrowserFrame> ViewRequestFrame(const std::string& frame_id, const std::string& new_frame_id,
                                           const std::string& referrer);
  // The frame whose document made a sub-resource request (any thread): the one the request's
  // `referrer` names, else a frame of its own that shows no document.
  CefRefPtr<BrowserFrame> ViewResourceFrame(const std::string& referrer);
  // The main frame's navigation to `url` was put to OnBeforeBrowse (UI thread): a load start
  // held for it goes on, or is dropped when it was cancelled.
  void OnViewMainBrowseAsked(const std::string& url, bool cancelled);

 private:
  CefRefPtr<BrowserFrame> FrameOfReferrer(const std::string& referrer, bool by_origin);

  int id_;
  CefWindowInfo window_info_;
  CefRefPtr<CefClient> client_;
  CefBrowserSettings settings_;
  CefRefPtr<CefDictionaryValue> extra_info_;
  CefRefPtr<CefRequestContext> request_context_;
  bool is_popup_;
  int opener_id_;
  CefWindowHandle window_ = nullptr;

  std::map<std::string, CefRefPtr<BrowserFrame>> frames_;  // UI thread
  mutable std::mutex frames_mutex_;
  CefRefPtr<BrowserFrame> main_frame_;
  int next_frame_ = 1;
  bool loading_ = false;
  bool main_load_active_ = false;
  // The main frame's load start waits for OnBeforeBrowse (the address it waits for, without
  // its fragment), and the address cancelled there before its start came.
  std::string held_start_url_;
  std::string cancelled_main_url_;
  std::string title_;
  std::string last_url_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> closed_{false};
  bool focused_ = false;
  bool has_devtools_ = false;
  bool muted_ = false;
  double zoom_ = 0;
  int devtools_message_id_ = 0;
  std::mutex commands_mutex_;
  std::vector<std::string> commands_;
  int popup_ids_ = 0;
  std::shared_ptr<webkit::View> view_;
  uint64_t page_id_ = 0;
  std::shared_ptr<ViewHost> view_host_;

 public:
  // A popup's view made by the engine, which the browser takes at its start (set before Start).
  std::shared_ptr<webkit::View> adopted_view;

 private:
  IMPLEMENT_REFCOUNTING(BrowserImpl);
};

// UI-thread registry of open browsers.
CefRefPtr<BrowserImpl> FindBrowser(int id);
std::vector<CefRefPtr<BrowserImpl>> AllBrowsers();

// Creates a browser (UI thread) and starts it.
CefRefPtr<BrowserImpl> CreateBrowserNow(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                                        const std::string& url, const CefBrowserSettings& settings,
                                        CefRefPtr<CefDictionaryValue> extra_info,
                                        CefRefPtr<CefRequestContext> request_context,
                                        bool is_popup, int opener_id,
                                        std::shared_ptr<webkit::View> engine_view = nullptr);

// Cancels the loads in progress and waits for their threads (at shut-down); loads started later
// fail at once.
void StopLoading();

}  // namespace cef_page
