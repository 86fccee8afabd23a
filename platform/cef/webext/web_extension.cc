// The web-process side of the browser stand-in: loaded by WebKit into each web process. It
// answers the view's messages, reports console messages and marks every request with its page.
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <deque>
#include <string>

#include "page_hook.h"
#include "page_wire.h"
#include "variant_bytes.h"
#include "web_focus.h"
#include "web_renderer.h"

namespace {

using cef_page::BytesVariant;
using web_ext::CallHook;
using cef_page::VariantBytes;

void Reply(WebKitUserMessage* message, const std::string& bytes) {
  webkit_user_message_send_reply(message, webkit_user_message_new(webkit_user_message_get_name(message),
                                                                  BytesVariant(bytes)));
}

gboolean OnMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  std::string name = webkit_user_message_get_name(message);
  std::string bytes = VariantBytes(webkit_user_message_get_parameters(message));
  if (name == "echo") {
    Reply(message, bytes);
  } else if (name == "pid") {
    Reply(message, std::to_string(getpid()));
  } else if (name == "cef") {
    web_renderer::OnMessage(page, bytes);
    Reply(message, "");
  } else if (name == "wire") {
    // A page message in its checked byte form: decoded here and sent back re-encoded.
    cef_page::PageMessage decoded;
    Reply(message, cef_page::DecodePageMessage(bytes, &decoded) ? cef_page::EncodePageMessage(decoded) : "");
  } else {
    return FALSE;
  }
  return TRUE;
}

void SendConsole(guint level, const char* text, const char* source, gint line, gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(data);
  GVariant* params = g_variant_new("(ussi)", level, text ? text : "", source ? source : "", line);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("console", params), nullptr, nullptr, nullptr);
}

// The console's methods also report to the browser: level, the arguments as text, and the
// caller's source and line from the stack; so do uncaught errors.
constexpr char kConsoleHook[] = R"JS((function (send) {
  // A window whose object is cleared again keeps its console: it reports once.
  const hooked = Symbol.for('orvik.console-hooked');
  if (console[hooked]) return;
  Object.defineProperty(console, hooked, {value: true});
  const levels = {log: 0, debug: 0, info: 1, warn: 2, error: 3};
  const text = a => {
    if (typeof a === 'string') return a;
    if (a instanceof Error) return String(a);
    try { const j = JSON.stringify(a); return j === undefined ? String(a) : j; } catch (e) { return String(a); }
  };
  for (const name of Object.keys(levels)) {
    const original = console[name];
    Object.defineProperty(console, name, {configurable: true, writable: true, enumerable: false,
      value: function (...args) {
        const caller = (new Error().stack || '').split('\n')[1] || '';
        const m = /@?([^@]*):(\d+):\d+$/.exec(caller);
        send(levels[name], args.map(text).join(' '), m ? m[1] : '', m ? Number(m[2]) : 0);
        return original.apply(console, args);
      }});
  }
  // Errors nobody caught (scripts that do not parse included) are reported as errors.
  addEventListener('error', e => send(3, 'Uncaught ' + e.message, e.filename || '', e.lineno || 0));
  addEventListener('unhandledrejection', e => send(3, 'Uncaught (in promise) ' + text(e.reason), '', 0));
}))JS";

void SendIcons(const char* text, gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(data);
  if (!text || !*text) return;
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("favicons", g_variant_new_string(text)), nullptr,
                                       nullptr, nullptr);
}

// The icons the top-level document names, in document order, once it is parsed.
constexpr char kIconsHook[] = R"JS((function (send) {
  addEventListener('DOMContentLoaded', () =>
    send(Array.from(document.querySelectorAll('link[rel~="icon" i]'), l => l.href).join('\n')));
}))JS";

void SendClose(gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(data);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("close", nullptr), nullptr, nullptr, nullptr);
}

// What a window.open asked for, told to the view before the engine makes the window (the engine
// gives neither the target name nor the features text), and that it returned.
void NoteOpening(const char* target, const char* features, gboolean active, gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(data);
  GVariant* params = active ? g_variant_new("(ss)", target ? target : "", features ? features : "") : g_variant_new("()");
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("opening", params), nullptr, nullptr, nullptr);
}

constexpr char kOpenHook[] = R"JS((function (note) {
  const open = window.open;
  Object.defineProperty(window, 'open', {configurable: true, writable: true, enumerable: true,
    value: function (url, target, features) {
      note(target === undefined || target === null ? '' : String(target),
           features === undefined || features === null ? '' : String(features), true);
      try { return open.apply(this === undefined || this === null ? window : this, arguments); }
      finally { note('', '', false); }
    }});
}))JS";

// The frame inside a page whose document is being left: its "beforeunload" comes before the
// request for the next document, which names the frame then (a form's submission may take a
// while longer). A document request of a frame inside the page with no such frame is a new
// frame's; a note that no request took is forgotten after kLeavingMs.
constexpr gint64 kLeavingMs = 3000;
struct Leaving {
  WebKitWebPage* page = nullptr;
  guint64 frame = 0;
  gint64 at = 0;  // monotonic microseconds
} g_leaving;

struct LeavingFrame {
  WebKitWebPage* page;
  guint64 frame;
};

void NoteLeaving(gpointer data) {
  auto* f = static_cast<LeavingFrame*>(data);
  g_leaving = {f->page, f->frame, g_get_monotonic_time()};
}

void WatchLeaving(WebKitWebPage* page, WebKitFrame* frame, JSCContext* context) {
  CallHook(context, "(note) => addEventListener('beforeunload', () => note(), true)",
           jsc_value_new_function(context, nullptr, G_CALLBACK(NoteLeaving),
                                  new LeavingFrame{page, webkit_frame_get_id(frame)},
                                  [](gpointer p) { delete static_cast<LeavingFrame*>(p); }, G_TYPE_NONE, 0));
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return;
  if (!webkit_frame_is_main_frame(frame)) WatchLeaving(page, frame, context);
  if (webkit_frame_is_main_frame(frame)) {
    // As in the embedded browser, a top-level page may close its own window.
    JSCValue* close = jsc_value_new_function(context, "close", G_CALLBACK(SendClose), page, nullptr, G_TYPE_NONE, 0);
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_set_property(global, "close", close);
    g_object_unref(global);
    g_object_unref(close);
    CallHook(context, kIconsHook,
             jsc_value_new_function(context, nullptr, G_CALLBACK(SendIcons), page, nullptr, G_TYPE_NONE, 1,
                                    G_TYPE_STRING));
    web_focus::Watch(page, context);
  }
  CallHook(context, kConsoleHook,
           jsc_value_new_function(context, nullptr, G_CALLBACK(SendConsole), page, nullptr, G_TYPE_NONE, 4,
                                  G_TYPE_UINT, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT));
  CallHook(context, kOpenHook,
           jsc_value_new_function(context, nullptr, G_CALLBACK(NoteOpening), page, nullptr, G_TYPE_NONE, 3,
                                  G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN));
  web_renderer::OnWindowObjectCleared(page, frame, context);
  g_object_unref(context);
}

// The network service learns which page asked for each request, whether a document is the
// main frame's (its address is the page's provisional one) or a frame's inside it, and which
// frame inside it: X-Orvik-Frame-Id names a frame that leaves its document, X-Orvik-Frame-New
// the identifier a new frame will have. A redirected document keeps its request's marks.
struct DocumentMarks {
  WebKitWebPage* page = nullptr;
  std::string url, frame, frame_id, new_frame;
};
constexpr size_t kMaxMarked = 32;
std::deque<DocumentMarks> g_marked;

void SetMarks(SoupMessageHeaders* headers, const DocumentMarks& marks) {
  soup_message_headers_replace(headers, "X-Orvik-Frame", marks.frame.c_str());
  if (!marks.frame_id.empty()) soup_message_headers_replace(headers, "X-Orvik-Frame-Id", marks.frame_id.c_str());
  if (!marks.new_frame.empty()) soup_message_headers_replace(headers, "X-Orvik-Frame-New", marks.new_frame.c_str());
}

// The browser process's key, added to each page's mark: a mark the page set itself, or one on a
// request that did not pass here, names no page.
std::string g_page_key;

gboolean OnSendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  if (!headers) return FALSE;
  std::string id = std::to_string(webkit_web_page_get_id(page));
  if (!g_page_key.empty()) id += " " + g_page_key;
  soup_message_headers_replace(headers, "X-Orvik-Page", id.c_str());
  soup_message_headers_remove(headers, "X-Orvik-Frame-Id");
  soup_message_headers_remove(headers, "X-Orvik-Frame-New");
  const char* accept = soup_message_headers_get_one(headers, "Accept");
  const char* uri = webkit_uri_request_get_uri(request);
  const char* page_uri = webkit_web_page_get_uri(page);
  if (!accept || !g_str_has_prefix(accept, "text/html") || !uri) return FALSE;
  DocumentMarks marks;
  if (redirected) {
    const char* from = webkit_uri_response_get_uri(redirected);
    auto it = std::find_if(g_marked.begin(), g_marked.end(), [&](const DocumentMarks& m) {
      return m.page == page && from && m.url == from;
    });
    if (it == g_marked.end()) return FALSE;
    marks = *it;
    g_marked.erase(it);
    if (!marks.new_frame.empty()) web_renderer::NewFrameRedirected(page, marks.url, uri);
  } else {
    if (!page_uri) return FALSE;
    marks.page = page;
    marks.frame = g_strcmp0(uri, page_uri) == 0 ? "main" : "sub";
    if (marks.frame == "sub") {
      bool leaving = g_leaving.page == page && g_leaving.frame &&
                     g_get_monotonic_time() - g_leaving.at <= kLeavingMs * 1000;
      if (leaving) marks.frame_id = web_renderer::FrameId(page, g_leaving.frame);
      if (marks.frame_id.empty()) marks.new_frame = web_renderer::NewFrameId(page, uri);
    }
    // The frames of a document the main frame leaves are left with it.
    if (g_leaving.page == page) g_leaving = Leaving();
  }
  marks.url = uri;
  SetMarks(headers, marks);
  g_marked.push_back(marks);
  if (g_marked.size() > kMaxMarked) g_marked.pop_front();
  return FALSE;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  web_renderer::OnPageCreated(page);
  g_signal_connect(page, "user-message-received", G_CALLBACK(OnMessage), nullptr);
  g_signal_connect(page, "send-request", G_CALLBACK(OnSendRequest), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  // The user data names the library of the renderer application (may be empty) and the key of
  // the pages' marks.
  GVariant* v = const_cast<GVariant*>(data);
  const gchar* module = "";
  const gchar* key = "";
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(ss)"))) g_variant_get(v, "(&s&s)", &module, &key);
  g_page_key = key;
  web_renderer::Start(extension, module);
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                   nullptr);
}
