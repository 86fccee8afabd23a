/*
 * Keeps the page side of each browser: its frames, their JavaScript contexts and the hooks of the
 * built-in prelude. HandleRendererMessage is the way in; it creates and destroys browsers, commits
 * documents, runs scripts and delivers messages, while frames and native functions answer through
 * Channel(). Everything hangs off g_renderer, which StartRenderer and StopRenderer create and
 * delete in tasks on the renderer thread; g_state_mutex guards just the running flag. Timers and
 * native functions hold ids instead of frames and look them up on use, since a frame or its
 * document may be gone by then.
 */
#include "renderer_host.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "include/base/cef_logging.h"
#include "include/wrapper/cef_closure_task.h"
#include "dom_node_impl.h"
#include "page_channel.h"
#include "page_document.h"
#include "page_prelude.h"
#include "thread_registry.h"
#include "v8_impl.h"
#include "values_impl.h"

namespace cef_page {
namespace {

class RendererBrowser;

// Stands for a frame across documents: a new commit keeps the object and replaces context, hooks,
// URL and title. Navigation and edit commands are only requests sent to the browser side. A child
// holds a reference to its parent; the way down goes through the browser's frame map.
class RendererFrame : public CefFrame {
 public:
  RendererFrame(int browser_id, std::string id, std::string name, CefRefPtr<RendererFrame> parent)
      : browser_id_(browser_id), id_(std::move(id)), name_(std::move(name)), parent_(parent) {}

  const std::string& id() const { return id_; }
  CefRefPtr<RendererFrame> parent() const { return parent_; }
  // Null before the first commit and after ReleaseContext, so users check it, and often IsValid()
  // as well.
  CefRefPtr<V8ContextImpl> context;
  JSCValue* hooks = nullptr;  // the prelude's hooks of the current document
  std::string title;
  std::string url;
  // Cleared by DetachFrame. A handler may keep the object longer, but GetBrowser then returns
  // null.
  bool valid = true;

  // `hooks` is an owned reference. Setting it to null makes a second call harmless and has
  // CallHook do nothing.
  void DropHooks() {
    if (hooks) g_object_unref(hooks);
    hooks = nullptr;
  }

  // CefFrame
  bool IsValid() override { return valid; }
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
  // Only asks for the navigation. `url` and the context stay those of the current document until a
  // commit message arrives.
  void LoadURL(const CefString& u) override {
    PageMessage m;
    m.type = PageMessage::Type::kNavigate;
    m.browser_id = browser_id_;
    m.frame_id = id_;
    m.url = u.ToString();
    Channel()->SendToBrowser(m);
  }
  void ExecuteJavaScript(const CefString& code, const CefString& script_url,
                         int start_line) override;
  bool IsMain() override { return !parent_; }
  bool IsFocused() override { return IsMain(); }
  CefString GetName() override { return name_; }
  CefString GetIdentifier() override { return id_; }
  CefRefPtr<CefFrame> GetParent() override { return parent_.get(); }
  CefString GetURL() override { return url; }
  CefRefPtr<CefBrowser> GetBrowser() override;
  // A context that has been invalidated is reported as none, so callers don't get one they can't
  // run code in.
  CefRefPtr<CefV8Context> GetV8Context() override {
    return context && context->IsValid() ? context.get() : nullptr;
  }
  void SendProcessMessage(CefProcessId target_process,
                          CefRefPtr<CefProcessMessage> message) override {
    if (!message) return;
    if (target_process != PID_BROWSER) {
      LOG(WARNING) << "Renderer-side frames send only to the browser";
      return;
    }
    PageMessage m;
    m.type = PageMessage::Type::kProcessMessage;
    m.browser_id = browser_id_;
    m.frame_id = id_;
    m.message = message;
    Channel()->SendToBrowser(m);
  }

 private:
  void Command(const char* command) {
    PageMessage m;
    m.type = PageMessage::Type::kExecCommand;
    m.browser_id = browser_id_;
    m.frame_id = id_;
    m.text = command;
    Channel()->SendToBrowser(m);
  }
  // An id instead of a reference, because the browser owns its frames through its map and a
  // reference back would form a cycle.
  int browser_id_;
  std::string id_;
  std::string name_;
  CefRefPtr<RendererFrame> parent_;
  IMPLEMENT_REFCOUNTING(RendererFrame);
};

// The renderer's view of a browser. History and loading state are not tracked here, so those
// methods do nothing or return false.
class RendererBrowser : public CefBrowser {
 public:
  RendererBrowser(int id, bool popup) : id_(id), popup_(popup) {}
  // Holds all attached frames by id, the main one included; `main_frame` is a second reference to
  // that entry.
  std::map<std::string, CefRefPtr<RendererFrame>> frames;
  CefRefPtr<RendererFrame> main_frame;
  bool valid = true;

  bool IsValid() override { return valid; }
  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  bool CanGoBack() override { return false; }
  void GoBack() override {}
  bool CanGoForward() override { return false; }
  void GoForward() override {}
  bool IsLoading() override { return false; }
  void Reload() override {
    // Reloading is an ordinary navigation to the current address.
    if (main_frame) main_frame->LoadURL(main_frame->url);
  }
  void ReloadIgnoreCache() override { Reload(); }
  void StopLoad() override {}
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override {
    // The missing host marks a renderer-side object, so a browser that has the same id and a host
    // is not the same.
    return that && that->GetIdentifier() == id_ && !that->GetHost();
  }
  bool IsPopup() override { return popup_; }
  bool HasDocument() override { return main_frame && main_frame->context; }
  CefRefPtr<CefFrame> GetMainFrame() override { return main_frame.get(); }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return main_frame.get(); }
  CefRefPtr<CefFrame> GetFrameByIdentifier(const CefString& identifier) override {
    auto it = frames.find(identifier.ToString());
    return it == frames.end() ? nullptr : it->second.get();
  }
  CefRefPtr<CefFrame> GetFrameByName(const CefString& name) override {
    // Names need not be unique; the first match in the order of the frame ids is returned.
    for (auto& [id, f] : frames)
      if (f->GetName() == name) return f.get();
    return nullptr;
  }
  size_t GetFrameCount() override { return frames.size(); }
  void GetFrameIdentifiers(std::vector<CefString>& ids) override {
    for (auto& [id, f] : frames) ids.push_back(id);
  }
  void GetFrameNames(std::vector<CefString>& names) override {
    for (auto& [id, f] : frames) names.push_back(f->GetName());
  }

 private:
  int id_;
  bool popup_;
  IMPLEMENT_REFCOUNTING(RendererBrowser);
};

// Renderer state; touched on the renderer thread only.
struct Renderer {
  // May be null, so each use checks it. The calls to it are wrapped in try blocks, so that an
  // exception from a handler is logged and the work around it goes on.
  CefRefPtr<CefRenderProcessHandler> handler;
  JSCVirtualMachine* vm = nullptr;
  std::map<int, CefRefPtr<RendererBrowser>> browsers;
};
// Null until the task posted by StartRenderer has run and again after the one posted by
// StopRenderer; lookups and messages then come to nothing.
Renderer* g_renderer = nullptr;
std::mutex g_state_mutex;
bool g_running = false;

CefRefPtr<RendererBrowser> FindRendererBrowser(int id) {
  if (!g_renderer) return nullptr;
  auto it = g_renderer->browsers.find(id);
  return it == g_renderer->browsers.end() ? nullptr : it->second;
}

CefRefPtr<RendererFrame> FindRendererFrame(int browser_id, const std::string& frame_id) {
  CefRefPtr<RendererBrowser> b = FindRendererBrowser(browser_id);
  if (!b) return nullptr;
  auto it = b->frames.find(frame_id);
  return it == b->frames.end() ? nullptr : it->second;
}

// The message's `url` field carries the script's source here, not the address of the document.
void SendConsole(int browser_id, const std::string& frame_id, int level, const std::string& text,
                 const std::string& source, int line) {
  PageMessage m;
  m.type = PageMessage::Type::kConsoleMessage;
  m.browser_id = browser_id;
  m.frame_id = frame_id;
  m.level = level;
  m.text = text;
  m.url = source;
  m.line = line;
  Channel()->SendToBrowser(m);
}

// An exception nobody caught: the uncaught-exception event and the console.
void ReportException(CefRefPtr<RendererFrame> frame, CefRefPtr<V8ExceptionImpl> exception) {
  if (!frame || !exception) return;
  CefRefPtr<CefBrowser> browser = frame->GetBrowser();
  // The handler is told only while the frame is attached and has a context. The console message
  // goes out in any case, with browser id 0 if the browser is gone.
  if (g_renderer && g_renderer->handler && browser && frame->context) {
    try {
      g_renderer->handler->OnUncaughtException(browser, frame.get(), frame->context.get(),
                                               exception.get(), CefV8StackTrace::GetCurrent(10));
    } catch (...) {
      LOG(ERROR) << "OnUncaughtException threw";
    }
  }
  SendConsole(browser ? browser->GetIdentifier() : 0, frame->id(), LOGSEVERITY_ERROR,
              exception->GetMessage().ToString(), exception->GetScriptResourceName().ToString(),
              exception->GetLineNumber());
}

// Runs `code` in the frame's context; a throw or a syntax error is reported.
void RunScript(CefRefPtr<RendererFrame> frame, const std::string& code, const std::string& url,
               int line) {
  // A frame between documents or one already released runs nothing, and nothing is reported.
  if (!frame->context || !frame->context->IsValid()) return;
  CefRefPtr<V8ExceptionImpl> exception;
  // A null result stands for a throw or a syntax error; any other result is a new reference that
  // has to be released.
  JSCValue* result = frame->context->Evaluate(code, url, line, &exception);
  if (result)
    g_object_unref(result);
  else
    ReportException(frame, exception);
}

// Calls a hook of the frame's prelude guarded; returns its result (a new reference) or null.
JSCValue* CallHook(CefRefPtr<RendererFrame> frame, const char* name, std::vector<JSCValue*> args) {
  // Without hooks, as after a failed prelude, the call does nothing. The caller still owns `args`
  // afterwards and releases them, as FireTimer does with its id.
  if (!frame->hooks || !frame->context || !frame->context->IsValid()) return nullptr;
  JSCValue* fn = jsc_value_object_get_property(frame->hooks, name);
  CefRefPtr<V8ExceptionImpl> exception;
  JSCValue* result = frame->context->Call(fn, nullptr, args, &exception);
  if (!result) ReportException(frame, exception);
  return result;
}

// Runs one timer tick. The context id ties the timer to the document that set it: after a new
// commit the frame keeps its id but has another context, so old timers end here.
void FireTimer(int browser_id, std::string frame_id, int context_id, int timer_id, int delay) {
  CefRefPtr<RendererFrame> frame = FindRendererFrame(browser_id, frame_id);
  if (!frame || !frame->context || frame->context->id() != context_id) return;
  JSCValue* id = jsc_value_new_number(frame->context->jsc(), timer_id);
  if (JSCValue* r = CallHook(frame, "fireTimer", {id})) g_object_unref(r);
  bool repeat = false;
  // The callback may have replaced or removed the document, so the context is compared once more.
  // Whether the timer repeats is asked after it fired, so that the answer reflects what the
  // callback did.
  if (frame->context && frame->context->id() == context_id) {
    if (JSCValue* r = CallHook(frame, "timerRepeats", {id})) {
      repeat = jsc_value_to_boolean(r);
      g_object_unref(r);
    }
  }
  g_object_unref(id);
  // The next tick is posted after the callback returns, so its running time adds to the interval:
  // with a delay of 10 ms and a callback of 5 ms, ticks start at least 15 ms apart.
  if (repeat) {
    CefPostDelayedTask(TID_RENDERER, base::OnceClosure([browser_id, frame_id, context_id, timer_id, delay] {
                         FireTimer(browser_id, frame_id, context_id, timer_id, delay);
                       }),
                       delay);
  }
}

// A missing, null or non-string argument gives an empty string, so the native functions need no
// checks of their own; ArgInt gives 0 in the same way.
std::string ArgString(const CefV8ValueList& args, size_t i) {
  return i < args.size() && args[i] && args[i]->IsString() ? args[i]->GetStringValue().ToString()
                                                          : std::string();
}
int ArgInt(const CefV8ValueList& args, size_t i) {
  return i < args.size() && args[i] && args[i]->IsDouble() ? args[i]->GetIntValue() : 0;
}

// The native side of the prelude, bound to one frame's document.
JSCValue* MakeNatives(V8ContextImpl* context, int browser_id, const std::string& frame_id) {
  // Builds the object that the prelude receives as its argument; the caller releases it. The
  // functions capture ids because script can hold on to them longer than the frame lives, in which
  // case frame_of() returns null.
  JSCValue* natives = jsc_value_new_object(context->jsc(), nullptr, nullptr);
  int context_id = context->id();
  auto add = [&](const char* name, NativeFunction fn) {
    if (JSCValue* f = MakeNativeFunction(context, name, std::move(fn))) {
      // The object takes its own reference to the function, so the local one is released.
      jsc_value_object_set_property(natives, name, f);
      g_object_unref(f);
    }
  };
  auto frame_of = [browser_id, frame_id]() { return FindRendererFrame(browser_id, frame_id); };
  add("log", [=](CefRefPtr<CefV8Value>, const CefV8ValueList& args, CefString&) -> CefRefPtr<CefV8Value> {
    // The engine's stack drops the query of a source address; the document's own is whole.
    std::string source = ArgString(args, 2);
    if (CefRefPtr<RendererFrame> f = frame_of()) {
      if (!source.empty() && f->url.compare(0, f->url.find_first_of("?#"), source) == 0)
        source = f->url;
    }
    SendConsole(browser_id, frame_id, ArgInt(args, 0), ArgString(args, 1), source, ArgInt(args, 3));
    return nullptr;
  });
  add("uncaught", [=](CefRefPtr<CefV8Value>, const CefV8ValueList& args, CefString&) -> CefRefPtr<CefV8Value> {
    std::string name = ArgString(args, 0), message = ArgString(args, 1);
    // Name "TypeError" with message "x" gives "Uncaught TypeError: x"; without a name it is
    // "Uncaught x".
    std::string text = "Uncaught " + (name.empty() ? "" : name + ": ") + message;
    ReportException(frame_of(), new V8ExceptionImpl(text, ArgString(args, 2), ArgInt(args, 3),
                                                    ArgInt(args, 4)));
    return nullptr;
  });
  add("href", [=](CefRefPtr<CefV8Value>, const CefV8ValueList&, CefString&) -> CefRefPtr<CefV8Value> {
    CefRefPtr<RendererFrame> f = frame_of();
    return CefV8Value::CreateString(f ? f->url : "");
  });
  add("title", [=](CefRefPtr<CefV8Value>, const CefV8ValueList&, CefString&) -> CefRefPtr<CefV8Value> {
    CefRefPtr<RendererFrame> f = frame_of();
    return CefV8Value::CreateString(f ? f->title : "");
  });
  add("setTitle", [=](CefRefPtr<CefV8Value>, const CefV8ValueList& args, CefString&) -> CefRefPtr<CefV8Value> {
    CefRefPtr<RendererFrame> f = frame_of();
    if (!f) return nullptr;
    // Stored here first, so a script that reads the title right after setting it sees the new one
    // without waiting for the browser side.
    f->title = ArgString(args, 0);
    PageMessage m;
    m.type = PageMessage::Type::kTitleChange;
    m.browser_id = browser_id;
    m.frame_id = frame_id;
    m.text = f->title;
    Channel()->SendToBrowser(m);
    return nullptr;
  });
  add("navigate", [=](CefRefPtr<CefV8Value>, const CefV8ValueList& args, CefString&) -> CefRefPtr<CefV8Value> {
    CefRefPtr<RendererFrame> f = frame_of();
    // Relative addresses are resolved against the frame's current URL.
    if (f) f->LoadURL(ResolveUrl(f->url, ArgString(args, 0)));
    return nullptr;
  });
  add("open", [=](CefRefPtr<CefV8Value>, const CefV8ValueList& args, CefString&) -> CefRefPtr<CefV8Value> {
    CefRefPtr<RendererFrame> f = frame_of();
    PageMessage m;
    m.type = PageMessage::Type::kOpenPopup;
    m.browser_id = browser_id;
    m.frame_id = frame_id;
    // An empty address is passed on empty. Resolving it would turn it into an address based on the
    // opener's own.
    m.url = ArgString(args, 0).empty() || !f ? ArgString(args, 0) : ResolveUrl(f->url, ArgString(args, 0));
    m.name = ArgString(args, 1);
    m.text = ArgString(args, 2);
    Channel()->SendToBrowser(m);
    return nullptr;
  });
  add("close", [=](CefRefPtr<CefV8Value>, const CefV8ValueList&, CefString&) -> CefRefPtr<CefV8Value> {
    PageMessage m;
    m.type = PageMessage::Type::kCloseWindow;
    m.browser_id = browser_id;
    m.frame_id = frame_id;
    Channel()->SendToBrowser(m);
    return nullptr;
  });
  add("execCommand", [=](CefRefPtr<CefV8Value>, const CefV8ValueList& args, CefString&) -> CefRefPtr<CefV8Value> {
    PageMessage m;
    m.type = PageMessage::Type::kExecCommand;
    m.browser_id = browser_id;
    m.frame_id = frame_id;
    // Command and value travel in one string: "insertText" and "abc" become "insertText abc".
    m.text = ArgString(args, 0) + (ArgString(args, 1).empty() ? "" : " " + ArgString(args, 1));
    Channel()->SendToBrowser(m);
    // The command has only been sent at this point, so true says nothing about its outcome.
    return CefV8Value::CreateBool(true);
  });
  add("focus", [=](CefRefPtr<CefV8Value>, const CefV8ValueList& args, CefString&) -> CefRefPtr<CefV8Value> {
    CefRefPtr<RendererFrame> f = frame_of();
    CefRefPtr<CefBrowser> b = f ? f->GetBrowser() : nullptr;
    // g_renderer needs no check of its own, since a browser can be found only while it exists.
    if (!b || !g_renderer->handler) return nullptr;
    std::string tag = ArgString(args, 0);
    bool editable = args.size() > 1 && args[1]->GetBoolValue();
    // Focus back on the document body is no node.
    CefRefPtr<CefDOMNode> node = tag.empty() ? nullptr : new DOMNodeImpl(tag, editable);
    try {
      g_renderer->handler->OnFocusedNodeChanged(b, f.get(), node);
    } catch (...) {
      LOG(ERROR) << "OnFocusedNodeChanged threw";
    }
    return nullptr;
  });
  add("userAgent", [=](CefRefPtr<CefV8Value>, const CefV8ValueList&, CefString&) -> CefRefPtr<CefV8Value> {
    return CefV8Value::CreateString(UserAgent());
  });
  add("languages", [=](CefRefPtr<CefV8Value>, const CefV8ValueList&, CefString&) -> CefRefPtr<CefV8Value> {
    return CefV8Value::CreateString(AcceptLanguage());
  });
  add("timer", [=](CefRefPtr<CefV8Value>, const CefV8ValueList& args, CefString&) -> CefRefPtr<CefV8Value> {
    int id = ArgInt(args, 0), delay = ArgInt(args, 1);
    std::string fid = frame_id;
    // Posts the first tick; FireTimer posts any further ones. The task carries plain ids and keeps
    // neither the frame nor its context alive.
    CefPostDelayedTask(TID_RENDERER, base::OnceClosure([browser_id, fid, context_id, id, delay] {
                         FireTimer(browser_id, fid, context_id, id, delay);
                       }),
                       delay);
    return nullptr;
  });
  return natives;
}

// Ends the frame's current document. A second call returns at once, so OnContextReleased comes at
// most once for a context.
void ReleaseContext(CefRefPtr<RendererBrowser> browser, CefRefPtr<RendererFrame> frame) {
  if (!frame->context) return;
  CefRefPtr<V8ContextImpl> context = frame->context;
  // The handler is called first, while the frame still has its context and the context is valid,
  // so it can still reach the page's objects.
  if (g_renderer->handler && context->IsValid()) {
    try {
      g_renderer->handler->OnContextReleased(browser.get(), frame.get(), context.get());
    } catch (...) {
      LOG(ERROR) << "OnContextReleased threw";
    }
  }
  // The hooks are values of this context and go before it is invalidated. The local reference
  // keeps the context alive once the frame has let go of it.
  frame->DropHooks();
  frame->context = nullptr;
  context->Invalidate();
}

// Removes a frame and everything below it. The local reference to the frame keeps it usable after
// its entry has left the map.
void DetachFrame(CefRefPtr<RendererBrowser> browser, const std::string& frame_id) {
  auto it = browser->frames.find(frame_id);
  if (it == browser->frames.end()) return;
  CefRefPtr<RendererFrame> frame = it->second;
  // Children first.
  std::vector<std::string> children;
  // The ids are collected first because the recursive calls erase from this map, which would break
  // the loop over it. Handlers therefore see the children's contexts released before the parent's.
  for (auto& [id, f] : browser->frames)
    if (f->parent() == frame) children.push_back(id);
  for (auto& id : children) DetachFrame(browser, id);
  ReleaseContext(browser, frame);
  // Set after the handler has run, because GetBrowser returns null for an invalid frame.
  frame->valid = false;
  browser->frames.erase(frame_id);
}

// Installs a new document in a frame, creating the frame on its first commit. The order is fixed:
// old context out, new context, prelude, handler, page scripts, finishLoad, ready message.
void CommitDocument(const PageMessage& m) {
  CefRefPtr<RendererBrowser> browser = FindRendererBrowser(m.browser_id);
  if (!browser) return;
  CefRefPtr<RendererFrame> frame;
  auto it = browser->frames.find(m.frame_id);
  if (it != browser->frames.end()) {
    frame = it->second;
    // The old document's child frames and context go.
    std::vector<std::string> children;
    for (auto& [id, f] : browser->frames)
      if (f->parent() == frame) children.push_back(id);
    for (auto& id : children) DetachFrame(browser, id);
    ReleaseContext(browser, frame);
  } else {
    CefRefPtr<RendererFrame> parent;
    if (!m.parent_frame_id.empty()) {
      auto p = browser->frames.find(m.parent_frame_id);
      if (p == browser->frames.end()) return;  // the parent went away meanwhile
      parent = p->second;
    }
    frame = new RendererFrame(m.browser_id, m.frame_id, m.name, parent);
    browser->frames[m.frame_id] = frame;
    // A frame without a parent id is the browser's main frame.
    if (!parent) browser->main_frame = frame;
  }
  // Set before any script runs, because the prelude's href and title functions read them from the
  // frame.
  frame->url = m.url;
  frame->title = m.text;

  CefRefPtr<V8ContextImpl> context = new V8ContextImpl(g_renderer->vm, browser.get(), frame.get());
  // Assigned before the prelude runs, as code that starts from the frame, such as ReportException,
  // looks for the context there.
  frame->context = context;
  CefRefPtr<V8ExceptionImpl> exception;
  // The prelude evaluates to a function. Called with the natives, it returns the hooks object. If
  // either step fails, the hooks stay null and an error is logged, but the page's scripts still
  // run.
  JSCValue* prelude = context->Evaluate(kPagePrelude, kPagePreludeUrl, 1, &exception);
  if (prelude) {
    JSCValue* natives = MakeNatives(context.get(), m.browser_id, m.frame_id);
    frame->hooks = context->Call(prelude, nullptr, {natives}, &exception);
    g_object_unref(natives);
  }
  if (!frame->hooks) {
    LOG(ERROR) << "Page built-ins failed: " << (exception ? exception->GetMessage().ToString() : "");
  }
  // Comes after the built-ins and before the page's scripts, so objects the handler adds to the
  // context are there when the scripts start.
  if (g_renderer->handler) {
    try {
      g_renderer->handler->OnContextCreated(browser.get(), frame.get(), context.get());
    } catch (...) {
      LOG(ERROR) << "OnContextCreated threw";
    }
  }
  for (const PageScript& s : m.scripts) {
    if (!frame->context || frame->context != context) break;  // navigated away by a script
    RunScript(frame, s.code, s.url, s.line);
  }
  // Compares with the local reference, which keeps this context alive, so a later one can't appear
  // at the same address and be mistaken for it.
  if (frame->context == context) {
    if (JSCValue* r = CallHook(frame, "finishLoad", {})) g_object_unref(r);
  }
  // Sent even if the prelude failed or the document was replaced meanwhile. `line` hands back the
  // number that came with the commit.
  PageMessage ready;
  ready.type = PageMessage::Type::kDocumentReady;
  ready.browser_id = m.browser_id;
  ready.frame_id = m.frame_id;
  ready.line = m.line;
  Channel()->SendToBrowser(ready);
}

void DestroyBrowser(int browser_id) {
  CefRefPtr<RendererBrowser> browser = FindRendererBrowser(browser_id);
  if (!browser) return;
  // Detaching the main frame takes its descendants along; the loop after it removes frames that
  // don't hang below it.
  if (browser->main_frame) DetachFrame(browser, browser->main_frame->id());
  while (!browser->frames.empty()) DetachFrame(browser, browser->frames.begin()->first);
  browser->valid = false;
  // By now the frames' contexts have been released, but the browser is still in the map, so
  // lookups by its id work inside the callback.
  if (g_renderer->handler) {
    try {
      g_renderer->handler->OnBrowserDestroyed(browser.get());
    } catch (...) {
      LOG(ERROR) << "OnBrowserDestroyed threw";
    }
  }
  // A handler may keep the browser object; without this it would keep the main frame alive too.
  browser->main_frame = nullptr;
  g_renderer->browsers.erase(browser_id);
}

// Stands after both classes because RendererBrowser is still incomplete where RendererFrame is
// defined; that is also why GetBrowser has its body down here.
CefRefPtr<CefBrowser> FrameBrowser(int browser_id) { return FindRendererBrowser(browser_id).get(); }

void RendererFrame::ExecuteJavaScript(const CefString& code, const CefString& script_url,
                                      int start_line) {
  // From another thread the call becomes a message to the renderer thread, where the frame is
  // looked up by id; if it is gone by then, the script is dropped. On the renderer thread the code
  // runs before this returns.
  if (!CefCurrentlyOn(TID_RENDERER)) {
    PageMessage m;
    m.type = PageMessage::Type::kExecuteJavaScript;
    m.browser_id = browser_id_;
    m.frame_id = id_;
    m.text = code.ToString();
    m.url = script_url.ToString();
    m.line = start_line;
    CefPostTask(TID_RENDERER, base::OnceClosure([m] { HandleRendererMessage(m); }));
    return;
  }
  RunScript(this, code.ToString(), script_url.ToString(), start_line);
}

CefRefPtr<CefBrowser> RendererFrame::GetBrowser() {
  return valid ? FrameBrowser(browser_id_) : nullptr;
}

}  // namespace

// Must run on the renderer thread, since it touches the renderer state without a lock. Messages
// that arrive before the start or after the stop are dropped.
void HandleRendererMessage(const PageMessage& m) {
  if (!g_renderer) return;
  switch (m.type) {
    case PageMessage::Type::kBrowserCreated: {
      CefRefPtr<RendererBrowser> browser = new RendererBrowser(m.browser_id, m.flag);
      g_renderer->browsers[m.browser_id] = browser;
      CefRefPtr<CefDictionaryValue> extra = m.dictionary;
      // Made read-only before the handler sees it, so the handler can't change a dictionary that
      // the message still refers to.
      if (extra) cef_internal::SetReadOnly(extra);
      if (g_renderer->handler) {
        try {
          g_renderer->handler->OnBrowserCreated(browser.get(), extra);
        } catch (...) {
          LOG(ERROR) << "OnBrowserCreated threw";
        }
      }
      break;
    }
    case PageMessage::Type::kBrowserDestroyed:
      DestroyBrowser(m.browser_id);
      break;
    case PageMessage::Type::kCommitDocument:
      CommitDocument(m);
      break;
    case PageMessage::Type::kDetachFrame:
      if (CefRefPtr<RendererBrowser> b = FindRendererBrowser(m.browser_id)) DetachFrame(b, m.frame_id);
      break;
    case PageMessage::Type::kExecuteJavaScript:
      if (CefRefPtr<RendererFrame> f = FindRendererFrame(m.browser_id, m.frame_id))
        RunScript(f, m.text, m.url, m.line);
      break;
    case PageMessage::Type::kProcessMessage: {
      CefRefPtr<RendererFrame> f = FindRendererFrame(m.browser_id, m.frame_id);
      CefRefPtr<CefBrowser> b = FrameBrowser(m.browser_id);
      // A message for a frame that has gone is dropped silently. One that the handler declines, or
      // throws on, leads to the warning below.
      if (!f || !b || !m.message) break;
      bool handled = false;
      if (g_renderer->handler) {
        try {
          handled = g_renderer->handler->OnProcessMessageReceived(b, f.get(), PID_BROWSER, m.message);
        } catch (...) {
          LOG(ERROR) << "OnProcessMessageReceived threw";
        }
      }
      if (!handled) LOG(WARNING) << "Unhandled message \"" << m.message->GetName().ToString() << "\"";
      break;
    }
    default:
      break;
  }
}

// A second call while running does nothing, and its handler is not used. The thread is started
// before the task is posted, so there is a queue to take it.
void StartRenderer(CefRefPtr<CefRenderProcessHandler> handler) {
  {
    std::lock_guard<std::mutex> lock(g_state_mutex);
    if (g_running) return;
    g_running = true;
  }
  cef_internal::StartWorkerThread(TID_RENDERER);
  CefPostTask(TID_RENDERER, base::OnceClosure([handler] {
                // Created on the renderer thread itself, which is where the engine and all other
                // users of this state run.
                g_renderer = new Renderer();
                g_renderer->handler = handler;
                g_renderer->vm = jsc_virtual_machine_new();
                if (handler) {
                  try {
                    handler->OnWebKitInitialized();
                  } catch (...) {
                    LOG(ERROR) << "OnWebKitInitialized threw";
                  }
                }
              }));
}

// Blocks until the renderer thread has cleaned up. It must not be called on that thread, which
// would then wait for a task only it can run.
void StopRenderer() {
  {
    std::lock_guard<std::mutex> lock(g_state_mutex);
    if (!g_running) return;
    g_running = false;
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool posted = CefPostTask(TID_RENDERER, base::OnceClosure([&] {
    if (g_renderer) {
      // DestroyBrowser erases from the map, so the loop runs over a copy of the ids.
      std::vector<int> ids;
      for (auto& [id, b] : g_renderer->browsers) ids.push_back(id);
      for (int id : ids) DestroyBrowser(id);
      g_renderer->handler = nullptr;
      // Released after the browsers, as their contexts were created in this virtual machine.
      if (g_renderer->vm) g_object_unref(g_renderer->vm);
      delete g_renderer;
      g_renderer = nullptr;
    }
    // Notifying under the lock keeps the waiting function from returning, and destroying these
    // locals, before notify_all has finished.
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    cv.notify_all();
  }));
  // If the task was not accepted, nothing would ever set `done`, so there must be no wait. The
  // predicate covers a task that finished before the wait began.
  if (posted) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return done; });
  }
  cef_internal::StopWorkerThread(TID_RENDERER);
}

}  // namespace cef_page
