// The web engine under the browser stand-in: WebKitGTK on the X display (Xvfb), driven from a
// thread of its own that runs GTK's main loop. Each view is a WebKitWebView in a GTK window of its
// own with its own web process; the web-process extension (web_extension.cc) answers the view's
// messages there. Every request of a page goes to the network proxy given at start.
//
// View calls are made from any thread but the engine's; events arrive on the engine thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cef_page::webkit {

struct EngineOptions {
  std::string proxy_url;      // "http://127.0.0.1:<port>": every request of every page
  std::string extension_dir;  // folder of the web-process extension; empty: the built-in one
  std::vector<std::string> direct_hosts;  // hosts reached without the proxy (benchmarks)
  std::string renderer_module;  // library of the renderer application for the web processes
  // Known only to this process: the Basic credentials the proxy asks for, and the key the web
  // processes add to each page's mark on its requests. Empty: none.
  std::string proxy_user, proxy_password;
  std::string page_key;
};

// Starts the engine thread (GTK on $DISPLAY, an ephemeral web context); false without a display
// or when already started. Stop closes every view and ends their web processes.
bool Start(const EngineOptions& options);
void Stop();
bool IsRunning();
// The engine's top-level windows still open (its views' and the inspector's; not GTK's popups),
// also after Stop.
size_t OpenWindowCount();
// The folder of the extension built with the stand-in.
std::string DefaultExtensionDir();

// The engine trusts this certificate (PEM, with its chain) for `host` from now on.
bool TrustCertificate(const std::string& host, const std::string& pem);

// Runs `fn` on the engine thread: Post returns at once, Run waits (never call Run on that thread).
bool PostToEngine(std::function<void()> fn);
bool RunOnEngine(std::function<void()> fn);
bool OnEngineThread();

// Pixels of a view, 32-bit premultiplied ARGB in native byte order, rows top to bottom.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Writes a picture as PNG.
bool WritePng(const Picture& picture, const std::string& path);

class View;

// Why a web process ended, as the engine tells it.
enum class WebProcessEnd { kCrashed, kExceededMemoryLimit, kTerminatedByApi };

struct ViewEvents {
  // A navigation is about to start (of the main frame or, as the engine does not tell them apart
  // here, of a frame inside it); `decide` (any thread) lets it go or not.
  std::function<void(const std::string& url, bool user_gesture, std::function<void(bool allow)> decide)>
      on_navigation;
  // Load events of the main frame.
  std::function<void(const std::string& url)> on_load_started;
  // With the HTTP status of the main document's response (0 when it had none, as about:blank).
  std::function<void(const std::string& url, int status)> on_load_committed;
  std::function<void(const std::string& url)> on_load_finished;
  std::function<void(const std::string& url, int code, const std::string& text)> on_load_failed;
  std::function<void(const std::string& title)> on_title;
  // A console message of the page: level 0 log, 1 info, 2 warning, 3 error.
  std::function<void(int level, const std::string& text, const std::string& source, int line)> on_console;
  // The page's web process ended, for the engine's reason.
  std::function<void(WebProcessEnd reason)> on_web_process_terminated;
  // The page opens a window (window.open, a link's target), raised while the engine makes it: the
  // page waits for `answer` (any thread, once; the engine thread runs its other tasks meanwhile).
  // An empty `take` refuses, and the page gets no window (window.open gives null); else the engine
  // calls `take` on its thread with the popup's view, in the opener's web process, before any
  // later event of the opener (with none when the opener closed while the client decided). Its
  // navigations wait until Attach gives it events, and Attach first raises the events it had
  // meanwhile (its first document's loads among them); Close drops it (the page's window
  // closes). Dropping `answer` unanswered refuses. `features` is window.open's text (empty for a
  // link's target).
  using PopupTaker = std::function<void(std::shared_ptr<View> popup)>;
  std::function<void(const std::string& url, const std::string& target_name, const std::string& features,
                     bool user_gesture, std::function<void(PopupTaker take)> answer)>
      on_popup;
  // The page asks for a permission: `audio`/`video` for capture devices, else `other` names it
  // ("geolocation", "notifications", "clipboard"...). `decide` (any thread) grants it or not.
  std::function<void(bool audio, bool video, const std::string& other, const std::string& origin,
                     std::function<void(bool allow)> decide)>
      on_permission;
  // A download of the page starts: `destination` (any thread) gives its file, or "" to cancel.
  std::function<void(uint32_t id, const std::string& url, const std::string& suggested_name,
                     const std::string& mime_type, int64_t total_bytes,
                     std::function<void(const std::string& path)> destination)>
      on_download_started;
  // Progress and end of a download (`state`: 0 in progress, 1 complete, 2 cancelled or failed).
  std::function<void(uint32_t id, int64_t received, int64_t total, int state, const std::string& path)>
      on_download_updated;
  // The icons the loaded document names (resolved addresses, document order).
  std::function<void(const std::vector<std::string>& urls)> on_favicons;
  // A message of the renderer side in its byte form ("cef").
  std::function<void(const std::string& bytes)> on_page_message;
  // The page asked to close its window (window.close() of the top-level page).
  std::function<void()> on_close_request;
};

class View {
 public:
  // A view of `width` x `height` in a window of its own (blocks until made).
  static std::shared_ptr<View> Create(int width, int height, ViewEvents events);
  ~View();

  // A popup's view (on_popup) takes its events: those of the view so far come first, in order,
  // then the navigations it held go on.
  void Attach(ViewEvents events);

  void LoadUrl(const std::string& url);
  void LoadHtml(const std::string& html, const std::string& base_url);
  void Resize(int width, int height);
  // Whether the window the page shows in has the keyboard focus (the page's document.hasFocus()).
  void SetWindowFocused(bool focused);
  // Runs `code` in the main frame without waiting; `source_url` names it in stacks and messages.
  void ExecuteScript(const std::string& code, const std::string& source_url);
  void Reload();
  void StopLoading();
  void GoBack();
  void GoForward();
  bool CanGoBack();
  bool CanGoForward();
  // Input to the view's window, as the user would give it: pointer moves and left or right button
  // presses and releases at view coordinates, typed characters, and named keys ("Return",
  // "BackSpace", "Tab", "Escape", "Left", "Right", "Up", "Down", "Delete").
  enum class Pointer { kMove, kPress, kRelease };
  void SendPointer(Pointer what, int x, int y, int button = 1);
  void SendCharacter(uint32_t code_point);
  void SendKey(const std::string& name);
  // Sends a message to the page's extension without waiting for its answer.
  void PostToPage(const std::string& name, const std::string& bytes);
  // Stops a download of this view.
  void CancelDownload(uint32_t id);
  // 1.0 is 100 %.
  void SetZoom(double factor);
  // Network emulation offline: navigator.onLine is false in the page now and in every document
  // it loads from then on (the network service fails the requests themselves).
  void SetOffline(bool offline);
  // "Copy", "Paste", "Cut", "Undo", "Redo", "SelectAll", "Delete".
  void ExecuteEditingCommand(const std::string& command);
  // The engine's snapshot of the visible area; false on failure or after `timeout_ms`.
  bool Snapshot(Picture* out, int timeout_ms = 10000);
  // A message to the page's extension and its reply (both plain bytes).
  bool SendToPage(const std::string& name, const std::string& bytes, std::string* reply, int timeout_ms = 10000);
  // Evaluates `code` in the main frame; the result as text (JSON for objects).
  bool RunJavaScript(const std::string& code, std::string* result, int timeout_ms = 10000);
  // The web process of the view, asked of its extension (0 when it does not answer).
  pid_t WebProcessId();
  uint64_t PageId();
  // Destroys the window and the view; the web process ends.
  void Close();

  // Engine thread: the WebKitWebView (a GtkWidget*), null once closed.
  void* web_view() const;

  struct State;
  // Engine thread: a view object over the state of a view the engine made.
  static std::shared_ptr<View> Wrap(std::shared_ptr<State> state);

 private:
  View() = default;
  std::shared_ptr<State> state_;
};

// Engine thread: sends a message to a view's page and calls `done` with the reply (or failure).
void SendToPageAsync(void* web_view, const std::string& name, const std::string& bytes,
                     std::function<void(bool ok, const std::string& reply)> done);

}  // namespace cef_page::webkit
