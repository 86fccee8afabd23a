/*
 * Keeps the renderer-side picture of each web page: a browser, its main frame, its subframes and
 * their script contexts, and passes their life events to the handler of a loaded application
 * library. A page is entered in g_pages when the engine creates it, gets its browser when the
 * browser process sends kBrowserCreated, and is taken out when the engine drops it. Window-object
 * events create or replace contexts and report documents to the browser process, while OnMessage
 * carries scripts and process messages the other way. A main window that comes before the browser
 * is parked until the browser arrives.
 */
#include "web_renderer.h"

#include <dlfcn.h>

#include <deque>
#include <map>
#include <memory>
#include <vector>
#include <thread>
#include <typeinfo>

#include "include/base/cef_logging.h"
#include "include/cef_app.h"
#include "include/cef_crash_util.h"
#include "include/cef_render_process_handler.h"
#include "include/wrapper/cef_message_router.h"
#include "page_hook.h"
#include "page_wire.h"
#include "thread_registry.h"
#include "v8_impl.h"
#include "web_focus.h"
#include "values_impl.h"

namespace web_renderer {
using web_ext::CallIn;

namespace {

using cef_page::PageMessage;

// One-way: no reply callback is given, so a sender does not learn whether the view took the
// message. The bytes are copied into the variant, and the new message takes over its floating
// reference.
void SendToBrowser(WebKitWebPage* page, const PageMessage& message) {
  std::string bytes = cef_page::EncodePageMessage(message);
  GVariant* params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("cef", params), nullptr, nullptr, nullptr);
}

// A frame holds a plain pointer to its engine page, not a reference. Once Drop clears it,
// commands, navigation and process messages return without sending, while the name, identifier and
// URL can still be read by whoever holds the frame.
class Frame : public CefFrame {
 public:
  Frame(WebKitWebPage* page, int browser_id, std::string id, bool main)
      : page_(page), browser_id_(browser_id), id_(std::move(id)), main_(main) {}
  CefRefPtr<CefBrowser> browser;
  CefRefPtr<cef_page::V8ContextImpl> context;
  std::string url;
  std::string origin;  // the document's security origin when its context was made
  std::string name;
  CefRefPtr<Frame> parent;
  guint64 engine_id = 0;

  bool IsValid() override { return page_ != nullptr; }
  WebKitWebPage* page() const { return page_; }
  void Undo() override { Command("undo"); }
  void Redo() override { Command("redo"); }
  void Cut() override { Command("cut"); }
  void Copy() override { Command("copy"); }
  void Paste() override { Command("paste"); }
  void Delete() override { Command("delete"); }
  void SelectAll() override { Command("selectAll"); }
  void ViewSource() override {}
  void LoadRequest(CefRefPtr<CefRequest> request) override {
    if (request) LoadURL(request->GetURL());
  }
  void LoadURL(const CefString& u) override {
    if (!page_) return;
    PageMessage m;
    m.type = PageMessage::Type::kNavigate;
    m.browser_id = browser_id_;
    m.frame_id = id_;
    m.url = u.ToString();
    SendToBrowser(page_, m);
  }
  void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override {
    if (!context) return;
    CefRefPtr<cef_page::V8ExceptionImpl> exception;
    if (JSCValue* v = context->Evaluate(code.ToString(), script_url.ToString(), start_line, &exception))
      g_object_unref(v);
  }
  bool IsMain() override { return main_; }
  bool IsFocused() override { return main_; }
  CefString GetName() override { return name; }
  CefString GetIdentifier() override { return id_; }
  CefRefPtr<CefFrame> GetParent() override { return parent.get(); }
  CefString GetURL() override { return url; }
  CefRefPtr<CefBrowser> GetBrowser() override { return browser; }
  // A context that was invalidated but is still stored here is reported as null, so callers do not
  // enter a window that is gone.
  CefRefPtr<CefV8Context> GetV8Context() override {
    return context && context->IsValid() ? context.get() : nullptr;
  }
  void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
    if (!message || !page_) return;
    if (target != PID_BROWSER) {
      LOG(WARNING) << "Renderer-side frames send only to the browser";
      return;
    }
    PageMessage m;
    m.type = PageMessage::Type::kProcessMessage;
    m.browser_id = browser_id_;
    m.frame_id = id_;
    m.message = message;
    SendToBrowser(page_, m);
  }
  // Letting go of the parent as well means that a held child frame does not keep its former
  // ancestors alive.
  void Drop() {
    page_ = nullptr;
    parent = nullptr;
  }

 private:
  // Editing commands run in the browser, on the view.
  void Command(const char* command) {
    if (!page_) return;
    PageMessage m;
    m.type = PageMessage::Type::kExecCommand;
    m.browser_id = browser_id_;
    m.frame_id = id_;
    m.text = command;
    SendToBrowser(page_, m);
  }
  WebKitWebPage* page_;
  int browser_id_;
  std::string id_;
  bool main_;
  IMPLEMENT_REFCOUNTING(Frame);
};

class Browser : public CefBrowser {
 public:
  Browser(int id, bool popup, CefRefPtr<Frame> main) : id_(id), popup_(popup), main_(main) {}
  bool IsValid() override { return valid; }
  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  bool CanGoBack() override { return false; }
  void GoBack() override {}
  bool CanGoForward() override { return false; }
  void GoForward() override {}
  bool IsLoading() override { return false; }
  void Reload() override {}
  void ReloadIgnoreCache() override {}
  void StopLoad() override {}
  int GetIdentifier() override { return id_; }
  // Equal ids are not enough: the other browser must also have no host, as is the case for the
  // browsers of this class.
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_ && !that->GetHost(); }
  bool IsPopup() override { return popup_; }
  bool HasDocument() override { return main_ && main_->context; }
  CefRefPtr<CefFrame> GetMainFrame() override { return main_.get(); }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return main_.get(); }
  CefRefPtr<CefFrame> GetFrameByIdentifier(const CefString& id) override { return Find(id.ToString()).get(); }
  CefRefPtr<CefFrame> GetFrameByName(const CefString& name) override {
    if (name.empty()) return main_.get();
    for (auto& [id, f] : subframes)
      if (f->name == name.ToString()) return f.get();
    return nullptr;
  }
  size_t GetFrameCount() override { return 1 + subframes.size(); }
  void GetFrameIdentifiers(std::vector<CefString>& ids) override {
    ids.push_back(main_->GetIdentifier());
    for (auto& [id, f] : subframes) ids.push_back(f->GetIdentifier());
  }
  void GetFrameNames(std::vector<CefString>& names) override {
    names.push_back(main_->name);
    for (auto& [id, f] : subframes) names.push_back(f->name);
  }
  CefRefPtr<Frame> main() const { return main_; }
  // An empty id means the main frame. Subframes are searched one by one, because the map is keyed
  // by the engine's number and not by this string identifier.
  CefRefPtr<Frame> Find(const std::string& id) {
    if (id.empty() || id == main_->GetIdentifier().ToString()) return main_;
    for (auto& [engine_id, f] : subframes)
      if (f->GetIdentifier().ToString() == id) return f;
    return nullptr;
  }
  bool valid = true;
  // The frames inside the main frame, by the engine's frame id.
  std::map<guint64, CefRefPtr<Frame>> subframes;

 private:
  int id_;
  bool popup_;
  CefRefPtr<Frame> main_;
  IMPLEMENT_REFCOUNTING(Browser);
};

// Everything here runs on the web process's main thread.
struct Page {
  // Null until kBrowserCreated arrives. Until then subframe documents and focus changes of the
  // page are ignored, and scripts or process messages sent to it are dropped.
  CefRefPtr<Browser> browser;
  // A window object made before the browser side introduced the browser.
  JSCContext* pending = nullptr;
  std::string pending_url;
};

// The application's library takes these from this one: keep their objects linked in.
__attribute__((used)) const std::type_info* const kKeep[] = {&typeid(CefApp), &typeid(CefRenderProcessHandler),
                                                      &typeid(CefV8Handler)};
__attribute__((used)) const void* const kKeepFunctions[] = {
    reinterpret_cast<const void*>(&CefCrashReportingEnabled), reinterpret_cast<const void*>(&CefSetCrashKeyValue),
    reinterpret_cast<const void*>(&CefMessageRouterRendererSide::Create)};

// The web process's main thread is the renderer thread: its tasks run in the main loop.
class MainLoopRunner : public cef_internal::TaskRunnerImpl {
 public:
  // The constructing thread is remembered as the renderer thread, so this object has to be made on
  // the main thread, as Start does.
  MainLoopRunner() : thread_(std::this_thread::get_id()) {}
  bool Post(CefRefPtr<CefTask> task, std::int64_t delay_ms) override {
    // The heap copy of the reference keeps the task alive while it waits. The source's destroy
    // callback deletes it, whether the task ran or the source was removed before that.
    auto* held = new CefRefPtr<CefTask>(task);
    // A delay of zero or less becomes an idle source, which GLib runs at a lower priority than
    // timeouts. A delayed task that is already due can therefore run before one posted without
    // delay.
    GSource* source = delay_ms > 0 ? g_timeout_source_new(static_cast<guint>(delay_ms)) : g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<CefRefPtr<CefTask>*>(data))->Execute();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<CefRefPtr<CefTask>*>(data); });
    g_source_attach(source, nullptr);
    // The main context took its own reference when the source was attached, so this drops the one
    // from creation.
    g_source_unref(source);
    return true;
  }
  bool RunsOnCurrentThread() const override { return std::this_thread::get_id() == thread_; }

 private:
  std::thread::id thread_;
};

CefRefPtr<CefApp> g_app;
CefRefPtr<CefRenderProcessHandler> g_handler;
// Keyed by plain page pointers that hold no reference. OnPageGone removes the entry when the page
// goes, and code that keeps a page pointer for later looks it up here before use.
std::map<WebKitWebPage*, Page> g_pages;

// Gives an empty string when the code throws or its value is not a string. The exception is
// cleared so that a failed read leaves nothing behind in the page's context.
std::string StringIn(JSCContext* context, const char* code) {
  JSCValue* v = jsc_context_evaluate(context, code, -1);
  std::string out;
  if (v && jsc_value_is_string(v)) {
    char* text = jsc_value_to_string(v);
    out = text ? text : "";
    g_free(text);
  }
  if (v) g_object_unref(v);
  jsc_context_clear_exception(context);
  return out;
}

// The stored context is cleared before the handler is called, so a nested release of the same
// frame finds nothing to do. It is invalidated only after the call, which lets the handler still
// use the context it is being told about. The arguments are taken by value to keep browser and
// frame alive throughout.
void ReleaseFrameContext(CefRefPtr<Browser> browser, CefRefPtr<Frame> frame) {
  if (!frame || !frame->context) return;
  CefRefPtr<cef_page::V8ContextImpl> context = frame->context;
  frame->context = nullptr;
  if (g_handler) g_handler->OnContextReleased(browser.get(), frame.get(), context.get());
  context->Invalidate();
}

void ReleaseContext(Page& page) {
  if (page.browser) ReleaseFrameContext(page.browser, page.browser->main());
}

void CreateFrameContext(CefRefPtr<Browser> browser, CefRefPtr<Frame> frame, JSCContext* jsc, const std::string& url) {
  // A document that takes over its frame's initial about:blank window (same origin, so the engine
  // keeps the window and its script objects) keeps that window's context, as the embedded browser
  // keeps it: what the renderer installed there stays live. Only while the origin is the same.
  const std::string origin = StringIn(jsc, "self.origin");
  // All three must match: a live context, the same engine context and the same origin. An
  // about:blank frame that moves to a same-origin document in the same window just gets the new
  // URL, with no released or created call. With another origin the old context is released and a
  // new one is made.
  if (frame->context && frame->context->IsValid() && frame->context->jsc() == jsc && frame->origin == origin) {
    frame->url = url;
    return;
  }
  ReleaseFrameContext(browser, frame);
  frame->url = url;
  frame->origin = origin;
  // Stored before the handler is told, so that GetV8Context on the frame already works inside
  // OnContextCreated. It is made even without a handler, since ExecuteJavaScript needs it too.
  frame->context = new cef_page::V8ContextImpl(jsc, browser.get(), frame.get());
  if (!g_handler) return;
  cef_page::ScopedContext scope(frame->context.get());  // entered, as the embedded browser does
  g_handler->OnContextCreated(browser.get(), frame.get(), frame->context.get());
}

// Needs page.browser to be set; OnWindowObjectCleared parks the window otherwise. The commit
// message is sent before the context is made, so anything the handler sends from OnContextCreated
// follows it.
void CreateContext(WebKitWebPage* web_page, Page& page, JSCContext* jsc, const std::string& url) {
  // The browser side learns the main document's security origin, read before the page's script.
  PageMessage m;
  m.type = PageMessage::Type::kCommitDocument;
  m.browser_id = page.browser->GetIdentifier();
  m.frame_id = page.browser->main()->GetIdentifier().ToString();
  m.url = url;
  m.text = StringIn(jsc, "self.origin");
  SendToBrowser(web_page, m);
  CreateFrameContext(page.browser, page.browser->main(), jsc, url);
}

// The frames of a page go with their parent (in that order: the deepest first).
void DropFrame(CefRefPtr<Browser> browser, guint64 engine_id, bool tell_browser) {
  // An id that is no longer in the map is ignored, so a frame already dropped along with its
  // parent can be asked for again without harm.
  auto it = browser->subframes.find(engine_id);
  if (it == browser->subframes.end()) return;
  CefRefPtr<Frame> frame = it->second;
  // The children's ids are collected first because each recursive call erases from the map being
  // walked. With frame B inside frame A, dropping A releases B's context and reports B before A.
  std::vector<guint64> children;
  for (auto& [id, f] : browser->subframes)
    if (f->parent == frame) children.push_back(id);
  for (guint64 child : children) DropFrame(browser, child, tell_browser);
  browser->subframes.erase(engine_id);
  // Read before Drop clears it, since the detach message below still needs the page. The frame has
  // already left the map, so the handler no longer finds it by identifier during
  // OnContextReleased.
  WebKitWebPage* page = frame->page();
  ReleaseFrameContext(browser, frame);
  frame->Drop();
  if (tell_browser && page) {
    PageMessage m;
    m.type = PageMessage::Type::kDetachFrame;
    m.browser_id = browser->GetIdentifier();
    m.frame_id = frame->GetIdentifier().ToString();
    SendToBrowser(page, m);
  }
}

// The frame whose window is the parent of the window in `context` (the main frame when none of
// the known ones is).
CefRefPtr<Frame> ParentOf(CefRefPtr<Browser> browser, JSCContext* context) {
  // Hands the candidate's window to a function in the new frame's context, which compares it with
  // its own parent. A candidate without a context has no window to compare and is passed over.
  auto is_parent = [&](CefRefPtr<Frame> candidate) {
    if (!candidate->context || !candidate->context->jsc()) return false;
    JSCValue* global = jsc_context_get_global_object(candidate->context->jsc());
    JSCValue* same = CallIn(context, "(w) => { try { return parent === w; } catch (e) { return false; } }", global);
    bool yes = same && jsc_value_is_boolean(same) && jsc_value_to_boolean(same);
    if (same) g_object_unref(same);
    g_object_unref(global);
    return yes;
  };
  for (auto& [id, f] : browser->subframes)
    if (is_parent(f)) return f;
  return browser->main();
}

// Names a frame by page and engine number for callbacks that may come late. They look both up
// again, so one that arrives after the page or frame is gone does nothing.
struct FrameLink {
  WebKitWebPage* page;
  guint64 engine_id;
};

// Documents asked for by frames not made yet, per page: the address and the identifier the
// browser side was given for the frame with the request, oldest first.
constexpr size_t kMaxNewFrames = 32;
std::map<WebKitWebPage*, std::deque<std::pair<std::string, std::string>>> g_new_frames;
// Counts over the whole process, not per page: if browser 7 is given "7-n1", the next new frame in
// browser 8 gets "8-n2".
uint64_t g_new_frame_count = 0;

// The identifier given for a new frame whose first document is `uri`, taken; "" when none.
std::string TakeNewFrameId(WebKitWebPage* page, const char* uri) {
  auto it = g_new_frames.find(page);
  if (it == g_new_frames.end() || !uri) return "";
  // Requests carry no fragment.
  std::string document(uri);
  // For "/f#top" this leaves "/f". Without a '#', find gives npos and substr keeps the whole
  // address.
  document = document.substr(0, document.find('#'));
  for (auto n = it->second.begin(); n != it->second.end(); ++n) {
    if (n->first != document) continue;
    std::string id = n->second;
    // The id was copied out first because this destroys the entry. Two new frames with the same
    // address each take one entry, in the order of their requests.
    it->second.erase(n);
    if (it->second.empty()) g_new_frames.erase(it);
    return id;
  }
  return "";
}

void OnFrameGone(gpointer data, GObject*);

void SendFrameLoaded(gpointer data) {
  auto* link = static_cast<FrameLink*>(data);
  auto it = g_pages.find(link->page);
  if (it == g_pages.end() || !it->second.browser) return;
  auto f = it->second.browser->subframes.find(link->engine_id);
  if (f == it->second.browser->subframes.end()) return;
  // The frame is named by the identifier it was committed with, so the browser side can match this
  // to the earlier kCommitDocument.
  PageMessage m;
  m.type = PageMessage::Type::kDocumentReady;
  m.browser_id = it->second.browser->GetIdentifier();
  m.frame_id = f->second->GetIdentifier().ToString();
  SendToBrowser(link->page, m);
}

// A frame inside the page has a new document: its frame (made on its first document), its own
// context, and the browser side told of both; its load event is told too.
void SubframeCleared(Page& page, WebKitWebPage* web_page, WebKitFrame* frame, JSCContext* context) {
  CefRefPtr<Browser> browser = page.browser;
  guint64 engine_id = webkit_frame_get_id(frame);
  CefRefPtr<Frame> f;
  auto it = browser->subframes.find(engine_id);
  // A known frame that loads another document keeps its Frame object, identifier and parent. Only
  // its name, URL and, where needed, its context change.
  if (it != browser->subframes.end()) {
    f = it->second;
  } else {
    // Named as the browser side was told when the frame's document was asked for, if it was.
    std::string id = TakeNewFrameId(web_page, webkit_frame_get_uri(frame));
    // Engine frame 12 in browser 7 becomes "7-w12". The "-w" keeps such names apart from the "-n"
    // ones that NewFrameId hands out.
    if (id.empty()) id = std::to_string(browser->GetIdentifier()) + "-w" + std::to_string(engine_id);
    f = new Frame(web_page, browser->GetIdentifier(), id, false);
    f->engine_id = engine_id;
    f->browser = browser.get();
    f->parent = ParentOf(browser, context);
    browser->subframes[engine_id] = f;
    // Registered once, when the Frame is made, and not for each document, so the engine frame's
    // end leads to a single OnFrameGone that owns this link.
    g_object_weak_ref(G_OBJECT(frame), OnFrameGone, new FrameLink{web_page, engine_id});
  }
  // Read again for each document, because a script can change window.name between loads.
  f->name = StringIn(context, "window.name");
  const char* uri = webkit_frame_get_uri(frame);
  PageMessage m;
  m.type = PageMessage::Type::kCommitDocument;
  m.browser_id = browser->GetIdentifier();
  m.frame_id = f->GetIdentifier().ToString();
  m.parent_frame_id = f->parent ? f->parent->GetIdentifier().ToString() : "";
  m.name = f->name;
  m.url = uri ? uri : "";
  m.text = StringIn(context, "self.origin");
  // Sent before CreateFrameContext, so the browser side is told of the frame and its parent before
  // the handler can send anything from the new context.
  SendToBrowser(web_page, m);
  // Each document gets its own link, owned by the script function below and deleted when the
  // engine destroys that function.
  auto* link = new FrameLink{web_page, engine_id};
  JSCValue* loaded = jsc_value_new_function(context, nullptr, G_CALLBACK(SendFrameLoaded), link,
                                            [](gpointer p) { delete static_cast<FrameLink*>(p); }, G_TYPE_NONE, 0);
  if (JSCValue* r = CallIn(context, "(f) => addEventListener('load', () => f())", loaded)) g_object_unref(r);
  g_object_unref(loaded);
  CreateFrameContext(browser, f, context, m.url);
}

void OnFrameGone(gpointer data, GObject*) {
  // Takes over the link, so it is freed on the early returns as well.
  std::unique_ptr<FrameLink> link(static_cast<FrameLink*>(data));
  auto it = g_pages.find(link->page);
  if (it == g_pages.end() || !it->second.browser) return;
  DropFrame(it->second.browser, link->engine_id, true);
}

// Runs as a weak-reference callback while the page object is being disposed of, so the pointer
// serves only as a map key and nothing is sent through it.
void OnPageGone(gpointer data, GObject* gone) {
  auto* page = reinterpret_cast<WebKitWebPage*>(gone);
  (void)data;
  auto it = g_pages.find(page);
  if (it == g_pages.end()) return;
  // The copy keeps the browser alive after the entry is erased. Erasing first means that handler
  // calls made during the teardown find the page unknown.
  Page state = it->second;
  g_pages.erase(it);
  g_new_frames.erase(page);
  if (state.pending) g_object_unref(state.pending);
  if (!state.browser) return;
  // The ids are copied because DropFrame changes the map. Some may already be gone with their
  // parent by the time their turn comes, and DropFrame skips those. The browser side is not told,
  // as the page can no longer carry messages.
  std::vector<guint64> subframes;
  for (auto& [id, f] : state.browser->subframes) subframes.push_back(id);
  for (guint64 id : subframes) DropFrame(state.browser, id, false);
  // The main frame's context goes after those of the subframes, and while the browser still counts
  // as valid. OnBrowserDestroyed comes last, when browser and main frame both report themselves
  // invalid.
  ReleaseContext(state);
  state.browser->valid = false;
  state.browser->main()->Drop();
  if (g_handler) g_handler->OnBrowserDestroyed(state.browser.get());
}

}  // namespace

void Start(WebKitWebExtension*, const std::string& module) {
  cef_internal::SetRunner(TID_RENDERER, std::make_shared<MainLoopRunner>());
  // Without an application there is no handler, but pages are still tracked, documents still
  // reported and scripts still run.
  if (module.empty()) return;
  // The application's library calls the embedded browser's functions of this library.
  Dl_info self{};
  // RTLD_NOLOAD loads nothing new; it reopens this library, already in memory, so that RTLD_GLOBAL
  // can make its symbols visible. This has to come before the next dlopen, where RTLD_NOW resolves
  // the application's references at once.
  if (dladdr(reinterpret_cast<void*>(&Start), &self) && self.dli_fname)
    dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
  void* library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto* make = library ? reinterpret_cast<CefApp* (*)()>(dlsym(library, "OrvikRendererApp")) : nullptr;
  if (!make) {
    LOG(ERROR) << "No renderer application in " << module << ": " << (library ? "no OrvikRendererApp" : dlerror());
    return;
  }
  g_app = make();
  g_handler = g_app ? g_app->GetRenderProcessHandler() : nullptr;
  // Called once, here, before this code has any page to report to the handler.
  if (g_handler) g_handler->OnWebKitInitialized();
}

// Makes the entry that the other functions look for; messages and window objects of a page without
// one are ignored. The weak reference pairs it with OnPageGone.
void OnPageCreated(WebKitWebPage* page) {
  g_pages[page] = Page();
  g_object_weak_ref(G_OBJECT(page), OnPageGone, nullptr);
}

// An empty result means that the page has no browser yet or the frame is unknown. The request code
// then asks NewFrameId for an identifier instead.
std::string FrameId(WebKitWebPage* page, guint64 engine_id) {
  auto it = g_pages.find(page);
  if (it == g_pages.end() || !it->second.browser) return "";
  auto f = it->second.browser->subframes.find(engine_id);
  return f == it->second.browser->subframes.end() ? "" : f->second->GetIdentifier().ToString();
}

// Promises an identifier before the frame exists: the request carries it, and SubframeCleared
// later takes it back by address, so both sides use the same name.
std::string NewFrameId(WebKitWebPage* page, const std::string& url) {
  auto it = g_pages.find(page);
  if (it == g_pages.end() || !it->second.browser) return "";
  std::string id = std::to_string(it->second.browser->GetIdentifier()) + "-n" + std::to_string(++g_new_frame_count);
  auto& pending = g_new_frames[page];
  pending.emplace_back(url, id);
  // The 33rd waiting entry pushes out the oldest. If that frame does appear later, it gets a "-w"
  // identifier instead.
  if (pending.size() > kMaxNewFrames) pending.pop_front();
  return id;
}

// Without this the frame would turn up under its final address and miss its entry. If "/a"
// redirects to "/b", the entry keeps its identifier and is then found under "/b".
void NewFrameRedirected(WebKitWebPage* page, const std::string& from, const std::string& to) {
  auto it = g_new_frames.find(page);
  if (it == g_new_frames.end()) return;
  for (auto& n : it->second)
    if (n.first == from) n.first = to;
}

void OnWindowObjectCleared(WebKitWebPage* page, WebKitFrame* frame, JSCContext* context) {
  auto it = g_pages.find(page);
  if (it == g_pages.end()) return;
  if (!webkit_frame_is_main_frame(frame)) {
    // Frames of a page the browser side has not introduced yet have nobody to tell.
    if (it->second.browser) SubframeCleared(it->second, page, frame, context);
    return;
  }
  const char* uri = webkit_frame_get_uri(frame);
  if (!it->second.browser) {
    // Its context is made only when the browser arrives, perhaps after script of the page or of
    // its opener ran: the document's origin stays what it is now, as the renderer reads it then.
    JSCValue* origin = jsc_value_new_string(context, StringIn(context, "self.origin").c_str());
    if (JSCValue* r = CallIn(context, "(o) => Object.defineProperty(self, 'origin', {get: () => o, set() {},"
                                      " enumerable: true, configurable: false})",
                             origin))
      g_object_unref(r);
    g_object_unref(origin);
    // A newer main document replaces the parked one, so only the latest window gets a context when
    // the browser arrives. The extra reference taken next is needed because the caller releases
    // its own on return.
    if (it->second.pending) g_object_unref(it->second.pending);
    it->second.pending = JSC_CONTEXT(g_object_ref(context));
    it->second.pending_url = uri ? uri : "";
    return;
  }
  CreateContext(page, it->second, context, uri ? uri : "");
}

// Returns true in every case, also for malformed bytes and unknown pages, which are dropped.
bool OnMessage(WebKitWebPage* page, const std::string& bytes) {
  PageMessage m;
  if (!cef_page::DecodePageMessage(bytes, &m)) {
    LOG(ERROR) << "Malformed page message dropped";
    return true;
  }
  // Done before the handler can see the message, so a received message cannot be altered there.
  if (m.message) cef_internal::SetReadOnly(m.message);
  auto it = g_pages.find(page);
  if (it == g_pages.end()) return true;
  Page& state = it->second;
  switch (m.type) {
    case PageMessage::Type::kBrowserCreated: {
      // A repeated introduction is ignored, which keeps the existing frames and contexts in place.
      if (state.browser) break;
      CefRefPtr<Frame> main = new Frame(page, m.browser_id, m.frame_id, true);
      state.browser = new Browser(m.browser_id, m.flag, main);
      main->browser = state.browser.get();
      // The handler hears of the browser before any of its contexts; the parked window is turned
      // into a context only afterwards.
      if (g_handler) g_handler->OnBrowserCreated(state.browser.get(), m.dictionary);
      if (state.pending) {
        JSCContext* pending = state.pending;
        // Cleared so that OnPageGone cannot release the same reference again; the local pointer
        // now owns it and gives it up after CreateContext.
        state.pending = nullptr;
        CreateContext(page, state, pending, state.pending_url);
        g_object_unref(pending);
      }
      break;
    }
    case PageMessage::Type::kExecuteJavaScript: {
      // An empty frame id selects the main frame. A script for a frame that is gone is dropped
      // without a log line.
      CefRefPtr<Frame> frame = state.browser ? state.browser->Find(m.frame_id) : nullptr;
      if (frame) frame->ExecuteJavaScript(m.text, m.url, m.line);
      break;
    }
    case PageMessage::Type::kProcessMessage: {
      if (!state.browser || !m.message) break;
      CefRefPtr<Frame> frame = state.browser->Find(m.frame_id);
      if (!frame) {
        LOG(WARNING) << "Process message \"" << m.message->GetName().ToString() << "\" for a frame that is gone";
        break;
      }
      // With no handler the message counts as not handled, which is logged and has no other
      // effect.
      bool handled = g_handler && g_handler->OnProcessMessageReceived(state.browser.get(), frame.get(), PID_BROWSER,
                                                                     m.message);
      if (!handled) LOG(WARNING) << "Process message \"" << m.message->GetName().ToString() << "\" not handled";
      break;
    }
    default:
      break;
  }
  return true;
}

// Reports focus for the main frame only. An empty tag becomes a null node, which tells the handler
// that no element has the focus.
void OnFocusedNodeChanged(WebKitWebPage* page, const std::string& tag, bool editable) {
  auto it = g_pages.find(page);
  if (it == g_pages.end() || !it->second.browser || !g_handler) return;
  CefRefPtr<Frame> frame = it->second.browser->main();
  g_handler->OnFocusedNodeChanged(it->second.browser.get(), frame.get(),
                                  tag.empty() ? nullptr : web_focus::MakeNode(tag, editable));
}

}  // namespace web_renderer
