/*
 * Runs the browser side of pages: it gives each browser a native window and a web engine view,
 * forwards navigation, script, focus and input to the view, and turns page messages into client
 * callbacks. CreateBrowserNow puts a BrowserImpl in the id map and calls Start, which makes
 * window, main frame and view before the client hears of the browser. Loads are posted to the UI
 * thread, while fetches run on loader threads. Closing leads from CloseBrowser, through the
 * window's destruction or a posted task, to Destroy, which takes the browser out of the map.
 * StopPages expects that map to be empty, then joins the loaders before it stops the engine.
 */
#include "browser_impl.h"

#include "include/views/cef_browser_view.h"

#include <thread>

#include "include/base/cef_logging.h"
#include "include/cef_display_handler.h"
#include "include/cef_focus_handler.h"
#include "include/cef_life_span_handler.h"
#include "include/cef_load_handler.h"
#include "include/cef_request_handler.h"
#include "include/wrapper/cef_closure_task.h"
#include "image_impl.h"
#include "internal_hooks.h"
#include "request_impl.h"
#include "resource_loader.h"
#include "page_hooks.h"
#include "page_wire.h"
#include "webkit_engine.h"
#include "webkit_network.h"
#include "webkit_view.h"
#include "testing/cef_page_test_control.h"
#include "views_impl.h"

namespace cef_page {
namespace {

// Guards g_browsers. It is not recursive, and Destroy takes it, so release it before calling into
// a browser.
std::mutex g_browsers_mutex;
// The map holds a reference, so a browser lives at least until Destroy erases its entry.
std::map<int, CefRefPtr<BrowserImpl>> g_browsers;
// Ids start at 1, which leaves 0 free to mean "none": the user data of a window not tied to a
// browser, and the opener id of a browser without an opener.
std::atomic<int> g_next_browser_id{1};

// The flag is shared with the running thread because this record moves around inside the vector
// while the thread still has to write to it.
struct LoaderThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};
std::mutex g_loaders_mutex;
std::vector<LoaderThread> g_loaders;
// Polled by the cancel callbacks of running fetches. StopLoading raises it only while it waits for
// the loaders.
std::atomic<bool> g_loading_stopped{false};

// Starts a job on its own thread and first clears away those that have finished, so the list does
// not grow with each fetch. No thread waits in the background to do this; finished ones stay
// listed until the next call or StopLoading.
void SpawnLoader(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(g_loaders_mutex);
  for (auto it = g_loaders.begin(); it != g_loaders.end();) {
    if (it->done->load()) {
      // Destroying a thread that is still joinable ends the process, so the join must come before
      // the erase. It hardly waits, as the flag is the last thing the thread sets.
      it->thread.join();
      it = g_loaders.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([job = std::move(job), done] {
    job();
    done->store(true);
  });
  g_loaders.push_back({std::move(t), done});
}

// Runs fn later on the UI thread. When the task cannot be posted, fn is dropped with a warning and
// the caller is not told, so nothing may depend on it having run.
void PostUi(std::function<void()> fn) {
  if (!CefPostTask(TID_UI, base::OnceClosure(std::move(fn)))) {
    LOG(WARNING) << "UI thread gone; browser task dropped";
  }
}

// The connection's state as far as the loader knows it: secure for https.
class SSLStatusImpl : public CefSSLStatus {
 public:
  explicit SSLStatusImpl(bool secure) : secure_(secure) {}
  bool IsSecureConnection() override { return secure_; }
  cef_cert_status_t GetCertStatus() override { return CERT_STATUS_NONE; }
  cef_ssl_version_t GetSSLVersion() override { return SSL_CONNECTION_VERSION_UNKNOWN; }
  cef_ssl_content_status_t GetContentStatus() override { return SSL_CONTENT_NORMAL_CONTENT; }
  CefRefPtr<CefX509Certificate> GetX509Certificate() override { return nullptr; }

 private:
  bool secure_;
  IMPLEMENT_REFCOUNTING(SSLStatusImpl);
};

// A snapshot taken when the entry is asked for: it holds its own copies, so later navigations do
// not change it.
class NavigationEntryImpl : public CefNavigationEntry {
 public:
  NavigationEntryImpl(std::string url, std::string title, int status)
      : url_(std::move(url)), title_(std::move(title)), status_(status) {}
  bool IsValid() override { return true; }
  CefString GetURL() override { return url_; }
  CefString GetDisplayURL() override { return url_; }
  CefString GetOriginalURL() override { return url_; }
  CefString GetTitle() override { return title_; }
  cef_transition_type_t GetTransitionType() override { return TT_EXPLICIT; }
  bool HasPostData() override { return false; }
  int GetHttpStatusCode() override { return status_; }
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: an address that merely contains "https:" further on does not count as secure.
  CefRefPtr<CefSSLStatus> GetSSLStatus() override { return new SSLStatusImpl(url_.rfind("https:", 0) == 0); }

 private:
  std::string url_, title_;
  int status_;
  IMPLEMENT_REFCOUNTING(NavigationEntryImpl);
};

// window.open features: "width=400,height=300,left=10,top=20,popup".
CefPopupFeatures ParseFeatures(const std::string& text, bool* any) {
  CefPopupFeatures f;
  *any = false;
  size_t pos = 0;
  // The bound is inclusive so that empty text or a trailing separator simply yields one empty
  // item. After the last item pos becomes size + 1, which ends the loop.
  while (pos <= text.size()) {
    // Comma and space both separate, so "width=400, popup" splits into "width=400", an empty item
    // that is skipped, and "popup".
    size_t end = text.find_first_of(", ", pos);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(pos, end - pos);
    pos = end + 1;
    if (item.empty()) continue;
    size_t eq = item.find('=');
    std::string key = item.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    // A missing or non-numeric value gives 0, and the matching set flag is still raised below.
    int n = std::atoi(value.c_str());
    *any = true;
    if (key == "width") {
      f.width = n;
      f.widthSet = 1;
    } else if (key == "height") {
      f.height = n;
      f.heightSet = 1;
    } else if (key == "left" || key == "screenX") {
      f.x = n;
      f.xSet = 1;
    } else if (key == "top" || key == "screenY") {
      f.y = n;
      f.ySet = 1;
    } else if (key == "popup") {
      // A bare "popup" counts as yes, while "popup=0" or "popup=no" turns it off.
      f.isPopup = value.empty() || value == "1" || value == "yes" || value == "true";
    }
  }
  // Any size or position makes it a popup, even against an explicit refusal: "popup=no,width=400"
  // ends with isPopup 1.
  if (f.widthSet || f.heightSet || f.xSet || f.ySet) f.isPopup = 1;
  return f;
}

const wchar_t kWindowClass[] = L"CefBrowserWindow";

// The browser's own window: closing it destroys it, destroying it closes the browser.
LRESULT CALLBACK BrowserWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      // DestroyWindow sends WM_DESTROY before it returns, so the browser has already gone through
      // Destroy when this case ends.
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      // The window stores the browser's id rather than a pointer. An id of 0, or one already
      // removed from the map, finds nothing, so late messages do not touch a dead browser. The
      // local reference keeps the browser alive while Destroy drops the map's.
      if (CefRefPtr<BrowserImpl> b = FindBrowser(static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))))
        b->OnWindowDestroyed();
      return 0;
    case WM_SIZE:
      if (CefRefPtr<BrowserImpl> b = FindBrowser(static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))))
        b->OnWindowSized();
      return DefWindowProcW(hwnd, message, wparam, lparam);
    case WM_PAINT:
      if (CefRefPtr<BrowserImpl> b = FindBrowser(static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))) {
        b->PaintWindow(hwnd);
        return 0;
      }
      // With no browser to paint, the default procedure must validate the window, or Windows would
      // keep sending WM_PAINT.
      return DefWindowProcW(hwnd, message, wparam, lparam);
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_CHAR:
      // Input to the browser's window reaches its page on the web engine.
      if (CefRefPtr<BrowserImpl> b = FindBrowser(static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))))
        if (b->OnWindowInput(message, wparam, lparam)) return 0;
      // Input the page did not take goes on to the default procedure, which for example turns
      // Alt+F4 into a close request.
      return DefWindowProcW(hwnd, message, wparam, lparam);
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Frames

BrowserFrame::BrowserFrame(BrowserImpl* browser, std::string id, std::string name,
                           CefRefPtr<BrowserFrame> parent)
    : browser_(browser), id_(std::move(id)), name_(std::move(name)), parent_(parent) {}

void BrowserFrame::SetUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  url_ = url;
}

// Returns a copy, since SetUrl may replace the string on another thread. HasDocument calls this
// while holding the browser's frames_mutex_, so the lock order is frames_mutex_ first, then the
// frame's mutex; the reverse could deadlock.
std::string BrowserFrame::url() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return url_;
}

// Callers may hold the frame long after it left the page. From here on GetBrowser returns null,
// and loads, scripts and messages do nothing.
void BrowserFrame::Detach() { valid_ = false; }

CefRefPtr<CefBrowser> BrowserFrame::GetBrowser() {
  if (!valid_) return nullptr;
  return browser_;
}

// Focus is known only per browser, so a frame inside the page reports false even when it holds the
// caret.
bool BrowserFrame::IsFocused() { return valid_ && IsMain() && browser_->focused(); }

// The command is recorded for child frames as well, but only the main frame's reaches the engine.
void BrowserFrame::Edit(const char* command) {
  Record(command);
  if (!valid_ || !IsMain()) return;
  if (std::shared_ptr<webkit::View> view = browser_->view()) view->ExecuteEditingCommand(command);
}

void BrowserFrame::Record(const char* command) {
  if (valid_) browser_->RecordCommand(std::string(command) + " " + id_);
}

void BrowserFrame::LoadRequest(CefRefPtr<CefRequest> request) {
  if (!request || !valid_) return;
  CefRefPtr<BrowserFrame> self(this);
  CefRefPtr<BrowserImpl> browser(browser_);
  // Validity is tested again inside the task because the frame may be detached between the post
  // and the run. The captured references keep frame and browser alive until then.
  PostUi([self, browser, request] {
    if (self->IsValid())
      browser->Navigate(self, request->GetURL().ToString(), request);
  });
}

void BrowserFrame::LoadURL(const CefString& url) {
  if (!valid_) return;
  CefRefPtr<BrowserFrame> self(this);
  CefRefPtr<BrowserImpl> browser(browser_);
  std::string u = url.ToString();
  // Recorded at the call, not at the navigation, so the entry exists even when the posted task
  // later finds the frame detached.
  browser_->RecordCommand("LoadURL " + u);
  PostUi([self, browser, u] {
    if (self->IsValid()) browser->Navigate(self, u);
  });
}

void BrowserFrame::ExecuteJavaScript(const CefString& code, const CefString& script_url,
                                     int start_line) {
  if (!valid_) return;
  browser_->RecordCommand("ExecuteJavaScript " + code.ToString());
  PageMessage m;
  m.type = PageMessage::Type::kExecuteJavaScript;
  m.browser_id = browser_->GetIdentifier();
  m.frame_id = id_;
  m.text = code.ToString();
  m.url = script_url.ToString();
  m.line = start_line;
  // The local shared pointer keeps the view alive through the call. Without a view the script is
  // dropped, although it has been recorded.
  std::shared_ptr<webkit::View> view = browser_->view();
  if (!view) return;
  // A frame inside the page runs it in its web process.
  if (IsMain())
    view->ExecuteScript(code.ToString(), script_url.ToString());
  else
    view->PostToPage("cef", EncodePageMessage(m));
}

void BrowserFrame::SendProcessMessage(CefProcessId target_process,
                                      CefRefPtr<CefProcessMessage> message) {
  if (!valid_ || !message) return;
  if (target_process != PID_RENDERER) {
    LOG(WARNING) << "Browser-side frames send only to the renderer";
    return;
  }
  PageMessage m;
  m.type = PageMessage::Type::kProcessMessage;
  m.browser_id = browser_->GetIdentifier();
  m.frame_id = id_;
  m.message = message;
  // Uses the same "cef" channel as scripts for child frames. Without a view the message is dropped
  // silently.
  if (std::shared_ptr<webkit::View> view = browser_->view()) view->PostToPage("cef", EncodePageMessage(m));
}

// ---------------------------------------------------------------------------------------------
// Browsers

BrowserImpl::BrowserImpl(int id, const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                         const CefBrowserSettings& settings,
                         CefRefPtr<CefDictionaryValue> extra_info,
                         CefRefPtr<CefRequestContext> request_context, bool is_popup,
                         int opener_id)
    : id_(id),
      window_info_(window_info),
      client_(client),
      settings_(settings),
      extra_info_(extra_info),
      request_context_(request_context),
      is_popup_(is_popup),
      opener_id_(opener_id) {}

// Copies the pointer under the lock because Destroy clears it under the same lock. After that the
// result is null, so callers test it before each use.
CefRefPtr<CefClient> BrowserImpl::GetClient() {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  return client_;
}

namespace {
std::atomic<bool> g_recording{false};
}  // namespace

void SetRecording(bool on) { g_recording = on; }
bool IsRecording() { return g_recording; }

void BrowserImpl::RecordCommand(const std::string& command) {
  // Tested before the lock is taken, so that with recording off a command costs no more than an
  // atomic read.
  if (!g_recording) return;
  std::lock_guard<std::mutex> lock(commands_mutex_);
  // At the limit the oldest entry makes room, so the list holds the latest commands in order.
  if (commands_.size() >= cef_page_testing::kMaxRecordedCommands) commands_.erase(commands_.begin());
  commands_.push_back(command);
}

// Hands the list over and leaves it empty, so each call returns just what was recorded since the
// previous one.
std::vector<std::string> BrowserImpl::TakeRecordedCommands() {
  std::lock_guard<std::mutex> lock(commands_mutex_);
  return std::move(commands_);
}

void BrowserImpl::CreateHostWindow() {
  // A static initialiser runs once per process, so the second and later browsers reuse the
  // registered class.
  static bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = BrowserWindowProc;
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  const CefRect& r = window_info_.bounds;
  DWORD style = window_info_.style;
  // A given parent makes this a child window inside it, unless the caller asked for WS_POPUP, in
  // which case Windows treats the parent as the owner.
  if (window_info_.parent_window && !(style & WS_POPUP)) style |= WS_CHILD;
  // Neither child nor popup means a top-level window, which gets the usual frame: style 0 without
  // a parent becomes WS_OVERLAPPEDWINDOW.
  if (!(style & (WS_CHILD | WS_POPUP))) style |= WS_OVERLAPPEDWINDOW;
  std::wstring title = window_info_.window_name.ToWString();
  window_ = CreateWindowExW(window_info_.ex_style, kWindowClass, title.c_str(), style, r.x, r.y,
                            r.width, r.height, window_info_.parent_window, nullptr, nullptr, nullptr);
  if (window_) {
    // The id is attached only after creation, so messages sent from within CreateWindowExW, the
    // first WM_SIZE among them, find no browser and get default handling.
    SetWindowLongPtrW(window_, GWLP_USERDATA, id_);
  } else {
    LOG(WARNING) << "Browser window could not be made; the browser runs without one";
  }
}

// The window is already going away, so window_ is cleared first to keep Destroy from destroying it
// again. Setting closing_ makes a CloseBrowser call from the client's last callback return at
// once.
void BrowserImpl::OnWindowDestroyed() {
  window_ = nullptr;
  closing_ = true;
  Destroy();
}

void BrowserImpl::Start(const std::string& url) {
  CreateHostWindow();
  {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    // The browser id in front keeps frame ids distinct between browsers: those of browser 3 begin
    // with "3-".
    main_frame_ = new BrowserFrame(this, std::to_string(id_) + "-" + std::to_string(next_frame_++),
                                   "", nullptr);
    frames_[main_frame_->id()] = main_frame_;
  }
  // A popup's view made by the engine loads its address already.
  bool loading = adopted_view != nullptr;
  StartView();
  // The client learns of the browser before the first navigation is started below, so it can set
  // itself up ahead of that load.
  CefRefPtr<CefClient> client = GetClient();
  if (client) {
    if (CefRefPtr<CefLifeSpanHandler> lsh = client->GetLifeSpanHandler()) lsh->OnAfterCreated(this);
    if (CefRefPtr<CefRequestHandler> rh = client->GetRequestHandler()) rh->OnRenderViewReady(this);
  }
  // closed_ is tested again because the client may have destroyed the window during the callbacks
  // above.
  if (!url.empty() && !closed_ && !loading) Navigate(main_frame_, url);
}

// Returns null for an unknown id and for a frame already removed, so callers must test the result.
CefRefPtr<BrowserFrame> BrowserImpl::FindFrame(const std::string& id) {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  auto it = frames_.find(id);
  return it == frames_.end() ? nullptr : it->second;
}

bool BrowserImpl::HasDocument() {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  return main_frame_ && !main_frame_->url().empty();
}

CefRefPtr<CefFrame> BrowserImpl::GetMainFrame() {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  return main_frame_.get();
}

CefRefPtr<CefFrame> BrowserImpl::GetFrameByIdentifier(const CefString& identifier) {
  return FindFrame(identifier.ToString()).get();
}

CefRefPtr<CefFrame> BrowserImpl::GetFrameByName(const CefString& name) {
  // Names need not be unique: the first match in id order wins. Ids compare as text, so "1-10"
  // comes before "1-2".
  std::lock_guard<std::mutex> lock(frames_mutex_);
  for (auto& [id, f] : frames_)
    if (f->GetName() == name) return f.get();
  return nullptr;
}

size_t BrowserImpl::GetFrameCount() {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  return frames_.size();
}

void BrowserImpl::GetFrameIdentifiers(std::vector<CefString>& identifiers) {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  for (auto& [id, f] : frames_) identifiers.push_back(id);
}

// Walks the map in the same order as GetFrameIdentifiers, so the two lists match by position as
// long as no frame comes or goes between the calls.
void BrowserImpl::GetFrameNames(std::vector<CefString>& names) {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  for (auto& [id, f] : frames_) names.push_back(f->GetName());
}

void BrowserImpl::SetLoading(bool loading) {
  // Only a change is reported, so repeated calls with the same state do not reach the client.
  if (loading_ == loading) return;
  loading_ = loading;
  if (CefRefPtr<CefClient> client = GetClient()) {
    if (CefRefPtr<CefLoadHandler> lh = client->GetLoadHandler())
      lh->OnLoadingStateChange(this, loading, false, false);
  }
}

// Removes the frames below `frame` at any depth but keeps `frame` itself. With A holding B and B
// holding C, a call for A removes B and C, and a call for B removes only C.
void BrowserImpl::DetachChildren(CefRefPtr<BrowserFrame> frame) {
  std::vector<CefRefPtr<BrowserFrame>> gone;
  {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    for (auto it = frames_.begin(); it != frames_.end();) {
      // A frame goes when `frame` is among its ancestors.
      bool below = false;
      for (auto p = it->second->parent(); p; p = p->parent()) {
        if (p == frame) {
          below = true;
          break;
        }
      }
      if (below) {
        // The reference kept here lets the walk from a deeper frame still pass through this one
        // after it has left the map.
        gone.push_back(it->second);
        it = frames_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Done after the lock is released, on frames that lookups can no longer find.
  for (auto& f : gone) f->Detach();
}

void BrowserImpl::Navigate(CefRefPtr<BrowserFrame> frame, const std::string& url, CefRefPtr<CefRequest> request) {
  // A posted load can arrive after closing began or before there is a view; it is then dropped
  // without a callback.
  if (closed_ || closing_ || !frame || !frame->IsValid() || !view_) return;
  // The engine asks OnBeforeBrowse itself (every navigation of the page passes there); a frame
  // inside the page navigates in the page.
  if (frame->IsMain()) NavigateView(request ? request->GetURL().ToString() : url);
}

void BrowserImpl::OfferExternalNavigation(const std::string& url) {
  CefRefPtr<BrowserImpl> self(this);
  CefRefPtr<BrowserFrame> frame = main_frame_;
  // Goes to a loader thread so that a slow Fetch does not hold up the caller. Only the permission
  // flag of the result is used; nothing is shown in the page.
  SpawnLoader([self, frame, url] {
    // StopLoading joins this thread, so the fetch has to notice both a general stop and the
    // closing of its own browser.
    auto cancelled = [self] { return g_loading_stopped || self->closed(); };
    FetchResult result =
        Fetch(self.get(), frame.get(), self->GetClient(), MakeRequest(url, RT_MAIN_FRAME, TT_EXPLICIT), true, cancelled);
    if (result.os_execution_allowed) self->RecordCommand("ProtocolExecution " + url);
  });
}

void BrowserImpl::ConsoleMessage(int level, const std::string& text, const std::string& source,
                                 int line) {
  bool handled = false;
  if (CefRefPtr<CefClient> client = GetClient()) {
    if (CefRefPtr<CefDisplayHandler> dh = client->GetDisplayHandler())
      handled = dh->OnConsoleMessage(this, static_cast<cef_log_severity_t>(level), text, source,
                                     line);
  }
  // A client that returns true has taken the message, which keeps it out of the log.
  if (!handled) LOG(INFO) << "CONSOLE(" << line << ") \"" << text << "\", source: " << source;
}

// Entry point for what the page reports. The frame may be gone by the time a message arrives, so
// `frame` can be null and each case that needs it tests it.
void BrowserImpl::OnRendererMessage(const PageMessage& message) {
  if (closed_) return;
  CefRefPtr<BrowserFrame> frame = FindFrame(message.frame_id);
  switch (message.type) {
    case PageMessage::Type::kConsoleMessage:
      ConsoleMessage(message.level, message.text, message.url, message.line);
      break;
    case PageMessage::Type::kTitleChange:
      // Titles of frames inside the page are ignored, and an unchanged title does not trigger a
      // second callback.
      if (frame && frame->IsMain() && message.text != title_) {
        title_ = message.text;
        if (CefRefPtr<CefClient> client = GetClient()) {
          if (CefRefPtr<CefDisplayHandler> dh = client->GetDisplayHandler())
            dh->OnTitleChange(this, title_);
        }
      }
      break;
    case PageMessage::Type::kNavigate:
      // The page may send a relative address, so it is resolved against that frame's own address
      // first.
      if (frame) Navigate(frame, ResolveUrl(frame->url(), message.url));
      break;
    case PageMessage::Type::kOpenPopup:
      if (frame) OpenPopup(frame, message);
      break;
    case PageMessage::Type::kExecCommand:
      RecordCommand("execCommand " + message.text);
      // On the web engine the command runs in the view, as the browser-side frame's do.
      if (frame && view_) view_->ExecuteEditingCommand(message.text);
      break;
    case PageMessage::Type::kCloseWindow:
      // Only a top-level document closes its window; the close runs the usual DoClose path.
      if (frame && frame->IsMain()) CloseBrowser(false);
      break;
    case PageMessage::Type::kProcessMessage:
      if (!frame) {
        LOG(WARNING) << "Message \"" << (message.message ? message.message->GetName().ToString() : "")
                     << "\" from a frame that is gone; dropped";
        break;
      }
      if (CefRefPtr<CefClient> client = GetClient())
        client->OnProcessMessageReceived(this, frame.get(), PID_RENDERER, message.message);
      break;
    default:
      break;
  }
}

void BrowserImpl::OpenPopup(CefRefPtr<BrowserFrame> opener, const PageMessage& message,
                            std::function<void(std::function<void(std::shared_ptr<webkit::View>)>)> answer) {
  // Every way out below refuses, unless the popup is taken.
  struct RefuseUnlessTaken {
    // A reference, not a copy: clearing `answer` further down also disarms this guard. The engine
    // waits for an answer, and the destructor gives a refusal on each early return.
    std::function<void(std::function<void(std::shared_ptr<webkit::View>)>)>& answer;
    ~RefuseUnlessTaken() {
      if (answer) answer(nullptr);
    }
  } refuse{answer};
  std::string url = message.url.empty() ? "about:blank" : ResolveUrl(opener->url(), message.url);
  // The client gets this number in OnBeforePopup and again in OnBeforePopupAborted, so it can
  // match the two.
  int popup_id = ++popup_ids_;
  bool any = false;
  CefPopupFeatures features = ParseFeatures(message.text, &any);
  // "width=400" leads to a popup window, while empty feature text leads to a new foreground tab.
  cef_window_open_disposition_t disposition =
      features.isPopup ? CEF_WOD_NEW_POPUP : CEF_WOD_NEW_FOREGROUND_TAB;
  CefWindowInfo window_info;
  window_info.SetAsPopup(window_info_.parent_window, message.name);
  // Only the values the page named replace those from SetAsPopup.
  if (features.xSet) window_info.bounds.x = features.x;
  if (features.ySet) window_info.bounds.y = features.y;
  if (features.widthSet) window_info.bounds.width = features.width;
  if (features.heightSet) window_info.bounds.height = features.height;
  // The popup starts with the opener's client and settings. OnBeforePopup receives both, with the
  // window info, by reference and may replace them.
  CefRefPtr<CefClient> client = GetClient();
  CefBrowserSettings settings = settings_;
  CefRefPtr<CefDictionaryValue> extra_info;
  bool no_javascript_access = false;
  // Held apart from `client`, which the callback may overwrite while the opener's handler is still
  // running.
  if (CefRefPtr<CefClient> opener_client = GetClient()) {
    if (CefRefPtr<CefLifeSpanHandler> lsh = opener_client->GetLifeSpanHandler()) {
      if (lsh->OnBeforePopup(this, opener.get(), popup_id, url, message.name, disposition, message.flag,
                             features, window_info, client, settings, extra_info,
                             &no_javascript_access)) {
        return;
      }
    }
  }
  CefRefPtr<BrowserImpl> self(this);
  // The client let the popup go, but no browser is made for it.
  auto aborted = [self, popup_id] {
    if (CefRefPtr<CefClient> opener_client = self->GetClient()) {
      if (CefRefPtr<CefLifeSpanHandler> lsh = opener_client->GetLifeSpanHandler())
        lsh->OnBeforePopupAborted(self.get(), popup_id);
    }
  };
  // The client may have closed the opener inside OnBeforePopup. It has already accepted the popup,
  // so it must now be told that none will come.
  if (closed_ || closing_) return aborted();
  // Made once the engine's view is there (on the UI thread; without the engine, at once).
  auto create = [self, aborted, url, window_info, client, settings,
                 extra_info](std::shared_ptr<webkit::View> engine_view) mutable {
    // Tested once more because with an engine view this runs in a later task, and the opener may
    // have closed in between.
    if (self->closed_ || self->closing_) {
      aborted();
      // No browser will own this view, so it is closed here.
      if (engine_view) engine_view->Close();
      return;
    }
    // A browser in a Views browser view opens its popups through the Views framework: the popup's
    // view makes a popup of this browser once it enters a window.
    if (CefRefPtr<CefBrowserView> view = CefBrowserView::GetForBrowser(self.get())) {
      cef_views::OpenPopupView(view, client, url,
                               [client, url, settings, extra_info, context = self->request_context_,
                                opener_id = self->id_, engine = std::move(engine_view)](const CefWindowInfo& info) mutable {
                                 return CefRefPtr<CefBrowser>(CreateBrowserNow(info, client, url, settings, extra_info,
                                                                               context, true, opener_id,
                                                                               std::move(engine))
                                                                  .get());
                               });
      return;
    }
    // The address is passed along even with an engine view; Start skips its own navigation when a
    // view was adopted.
    CreateBrowserNow(window_info, client, url, settings, extra_info, self->request_context_, true, self->id_,
                     std::move(engine_view));
  };
  // With no answer to give, as for a message from OnRendererMessage, the browser is made at once
  // and gets no adopted view.
  if (!answer) return create(nullptr);
  auto taken = std::move(answer);
  // A moved-from std::function may still hold something, so it is cleared explicitly. Otherwise
  // the guard could refuse a popup that has just been taken.
  answer = nullptr;
  // The engine hands the view over on its thread, before the opener's later events; none when the
  // opener closed meanwhile.
  taken([create, aborted](std::shared_ptr<webkit::View> engine_view) mutable {
    PostUi([create, aborted, engine_view]() mutable {
      if (engine_view)
        create(std::move(engine_view));
      else
        aborted();
    });
  });
}

void BrowserImpl::Reload() {
  if (view_) view_->Reload();
}

void BrowserImpl::StopLoad() {
  if (view_) view_->StopLoading();
}

// Starts closing; the browser is not gone when this returns. Off the UI thread the call is posted
// there, since it runs client callbacks and deals with the window.
void BrowserImpl::CloseBrowser(bool force_close) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<BrowserImpl> self(this);
    PostUi([self, force_close] { self->CloseBrowser(force_close); });
    return;
  }
  if (closing_ || closed_) return;
  // Set before DoClose so that a CloseBrowser call made inside that callback returns at once.
  closing_ = true;
  RecordCommand(force_close ? "CloseBrowser force" : "CloseBrowser");
  bool client_closes = false;
  if (CefRefPtr<CefClient> client = GetClient()) {
    if (CefRefPtr<CefLifeSpanHandler> lsh = client->GetLifeSpanHandler())
      client_closes = lsh->DoClose(this);
  }
  if (!window_) {
    CefRefPtr<BrowserImpl> self(this);
    // Posted rather than called, so that the caller, and a page message that may have led here,
    // finishes before the browser is torn down.
    PostUi([self] { self->Destroy(); });
    return;
  }
  // DoClose false: the top-level window is asked to close, and the browser closes with its
  // window. DoClose true: the client closes the window itself.
  if (!client_closes) {
    // A browser embedded in other windows closes with the outermost one, so the walk goes up
    // through the parents. The message is posted, which lets this call return first.
    HWND root = window_;
    while (HWND parent = GetParent(root)) root = parent;
    PostMessageW(root, WM_CLOSE, 0, 0);
  }
}

// Meant to be called again until it returns true: the first call starts the close and answers
// false, later ones answer true even while the window is still going away.
bool BrowserImpl::TryCloseBrowser() {
  if (closed_ || closing_) return true;
  CloseBrowser(false);
  return false;
}

// Final teardown, run once. The caller must hold its own reference, because the map's is dropped
// halfway through.
void BrowserImpl::Destroy() {
  if (closed_) return;
  closed_ = true;
  std::map<std::string, CefRefPtr<BrowserFrame>> frames;
  {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    // Works on a copy so that the frames are detached without holding frames_mutex_.
    frames = frames_;
  }
  for (auto& [id, f] : frames) f->Detach();
  if (view_) {
    // The page is unregistered before its view closes, so the id no longer leads to a closing
    // view.
    webkit::UnregisterPage(page_id_);
    view_->Close();
  }
  {
    std::lock_guard<std::mutex> lock(g_browsers_mutex);
    // From here FindBrowser returns null for this id, so window messages no longer reach the
    // browser.
    g_browsers.erase(id_);
  }
  // The offline state is kept per browser id outside this object, so it has to be cleared here.
  SetNetworkOffline(id_, false);
  CefRefPtr<CefClient> client = GetClient();
  if (client) {
    // Comes before client_ is cleared, so GetClient still works inside the callback.
    if (CefRefPtr<CefLifeSpanHandler> lsh = client->GetLifeSpanHandler()) lsh->OnBeforeClose(this);
  }
  if (window_ && IsWindow(window_)) {
    HWND w = window_;
    window_ = nullptr;
    // Reached with a window only when the close did not start from it. Clearing the id first keeps
    // the WM_DESTROY that follows from leading back here.
    SetWindowLongPtrW(w, GWLP_USERDATA, 0);
    DestroyWindow(w);
  }
  std::lock_guard<std::mutex> lock(frames_mutex_);
  frames_.clear();
  // Client and browser often hold references to each other; dropping this one breaks the cycle so
  // both can be freed.
  client_ = nullptr;
}

// Losing focus takes effect without asking the client. Gaining it goes through RequestFocus, where
// the client may refuse.
void BrowserImpl::SetFocus(bool focus) {
  RecordCommand(focus ? "SetFocus true" : "SetFocus false");
  if (!focus) {
    focused_ = false;
    if (view_) view_->SetWindowFocused(false);
    return;
  }
  RequestFocus(FOCUS_SOURCE_SYSTEM);
}

void BrowserImpl::RequestFocus(cef_focus_source_t source) {
  if (closed_) return;
  CefRefPtr<CefClient> client = GetClient();
  CefRefPtr<CefFocusHandler> fh = client ? client->GetFocusHandler() : nullptr;
  // A handler that returns true refuses the focus, and nothing has been changed by then.
  if (fh && fh->OnSetFocus(this, source)) return;
  bool was = focused_;
  focused_ = true;
  // The browser's window takes the keyboard focus, so that keys reach the page.
  if (window_ && CefCurrentlyOn(TID_UI) && GetFocus() != window_) ::SetFocus(window_);
  if (view_) view_->SetWindowFocused(true);
  // Reported only on the change from unfocused to focused, although the window and the view are
  // told each time.
  if (fh && !was) fh->OnGotFocus(this);
}

void BrowserImpl::ShowDevTools(const CefWindowInfo&, CefRefPtr<CefClient>,
                               const CefBrowserSettings&, const CefPoint&) {
  has_devtools_ = true;
  RecordCommand("ShowDevTools");
  if (view_) webkit::ShowInspector(view_);
}

void BrowserImpl::CloseDevTools() {
  has_devtools_ = false;
  RecordCommand("CloseDevTools");
  if (view_) webkit::CloseInspector(view_);
}

int BrowserImpl::ExecuteDevToolsMethod(int message_id, const CefString& method,
                                       CefRefPtr<CefDictionaryValue> params) {
  // 0 asks for a number from the browser's own counter; any other value is returned as given, so
  // message 7 yields 7.
  int id = message_id ? message_id : ++devtools_message_id_;
  RecordCommand("ExecuteDevToolsMethod " + method.ToString());
  // Network conditions: offline or not (latency and throughput are not emulated).
  if (method.ToString() == "Network.emulateNetworkConditions" && params && params->HasKey("offline")) {
    const bool offline = params->GetBool("offline");
    // Set in two places: for fetches under this browser's id, and in the engine's view for the
    // page itself. Changing just one would leave the other on its old state.
    SetNetworkOffline(id_, offline);
    if (view_) view_->SetOffline(offline);
  }
  return id;
}

// Fetches and decodes on a loader thread, then answers on the UI thread. Failures also reach the
// callback, with a null image.
void BrowserImpl::DownloadImage(const CefString& image_url, bool is_favicon, uint32_t max_image_size, bool,
                                CefRefPtr<CefDownloadImageCallback> callback) {
  if (!callback) return;
  CefRefPtr<BrowserImpl> self(this);
  std::string url = image_url.ToString();
  SpawnLoader([self, url, is_favicon, max_image_size, callback] {
    auto cancelled = [self] { return g_loading_stopped || self->closed(); };
    CefRefPtr<CefRequest> request = MakeRequest(url, is_favicon ? RT_FAVICON : RT_IMAGE, TT_LINK);
    CefRefPtr<BrowserFrame> frame = self->main_frame_;
    FetchResult r = Fetch(self.get(), frame.get(), self->GetClient(), request, false, cancelled);
    // Status 0 stands for a failed fetch. A 404 is a completed one, so the callback gets 404 with
    // a null image.
    int status = r.error == ERR_NONE ? r.status : 0;
    CefRefPtr<CefImage> image;
    // The size limit is capped at 65536 before the cast, since a large unsigned value would turn
    // negative as an int.
    if (r.error == ERR_NONE && r.status < 400)
      image = DecodeImage(r.body, static_cast<int>(std::min<uint32_t>(max_image_size, 1u << 16)));
    PostUi([url, status, image, callback] { callback->OnDownloadImageFinished(url, status, image); });
  });
}

// Null until the main frame has an address, so a new browser has no entry yet.
CefRefPtr<CefNavigationEntry> BrowserImpl::GetVisibleNavigationEntry() {
  if (!main_frame_ || main_frame_->url().empty()) return nullptr;
  return new NavigationEntryImpl(main_frame_->url(), title_, main_frame_->http_status);
}

// ---------------------------------------------------------------------------------------------

CefRefPtr<BrowserImpl> FindBrowser(int id) {
  // The returned reference keeps the browser alive after the lock is released, even if Destroy
  // erases it right away.
  std::lock_guard<std::mutex> lock(g_browsers_mutex);
  auto it = g_browsers.find(id);
  return it == g_browsers.end() ? nullptr : it->second;
}

// Returns a snapshot, so callers can work on the browsers without holding the lock that Destroy
// needs.
std::vector<CefRefPtr<BrowserImpl>> AllBrowsers() {
  std::lock_guard<std::mutex> lock(g_browsers_mutex);
  std::vector<CefRefPtr<BrowserImpl>> out;
  for (auto& [id, b] : g_browsers) out.push_back(b);
  return out;
}

// Makes the browser and runs Start before returning, so OnAfterCreated has already been called
// when the caller gets the result.
CefRefPtr<BrowserImpl> CreateBrowserNow(const CefWindowInfo& window_info,
                                        CefRefPtr<CefClient> client, const std::string& url,
                                        const CefBrowserSettings& settings,
                                        CefRefPtr<CefDictionaryValue> extra_info,
                                        CefRefPtr<CefRequestContext> request_context,
                                        bool is_popup, int opener_id,
                                        std::shared_ptr<webkit::View> engine_view) {
  int id = g_next_browser_id++;
  CefRefPtr<BrowserImpl> browser = new BrowserImpl(id, window_info, client, settings, extra_info,
                                                   request_context, is_popup, opener_id);
  // Must be set before Start, which checks it to decide whether the address still has to be
  // loaded.
  browser->adopted_view = std::move(engine_view);
  {
    std::lock_guard<std::mutex> lock(g_browsers_mutex);
    // Registered before Start, so that window messages arriving while it runs can find the
    // browser. The lock's scope ends first, because code run by Start looks browsers up under the
    // same lock.
    g_browsers[id] = browser;
  }
  browser->Start(url);
  return browser;
}

// Asks the running fetches to stop and waits for them. It blocks until each job has returned, so a
// job must not itself wait for the calling thread.
void StopLoading() {
  g_loading_stopped = true;
  std::vector<LoaderThread> loaders;
  {
    std::lock_guard<std::mutex> lock(g_loaders_mutex);
    // Taking the list out under the lock lets the joins run without it.
    loaders.swap(g_loaders);
  }
  for (auto& l : loaders) l.thread.join();
  // Lowered again so that fetches work if pages are started a second time.
  g_loading_stopped = false;
}

namespace {

// Pages run on the web engine, started with the embedded browser.
void StartPages() {
  // A failed start is only logged, and startup carries on.
  if (!webkit::StartEngine()) LOG(ERROR) << "The web engine did not start";
}

void StopPages() {
  // The embedded browser treats shutting down with browsers still open as a fault of the caller.
  std::vector<CefRefPtr<BrowserImpl>> open = AllBrowsers();
  if (!open.empty()) {
    std::string ids;
    for (auto& browser : open) ids += " " + std::to_string(browser->GetIdentifier());
    // A FATAL log ends the process, so the steps below run only with no browser left.
    LOG(FATAL) << "CefShutdown with " << open.size() << " browser(s) still open:" << ids;
  }
  // The loaders are joined first, so none of them is still fetching when the engine stops and the
  // scheme factories are cleared.
  StopLoading();
  webkit::StopEngine();
  ClearSchemeFactories();
}

// The constructor registers the two functions during static initialisation, before main runs.
cef_internal::LifecycleHookRegistrar g_pages_registrar({"pages", 100, StartPages, StopPages});

}  // namespace

}  // namespace cef_page

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings& settings,
                                   CefRefPtr<CefDictionaryValue> extra_info,
                                   CefRefPtr<CefRequestContext> request_context) {
  std::string u = url.ToString();
  // True means only that the task was queued; the browser itself reaches the client through
  // OnAfterCreated. The arguments are captured by value because the caller's may be gone by then.
  return CefPostTask(TID_UI, base::OnceClosure([windowInfo, client, u, settings, extra_info,
                                                request_context] {
                       cef_page::CreateBrowserNow(windowInfo, client, u, settings, extra_info,
                                                  request_context, false, 0);
                     }));
}

CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(
    const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
    const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info,
    CefRefPtr<CefRequestContext> request_context) {
  // The browser is built within this call, and its window belongs to the thread that makes it, so
  // the call is refused with null elsewhere instead of being posted.
  if (!CefCurrentlyOn(TID_UI)) {
    LOG(ERROR) << "CreateBrowserSync called off the UI thread";
    return nullptr;
  }
  return cef_page::CreateBrowserNow(windowInfo, client, url.ToString(), settings, extra_info,
                                    request_context, false, 0)
      .get();
}
