// Browsers on the web engine: the view's events raised through the client's handlers on the UI
// thread, in the embedded browser's order.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>

#include <glib.h>
#include <mutex>
#include <cstdlib>

#include "browser_impl.h"
#include "include/base/cef_logging.h"
#include "include/cef_display_handler.h"
#include "include/cef_download_handler.h"
#include "include/cef_load_handler.h"
#include "include/cef_permission_handler.h"
#include "include/cef_request_handler.h"
#include "include/wrapper/cef_closure_task.h"
#include "page_wire.h"
#include "request_impl.h"
#include "values_impl.h"
#include "resource_loader.h"
#include "webkit_engine.h"
#include "webkit_network.h"

namespace cef_page {
namespace {

void PostUi(std::function<void()> fn) {
  if (!CefPostTask(TID_UI, base::OnceClosure(std::move(fn)))) LOG(WARNING) << "UI thread gone; view event dropped";
}

// The console's levels (log, info, warning, error) as the embedded browser reports them.
int Severity(int level) {
  switch (level) {
    case 2: return LOGSEVERITY_WARNING;
    case 3: return LOGSEVERITY_ERROR;
    default: return LOGSEVERITY_INFO;
  }
}

// Errors of the engine for which the network service has no better answer.
int ErrorFromEngine(int code) {
  switch (code) {
    case 302:  // the load was cancelled
    case 102:  // interrupted by a policy change
      return ERR_ABORTED;
    case 300:  // no protocol for the address
    case 101:  // an address the engine cannot show
      return ERR_UNKNOWN_URL_SCHEME;
    case 303:  // no such file
      return ERR_FILE_NOT_FOUND;
    default:
      return ERR_FAILED;
  }
}

class MediaAccess : public CefMediaAccessCallback {
 public:
  MediaAccess(uint32_t requested, std::function<void(bool)> decide) : requested_(requested), decide_(std::move(decide)) {}
  ~MediaAccess() override { Decide(false); }
  // As in the embedded browser, only the whole request (or nothing) can be allowed.
  void Continue(uint32_t allowed) override { Decide(allowed == requested_ && allowed != 0); }
  void Cancel() override { Decide(false); }

 private:
  void Decide(bool allow) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!decide_) return;
    decide_(allow);
    decide_ = nullptr;
  }
  uint32_t requested_;
  std::mutex mutex_;
  std::function<void(bool)> decide_;
  IMPLEMENT_REFCOUNTING(MediaAccess);
};

class PermissionPrompt : public CefPermissionPromptCallback {
 public:
  explicit PermissionPrompt(std::function<void(bool)> decide) : decide_(std::move(decide)) {}
  ~PermissionPrompt() override { Decide(false); }
  void Continue(cef_permission_request_result_t result) override { Decide(result == CEF_PERMISSION_RESULT_ACCEPT); }

 private:
  void Decide(bool allow) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!decide_) return;
    decide_(allow);
    decide_ = nullptr;
  }
  std::mutex mutex_;
  std::function<void(bool)> decide_;
  IMPLEMENT_REFCOUNTING(PermissionPrompt);
};

uint32_t PromptKind(const std::string& other) {
  if (other == "geolocation") return CEF_PERMISSION_TYPE_GEOLOCATION;
  if (other == "notifications") return CEF_PERMISSION_TYPE_NOTIFICATIONS;
  if (other == "clipboard") return CEF_PERMISSION_TYPE_CLIPBOARD;
  return CEF_PERMISSION_TYPE_NONE;
}

std::atomic<uint64_t> g_prompt_ids{1};

// A download's state as last reported (a copy per event, as the embedded browser hands them out).
class DownloadItemImpl : public CefDownloadItem {
 public:
  struct Fields {
    uint32_t id = 0;
    std::string url, path, suggested_name, mime_type;
    int64_t received = 0, total = -1;
    int state = 0;  // 0 in progress, 1 complete, 2 cancelled
  };
  explicit DownloadItemImpl(Fields f) : f_(std::move(f)) {}
  bool IsValid() override { return true; }
  bool IsInProgress() override { return f_.state == 0; }
  bool IsComplete() override { return f_.state == 1; }
  bool IsCanceled() override { return f_.state == 2; }
  int64_t GetReceivedBytes() override { return f_.received; }
  int64_t GetTotalBytes() override { return f_.total; }
  uint32_t GetId() override { return f_.id; }
  CefString GetURL() override { return f_.url; }
  CefString GetFullPath() override { return f_.path; }
  CefString GetSuggestedFileName() override { return f_.suggested_name; }
  CefString GetMimeType() override { return f_.mime_type; }

 private:
  Fields f_;
  IMPLEMENT_REFCOUNTING(DownloadItemImpl);
};

class BeforeDownload : public CefBeforeDownloadCallback {
 public:
  BeforeDownload(std::string default_path, std::function<void(const std::string&)> destination)
      : default_path_(std::move(default_path)), destination_(std::move(destination)) {}
  ~BeforeDownload() override { Decide(""); }
  // An empty path takes the suggested name in the downloads folder; no dialog is shown here.
  void Continue(const CefString& download_path, bool) override {
    Decide(download_path.empty() ? default_path_ : download_path.ToString());
  }
  void Decide(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!destination_) return;
    destination_(path);
    destination_ = nullptr;
  }

 private:
  std::string default_path_;
  std::mutex mutex_;
  std::function<void(const std::string&)> destination_;
  IMPLEMENT_REFCOUNTING(BeforeDownload);
};

class DownloadControl : public CefDownloadItemCallback {
 public:
  DownloadControl(std::weak_ptr<webkit::View> view, uint32_t id) : view_(std::move(view)), id_(id) {}
  void Cancel() override {
    if (auto v = view_.lock()) v->CancelDownload(id_);
  }
  // The engine cannot pause a download.
  void Pause() override {}
  void Resume() override {}

 private:
  std::weak_ptr<webkit::View> view_;
  uint32_t id_;
  IMPLEMENT_REFCOUNTING(DownloadControl);
};

std::string DownloadsFolder(const std::string& name) {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string folder = dir ? dir : (std::string(g_get_home_dir()) + "/Downloads");
  std::string file = name.empty() ? "download" : name;
  // Only the last component of a suggested name counts.
  size_t slash = file.find_last_of('/');
  if (slash != std::string::npos) file = file.substr(slash + 1);
  if (file.empty() || file == "." || file == "..") file = "download";
  return folder + "/" + file;
}

}  // namespace

void BrowserImpl::StartView() {
  CefRefPtr<BrowserImpl> self(this);
  webkit::ViewEvents e;
  e.on_navigation = [self](const std::string& url, bool gesture, std::function<void(bool)> decide) {
    if (!CefPostTask(TID_UI, base::OnceClosure([self, url, gesture, decide] {
          self->OnViewNavigation(url, gesture, decide);
        })))
      decide(false);
  };
  // Only the main frame's loads start and end the browser's loading state.
  e.on_load_started = [self](const std::string& url) { PostUi([self, url] { self->OnViewStarted(url); }); };
  e.on_load_committed = [self](const std::string& url, int status) {
    PostUi([self, url, status] { self->OnViewCommitted(url, status); });
  };
  e.on_load_finished = [self](const std::string&) { PostUi([self] { self->OnViewFinished(); }); };
  e.on_load_failed = [self](const std::string& url, int code, const std::string&) {
    PostUi([self, url, code] { self->OnViewFailed(url, code); });
  };
  e.on_title = [self](const std::string& title) { PostUi([self, title] { self->OnViewTitle(title); }); };
  e.on_console = [self](int level, const std::string& text, const std::string& source, int line) {
    PostUi([self, level, text, source, line] {
      if (!self->closed()) self->ConsoleMessage(Severity(level), text, source, line);
    });
  };
  e.on_web_process_terminated = [self](webkit::WebProcessEnd reason) {
    PostUi([self, reason] { self->OnViewTerminated(reason); });
  };
  e.on_popup = [self](const std::string& url, const std::string& name, const std::string& features, bool gesture,
                      std::function<void(webkit::ViewEvents::PopupTaker)> answer) {
    auto decide = [self, url, name, features, gesture, answer] {
      // A browser on its way out opens nothing more.
      if (self->closed() || self->closing_) return answer(nullptr);
      PageMessage m;
      m.type = PageMessage::Type::kOpenPopup;
      m.url = url;
      m.name = name;
      m.text = features;
      m.flag = gesture;
      self->OpenPopup(self->main_frame_, m, answer);
    };
    // The page waits for the answer; a task that never runs refuses (its answer goes unanswered).
    if (CefCurrentlyOn(TID_UI))
      decide();
    else
      PostUi(std::move(decide));
  };
  e.on_permission = [self](bool audio, bool video, const std::string& other, const std::string& origin,
                           std::function<void(bool)> decide) {
    if (!CefPostTask(TID_UI, base::OnceClosure([self, audio, video, other, origin, decide] {
          CefRefPtr<CefClient> client = self->GetClient();
          CefRefPtr<CefPermissionHandler> ph = client && !self->closed() ? client->GetPermissionHandler() : nullptr;
          if (!ph) return decide(false);  // without a handler nothing is granted
          if (audio || video) {
            uint32_t requested = (audio ? CEF_MEDIA_PERMISSION_DEVICE_AUDIO_CAPTURE : 0) |
                                 (video ? CEF_MEDIA_PERMISSION_DEVICE_VIDEO_CAPTURE : 0);
            CefRefPtr<MediaAccess> callback = new MediaAccess(requested, decide);
            if (!ph->OnRequestMediaAccessPermission(self.get(), self->main_frame_.get(), origin, requested, callback))
              callback->Cancel();
            return;
          }
          CefRefPtr<PermissionPrompt> callback = new PermissionPrompt(decide);
          if (!ph->OnShowPermissionPrompt(self.get(), g_prompt_ids++, origin, PromptKind(other), callback))
            callback->Continue(CEF_PERMISSION_RESULT_IGNORE);
        })))
      decide(false);
  };
  struct DownloadNames {
    std::mutex mutex;
    std::map<uint32_t, DownloadItemImpl::Fields> fields;
  };
  auto downloads = std::make_shared<DownloadNames>();
  e.on_download_started = [self, downloads](uint32_t id, const std::string& url, const std::string& name,
                                            const std::string& mime, int64_t total,
                                            std::function<void(const std::string&)> destination) {
    DownloadItemImpl::Fields f;
    f.id = id;
    f.url = url;
    f.suggested_name = name;
    f.mime_type = mime;
    f.total = total;
    {
      std::lock_guard<std::mutex> lock(downloads->mutex);
      downloads->fields[id] = f;
    }
    if (!CefPostTask(TID_UI, base::OnceClosure([self, f, destination] {
          CefRefPtr<CefClient> client = self->GetClient();
          CefRefPtr<CefDownloadHandler> dh = client && !self->closed() ? client->GetDownloadHandler() : nullptr;
          // Without a handler, or when it says no, nothing is downloaded.
          if (!dh || !dh->CanDownload(self.get(), f.url, "GET")) return destination("");
          CefRefPtr<BeforeDownload> callback = new BeforeDownload(DownloadsFolder(f.suggested_name), destination);
          if (!dh->OnBeforeDownload(self.get(), new DownloadItemImpl(f), f.suggested_name, callback))
            callback->Decide("");
        })))
      destination("");
  };
  e.on_download_updated = [self, downloads](uint32_t id, int64_t received, int64_t total, int state,
                                            const std::string& path) {
    DownloadItemImpl::Fields f;
    {
      std::lock_guard<std::mutex> lock(downloads->mutex);
      auto it = downloads->fields.find(id);
      if (it == downloads->fields.end()) return;
      it->second.received = received;
      if (total >= 0) it->second.total = total;
      it->second.state = state;
      if (!path.empty()) it->second.path = path;
      f = it->second;
      if (state != 0) downloads->fields.erase(it);
    }
    PostUi([self, f] {
      CefRefPtr<CefClient> client = self->GetClient();
      CefRefPtr<CefDownloadHandler> dh = client ? client->GetDownloadHandler() : nullptr;
      if (dh) dh->OnDownloadUpdated(self.get(), new DownloadItemImpl(f), new DownloadControl(self->view_, f.id));
    });
  };
  e.on_favicons = [self](const std::vector<std::string>& urls) {
    PostUi([self, urls] {
      CefRefPtr<CefClient> client = self->closed() ? nullptr : self->GetClient();
      CefRefPtr<CefDisplayHandler> dh = client ? client->GetDisplayHandler() : nullptr;
      if (dh) dh->OnFaviconURLChange(self.get(), std::vector<CefString>(urls.begin(), urls.end()));
    });
  };
  e.on_page_message = [self](const std::string& bytes) {
    PostUi([self, bytes] {
      PageMessage m;
      if (!DecodePageMessage(bytes, &m) || m.browser_id != self->GetIdentifier()) {
        LOG(ERROR) << "Malformed page message dropped";
        return;
      }
      if (m.message) cef_internal::SetReadOnly(m.message);
      self->OnViewFrameMessage(m);
    });
  };
  // The close runs the usual DoClose path.
  e.on_close_request = [self] { PostUi([self] { self->CloseBrowser(false); }); };
  int width = window_info_.bounds.width > 0 ? window_info_.bounds.width : 800;
  int height = window_info_.bounds.height > 0 ? window_info_.bounds.height : 600;
  if (adopted_view) {
    // A popup: the engine's view in its opener's web process.
    view_ = std::move(adopted_view);
    view_->Resize(width, height);
    view_->Attach(std::move(e));
  } else {
    view_ = webkit::View::Create(width, height, std::move(e));
  }
  if (!view_) {
    LOG(ERROR) << "The web engine is not running; browser " << id_ << " shows no page";
    return;
  }
  page_id_ = view_->PageId();
  webkit::RegisterPage(page_id_, id_);
  WatchView();
  // The renderer side learns of the browser before its first page: the message goes ahead of
  // every later one to the page. Nothing waits for its answer (a popup's opener may be busy).
  PageMessage m;
  m.type = PageMessage::Type::kBrowserCreated;
  m.browser_id = id_;
  m.flag = is_popup_;
  m.frame_id = main_frame_->id();
  m.dictionary = extra_info_;
  view_->PostToPage("cef", EncodePageMessage(m));
}

// Ports the engine refuses to load from without telling anyone (the embedded browser's list).
static bool RestrictedPort(const std::string& url) {
  static const int kPorts[] = {1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,
                               42,   43,   53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,
                               111,  113,  115,  117,  119,  123,  135,  137,  139,  143,  161,  179,  389,  427,
                               465,  512,  513,  514,  515,  526,  530,  531,  532,  540,  548,  554,  556,  563,
                               587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659, 4045, 5060,
                               5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6697, 10080};
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  int port = g_uri_get_port(uri);
  bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  g_uri_unref(uri);
  if (!web || port < 0) return false;
  return std::find(std::begin(kPorts), std::end(kPorts), port) != std::end(kPorts);
}

void BrowserImpl::NavigateView(const std::string& url) {
  if (!view_) return;
  if (RestrictedPort(url)) {
    // The engine would drop the load silently; the embedded browser reports it.
    CefRefPtr<BrowserImpl> self(this);
    PostUi([self, url] {
      if (self->closed()) return;
      if (CefRefPtr<CefClient> client = self->GetClient()) {
        if (CefRefPtr<CefLoadHandler> lh = client->GetLoadHandler())
          lh->OnLoadError(self.get(), self->main_frame_.get(), ERR_UNSAFE_PORT, ErrorText(ERR_UNSAFE_PORT), url);
      }
    });
    return;
  }
  view_->LoadUrl(url);
}

void BrowserImpl::OnViewNavigation(const std::string& url, bool user_gesture, std::function<void(bool)> decide) {
  if (closed_ || closing_) return decide(false);
  // The engine does not say which frame navigates: a document from the network asks
  // OnBeforeBrowse when its request names the frame; the empty documents of frames ask nothing.
  std::string scheme, host;
  SplitSchemeHost(url, &scheme, &host);
  if (scheme == "http" || scheme == "https") {
    webkit::NoteNavigation(id_, url, user_gesture);
    return decide(true);
  }
  if (url == "about:blank" || url == "about:srcdoc") return decide(true);
  CefRefPtr<CefClient> client = GetClient();
  CefRefPtr<CefRequestHandler> rh = client ? client->GetRequestHandler() : nullptr;
  CefRefPtr<CefRequest> request = MakeRequest(url, RT_MAIN_FRAME, TT_EXPLICIT);
  if (rh && rh->OnBeforeBrowse(this, main_frame_.get(), request, user_gesture, false)) {
    decide(false);
    if (CefRefPtr<CefLoadHandler> lh = client->GetLoadHandler())
      lh->OnLoadError(this, main_frame_.get(), ERR_ABORTED, ErrorText(ERR_ABORTED), url);
    return;
  }
  // A scheme the engine does not load itself belongs to another program: the engine fails the
  // load as it does, and the client's handlers decide whether the operating system opens it.
  if (scheme != "data" && scheme != "blob" && scheme != "javascript" && scheme != "file" && scheme != "about")
    OfferExternalNavigation(url);
  decide(true);
}

void BrowserImpl::OnViewMainBrowseAsked(const std::string& url, bool cancelled) {
  if (!held_start_url_.empty() && held_start_url_ == url) {
    // The load's start came first and waited.
    held_start_url_.clear();
    cancelled_main_url_.clear();
    if (!cancelled) OnViewStarted(url);
    return;
  }
  // Else its start is still to come: a cancelled one's never starts.
  cancelled_main_url_ = cancelled ? url : "";
}

void BrowserImpl::OnViewStarted(const std::string& with_fragment) {
  if (closed_) return;
  // As in the embedded browser, a navigation starts loading once OnBeforeBrowse let it go.
  const std::string url = with_fragment.substr(0, with_fragment.find('#'));
  if (webkit::NavigationNoted(id_, url)) {
    cancelled_main_url_.clear();
    held_start_url_ = url;
    return;
  }
  if (!url.empty() && url == cancelled_main_url_) {
    cancelled_main_url_.clear();
    return;
  }
  cancelled_main_url_.clear();
  held_start_url_.clear();
  // The network service clears an earlier load's error when the new document is asked for: this
  // event can come after the new load has already failed there.
  main_load_active_ = true;
  main_frame_->ready = false;
  SetLoading(true);
}

void BrowserImpl::OnViewCommitted(const std::string& url, int status) {
  if (closed_) return;
  // A document that came without the network service asking: its load started all the same.
  if (!held_start_url_.empty()) {
    held_start_url_.clear();
    OnViewStarted("");
  }
  // The frames of the document before go with it.
  DetachChildren(main_frame_);
  main_frame_->SetUrl(url);
  main_frame_->http_status = status > 0 ? status : 200;
  last_url_ = url;
  CefRefPtr<CefClient> client = GetClient();
  CefRefPtr<CefLoadHandler> lh = client ? client->GetLoadHandler() : nullptr;
  CefRefPtr<CefDisplayHandler> dh = client ? client->GetDisplayHandler() : nullptr;
  if (dh) dh->OnAddressChange(this, main_frame_.get(), url);
  if (lh) lh->OnLoadStart(this, main_frame_.get(), TT_EXPLICIT);
  if (client) {
    if (CefRefPtr<CefRequestHandler> rh = client->GetRequestHandler()) rh->OnDocumentAvailableInMainFrame(this);
  }
  RequestFocus(FOCUS_SOURCE_NAVIGATION);
}

void BrowserImpl::OnViewFinished() {
  if (closed_ || !main_load_active_) return;
  main_load_active_ = false;
  main_frame_->ready = true;
  // A debugging switch: ORVIK_PAGE_PICTURE=<file.png> keeps the picture of each finished load.
  if (const char* path = std::getenv("ORVIK_PAGE_PICTURE"); path && *path && view_) {
    webkit::Picture picture;
    if (!view_->Snapshot(&picture) || !webkit::WritePng(picture, path))
      LOG(WARNING) << "The page's picture could not be written to " << path;
  }
  if (CefRefPtr<CefClient> client = GetClient()) {
    if (CefRefPtr<CefLoadHandler> lh = client->GetLoadHandler())
      lh->OnLoadEnd(this, main_frame_.get(), main_frame_->http_status);
  }
  SetLoading(false);
}

void BrowserImpl::OnViewFailed(const std::string& url, int code) {
  if (closed_) return;
  held_start_url_.clear();
  int error = webkit::TakeLastError(id_);
  if (error == ERR_NONE) error = ErrorFromEngine(code);
  // As under an error page, a load that failed (not one that was stopped) leaves the frame at the
  // address that failed.
  if (error != ERR_ABORTED && !url.empty()) main_frame_->SetUrl(url);
  if (CefRefPtr<CefClient> client = GetClient()) {
    if (CefRefPtr<CefLoadHandler> lh = client->GetLoadHandler())
      lh->OnLoadError(this, main_frame_.get(), static_cast<cef_errorcode_t>(error), ErrorText(error), url);
  }
  // The engine ends a failed load with its "finished" event, which ends the loading state.
}

void BrowserImpl::OnViewTitle(const std::string& title) {
  if (closed_) return;
  std::string shown = title.empty() ? main_frame_->url() : title;
  if (shown.empty() || shown == title_) return;
  title_ = shown;
  if (CefRefPtr<CefClient> client = GetClient()) {
    if (CefRefPtr<CefDisplayHandler> dh = client->GetDisplayHandler()) dh->OnTitleChange(this, title_);
  }
}

void BrowserImpl::OnViewTerminated(webkit::WebProcessEnd reason) {
  if (closed_) return;
  // The engine gives no exit code: the code is the engine's reason (0 crashed, 1 over its memory
  // limit, 2 ended by the program), the text names it.
  cef_termination_status_t status = TS_PROCESS_CRASHED;
  const char* text = "crashed";
  if (reason == webkit::WebProcessEnd::kExceededMemoryLimit) {
    status = TS_PROCESS_OOM;
    text = "exceeded its memory limit";
  } else if (reason == webkit::WebProcessEnd::kTerminatedByApi) {
    status = TS_PROCESS_WAS_KILLED;
    text = "terminated by the program";
  }
  if (CefRefPtr<CefClient> client = GetClient()) {
    if (CefRefPtr<CefRequestHandler> rh = client->GetRequestHandler())
      rh->OnRenderProcessTerminated(this, status, static_cast<int>(reason), text);
  }
  if (main_load_active_) {
    main_load_active_ = false;
    SetLoading(false);
  }
}

bool BrowserImpl::OnWindowInput(UINT message, WPARAM wparam, LPARAM lparam) {
  if (!view_ || closed_) return false;
  if (bool taken = false; OnViewHostInput(message, wparam, lparam, &taken)) return taken;
  // Client coordinates as signed 16-bit values, as on Windows.
  int x = static_cast<short>(LOWORD(lparam));
  int y = static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lparam) >> 16));
  switch (message) {
    case WM_MOUSEMOVE: view_->SendPointer(webkit::View::Pointer::kMove, x, y); return true;
    case WM_LBUTTONDOWN: view_->SendPointer(webkit::View::Pointer::kPress, x, y); return true;
    case WM_LBUTTONUP: view_->SendPointer(webkit::View::Pointer::kRelease, x, y); return true;
    case WM_CHAR:
      // Control characters come as their keys (WM_KEYDOWN).
      if (wparam >= 0x20 && wparam != 0x7F) view_->SendCharacter(static_cast<uint32_t>(wparam));
      return true;
    case WM_KEYDOWN: {
      static const std::map<WPARAM, const char*> kKeys = {
          {0x08, "BackSpace"}, {0x09, "Tab"}, {0x0D, "Return"}, {0x1B, "Escape"}, {0x25, "Left"},
          {0x26, "Up"},        {0x27, "Right"}, {0x28, "Down"}, {0x2E, "Delete"}};
      auto it = kKeys.find(wparam);
      if (it == kKeys.end()) return false;
      view_->SendKey(it->second);
      return true;
    }
    default:
      return false;
  }
}

bool BrowserImpl::CanGoBack() { return view_ && view_->CanGoBack(); }
void BrowserImpl::GoBack() {
  if (view_) view_->GoBack();
}
bool BrowserImpl::CanGoForward() { return view_ && view_->CanGoForward(); }
void BrowserImpl::GoForward() {
  if (view_) view_->GoForward();
}

void BrowserImpl::SetZoomLevel(double zoom_level) {
  zoom_ = zoom_level;
  // A zoom level is a power of 1.2, as in the embedded browser.
  if (view_) view_->SetZoom(std::pow(1.2, zoom_level));
}

void BrowserImpl::WasResized() {
  RecordCommand("WasResized");
  OnWindowSized();
}

}  // namespace cef_page
