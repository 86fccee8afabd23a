#include "webkit_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <utility>

#include <nlohmann/json.hpp>

#include "gdk_keys.h"

namespace cef_page::webkit {
namespace {

// Engine thread. Kept on the web view (freed when the view object goes), so signal handlers and
// engine callbacks that hold the view may use it.
struct Watcher {
  WebKitWebView* view = nullptr;
  ViewWatch watch;
  // Pictures.
  bool in_flight = false;
  bool dirty = false;
  guint timer = 0;
  gint64 last_us = 0;
  int width = 0, height = 0;
  // Key presses sent and not yet answered, oldest first (the page answers them in order).
  std::deque<std::pair<guint, uint64_t>> keys;
  bool sending_key = false;
  bool gone = false;  // the widget was destroyed
  // Inspector.
  std::atomic<bool> inspector_open{false};
};

constexpr char kWatcherKey[] = "orvik-watcher";
constexpr size_t kMaxPendingKeys = 64;

Watcher* WatcherOf(WebKitWebView* view) {
  return view ? static_cast<Watcher*>(g_object_get_data(G_OBJECT(view), kWatcherKey)) : nullptr;
}

void TakePicture(Watcher* w);

gboolean OnPictureTimer(gpointer data) {
  auto* w = WatcherOf(WEBKIT_WEB_VIEW(data));
  if (w) {
    w->timer = 0;
    TakePicture(w);
  }
  return G_SOURCE_REMOVE;
}

// A picture is due: taken at once unless one is being taken or the last one is too recent.
void RequestPicture(Watcher* w) {
  w->dirty = true;
  if (w->gone || w->in_flight || w->timer) return;
  gint64 wait_us = w->last_us + kMinPictureIntervalMs * 1000 - g_get_monotonic_time();
  guint delay_ms = wait_us > 0 ? static_cast<guint>(wait_us / 1000 + 1) : 0;
  // The timer holds the view, which holds the watcher.
  w->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, OnPictureTimer, g_object_ref(w->view), g_object_unref);
}

void OnPictureTaken(GObject* object, GAsyncResult* result, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(object);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(view, result, &error);
  if (error) g_error_free(error);
  Watcher* w = WatcherOf(view);
  if (!w || w->gone) {
    if (surface) cairo_surface_destroy(surface);
    return;
  }
  w->in_flight = false;
  w->last_us = g_get_monotonic_time();
  if (surface) {
    cairo_surface_flush(surface);
    auto picture = std::make_shared<Picture>();
    cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format == CAIRO_FORMAT_ARGB32 || format == CAIRO_FORMAT_RGB24) {
      picture->width = cairo_image_surface_get_width(surface);
      picture->height = cairo_image_surface_get_height(surface);
      picture->pixels.resize(static_cast<size_t>(picture->width) * picture->height);
      // The snapshot's pixels lie in memory the web process shares and writes: cairo copies them
      // (an opaque picture comes out with full alpha), our code never reads that memory itself.
      cairo_surface_t* out = cairo_image_surface_create_for_data(
          reinterpret_cast<unsigned char*>(picture->pixels.data()), CAIRO_FORMAT_ARGB32, picture->width,
          picture->height, picture->width * 4);
      cairo_t* cr = cairo_create(out);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr, surface, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_flush(out);
      cairo_surface_destroy(out);
      if (w->watch.on_picture) w->watch.on_picture(picture);
    }
    cairo_surface_destroy(surface);
  }
  if (w->dirty) RequestPicture(w);
}

void TakePicture(Watcher* w) {
  if (w->gone || w->in_flight) return;
  w->dirty = false;
  w->in_flight = true;
  webkit_web_view_get_snapshot(w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               OnPictureTaken, nullptr);
}

// The view drew itself: the page painted something new (or was exposed).
gboolean OnDrawn(GtkWidget*, cairo_t*, gpointer data) {
  RequestPicture(static_cast<Watcher*>(data));
  return FALSE;
}

void OnSized(GtkWidget*, GdkRectangle* allocation, gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  if (allocation->width == w->width && allocation->height == w->height) return;
  w->width = allocation->width;
  w->height = allocation->height;
  RequestPicture(w);
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED || event == WEBKIT_LOAD_COMMITTED) RequestPicture(static_cast<Watcher*>(data));
}

// The engine shows no cursor signal: the view's own window is watched instead. The display keeps
// one cursor object per name, so a cursor is known by comparing it with the named ones.
void OnCursor(GdkWindow* window, GParamSpec*, gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  if (!w->watch.on_cursor) return;
  GdkCursor* cursor = gdk_window_get_cursor(window);
  Cursor kind = Cursor::kPointer;
  if (cursor) {
    static const std::pair<const char*, Cursor> kNames[] = {
        {"default", Cursor::kPointer}, {"pointer", Cursor::kHand},      {"text", Cursor::kText},
        {"wait", Cursor::kWait},       {"help", Cursor::kHelp},         {"crosshair", Cursor::kCross},
        {"move", Cursor::kMove},       {"not-allowed", Cursor::kNotAllowed}, {"progress", Cursor::kProgress}};
    kind = Cursor::kOther;
    GdkDisplay* display = gdk_window_get_display(window);
    for (auto& [name, k] : kNames) {
      GdkCursor* named = gdk_cursor_new_from_name(display, name);
      bool same = named == cursor;
      if (named) g_object_unref(named);
      if (same) {
        kind = k;
        break;
      }
    }
  }
  w->watch.on_cursor(kind);
}

// Objects that may outlive the view's widget object call through the view: their handlers go with
// it, and find the watcher through it.
void OnViewCursor(GdkWindow* window, GParamSpec* spec, gpointer view) {
  if (Watcher* w = WatcherOf(WEBKIT_WEB_VIEW(view))) OnCursor(window, spec, w);
}

void OnRealized(GtkWidget* widget, gpointer) {
  if (GdkWindow* window = gtk_widget_get_window(widget))
    g_signal_connect_object(window, "notify::cursor", G_CALLBACK(OnViewCursor), widget, GConnectFlags(0));
}

// The widget is gone: no more pictures (a timer holds the view object until it is removed).
void OnDestroyed(GtkWidget*, gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  w->gone = true;
  if (w->timer) g_source_remove(w->timer);
  w->timer = 0;
}

gboolean OnEnterFullscreen(WebKitWebView*, gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  if (w->watch.on_fullscreen) w->watch.on_fullscreen(true);
  return FALSE;
}

gboolean OnLeaveFullscreen(WebKitWebView*, gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  if (w->watch.on_fullscreen) w->watch.on_fullscreen(false);
  return FALSE;
}

// The engine hands a press the page left back to the view's window, after the page answered; the
// window's own key bindings do not see it.
gboolean OnWindowKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  if (w->sending_key) return FALSE;  // on its way to the page
  while (!w->keys.empty()) {
    auto [keyval, token] = w->keys.front();
    w->keys.pop_front();
    if (keyval == event->keyval) {
      if (w->watch.on_unhandled_key) w->watch.on_unhandled_key(token);
      break;
    }
  }
  return TRUE;
}

// The engine's own menu is never shown: the client's menu comes from ContextMenuAt.
gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

// What is under a point once the page had the right button there (null when the page prevented
// its "contextmenu" event). Sent to the page before the button's events, which the engine hands
// on only as the page takes them: the script waits until the press was handled, so that the
// selection and focus the press gave are the ones it reads.
constexpr char kMenuTargetScript[] = R"JS(
  await new Promise(done => {
    const pressed = e => {
      if (e.button !== 2) return;
      removeEventListener('mousedown', pressed, true);
      setTimeout(done, 0);
    };
    addEventListener('mousedown', pressed, true);
  });
  const el = document.elementFromPoint(x, y);
  const event = new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: x, clientY: y, button: 2});
  if (el && !el.dispatchEvent(event)) return null;
  const link = el && el.closest('a[href]');
  const plain = ['button', 'checkbox', 'radio', 'submit', 'reset', 'file', 'image', 'range', 'color', 'hidden'];
  const editable = !!el && (el.isContentEditable || el.tagName === 'TEXTAREA' ||
                            (el.tagName === 'INPUT' && !plain.includes(el.type)));
  const field = editable && 'selectionStart' in el;
  const text = field ? el.value.substring(el.selectionStart, el.selectionEnd) : String(getSelection());
  if (editable) el.focus();  // as the button's press would
  return JSON.stringify({link: link ? link.href : '', editable, selection: text,
                         media: !!el && ['IMG', 'VIDEO', 'AUDIO'].includes(el.tagName)});
)JS";

struct MenuCall {
  int x, y;
};

void OnMenuTarget(GObject* object, GAsyncResult* result, gpointer data) {
  std::unique_ptr<MenuCall> call(static_cast<MenuCall*>(data));
  auto* view = WEBKIT_WEB_VIEW(object);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, &error);
  if (error) g_error_free(error);
  Watcher* w = WatcherOf(view);
  if (!value) return;
  if (w && w->watch.on_context_menu && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    nlohmann::json j = nlohmann::json::parse(text ? text : "", nullptr, false);
    g_free(text);
    if (j.is_object()) {
      ContextMenuTarget target;
      target.x = call->x;
      target.y = call->y;
      target.link_url = j.value("link", std::string());
      target.editable = j.value("editable", false);
      target.selection = j.value("selection", std::string());
      target.media = j.value("media", false);
      w->watch.on_context_menu(target);
    }
  }
  g_object_unref(value);
}

// The match found is the page's selection: its place in the view.
constexpr char kSelectionRectScript[] = R"JS((() => {
  const s = getSelection();
  if (!s.rangeCount) return '';
  const r = s.getRangeAt(0).getBoundingClientRect();
  return [r.left, r.top, r.width, r.height].map(Math.round).join(' ');
})())JS";

void OnSelectionRect(GObject* object, GAsyncResult* result, gpointer data) {
  int count = GPOINTER_TO_INT(data);
  auto* view = WEBKIT_WEB_VIEW(object);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, &error);
  if (error) g_error_free(error);
  int x = 0, y = 0, width = 0, height = 0;
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    if (text && std::sscanf(text, "%d %d %d %d", &x, &y, &width, &height) != 4) x = y = width = height = 0;
    g_free(text);
  }
  if (value) g_object_unref(value);
  Watcher* w = WatcherOf(view);
  if (w && w->watch.on_find_result) w->watch.on_find_result(count, true, x, y, width, height);
}

void OnFound(WebKitFindController*, guint count, gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  webkit_web_view_evaluate_javascript(w->view, kSelectionRectScript, -1, nullptr, nullptr, nullptr, OnSelectionRect,
                                      GINT_TO_POINTER(static_cast<int>(count)));
}

void OnNotFound(WebKitFindController*, gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  if (w->watch.on_find_result) w->watch.on_find_result(0, false, 0, 0, 0, 0);
}

void OnInspectorClosed(WebKitWebInspector*, gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  if (!w->inspector_open.exchange(false)) return;
  if (w->watch.on_inspector_closed) w->watch.on_inspector_closed();
}

void OnInspectorOpened(WebKitWebInspector*, GParamSpec*, gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view);
  if (inspector && webkit_web_inspector_get_web_view(inspector)) w->inspector_open = true;
}

void DeleteWatcher(gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  if (w->timer) g_source_remove(w->timer);
  delete w;
}

// Runs `fn` on the engine thread with the view's watcher, if both are still there.
void WithWatcher(const std::shared_ptr<View>& view, std::function<void(Watcher*)> fn) {
  PostToEngine([view, fn = std::move(fn)] {
    Watcher* w = WatcherOf(static_cast<WebKitWebView*>(view->web_view()));
    if (w && !w->gone) fn(w);
  });
}

// A move to the point, then the button's press and release.
void SendButtonEvents(Watcher* w, int x, int y, int button) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(w->view));
  if (!window) return;
  // The engine's menu asks for the point the pointer is at.
  for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* e = NewPointerEvent(type, window, x, y, static_cast<guint>(button));
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
}

}  // namespace

bool Watch(const std::shared_ptr<View>& view, ViewWatch watch) {
  bool ok = false;
  RunOnEngine([&] {
    auto* web_view = static_cast<WebKitWebView*>(view->web_view());
    if (!web_view || WatcherOf(web_view)) return;
    auto* w = new Watcher();
    w->view = web_view;
    w->watch = std::move(watch);
    g_object_set_data_full(G_OBJECT(web_view), kWatcherKey, w, DeleteWatcher);
    GtkWidget* widget = GTK_WIDGET(web_view);
    g_signal_connect_after(widget, "draw", G_CALLBACK(OnDrawn), w);
    g_signal_connect(widget, "size-allocate", G_CALLBACK(OnSized), w);
    g_signal_connect(widget, "load-changed", G_CALLBACK(OnLoadChanged), w);
    g_signal_connect(widget, "realize", G_CALLBACK(OnRealized), w);
    if (gtk_widget_get_realized(widget)) OnRealized(widget, w);
    g_signal_connect(widget, "enter-fullscreen", G_CALLBACK(OnEnterFullscreen), w);
    g_signal_connect(widget, "leave-fullscreen", G_CALLBACK(OnLeaveFullscreen), w);
    g_signal_connect(widget, "destroy", G_CALLBACK(OnDestroyed), w);
    // The client's context menu replaces every other handling of the engine's.
    g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_ID, g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW),
                                         0, nullptr, nullptr, nullptr);
    g_signal_connect(widget, "context-menu", G_CALLBACK(OnContextMenu), w);
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    if (GTK_IS_WINDOW(top)) {
      // The window goes before the view's widget object: the handler leaves with the window.
      g_signal_connect_object(top, "key-press-event", G_CALLBACK(+[](GtkWidget* t, GdkEventKey* e, gpointer v) {
                                Watcher* watcher = WatcherOf(WEBKIT_WEB_VIEW(v));
                                return watcher ? OnWindowKey(t, e, watcher) : FALSE;
                              }),
                              web_view, GConnectFlags(0));
    }
    WebKitFindController* find = webkit_web_view_get_find_controller(web_view);
    g_signal_connect_object(find, "found-text", G_CALLBACK(+[](WebKitFindController* f, guint count, gpointer v) {
                              if (Watcher* watcher = WatcherOf(WEBKIT_WEB_VIEW(v))) OnFound(f, count, watcher);
                            }),
                            web_view, GConnectFlags(0));
    g_signal_connect_object(find, "failed-to-find-text", G_CALLBACK(+[](WebKitFindController* f, gpointer v) {
                              if (Watcher* watcher = WatcherOf(WEBKIT_WEB_VIEW(v))) OnNotFound(f, watcher);
                            }),
                            web_view, GConnectFlags(0));
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(web_view), TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(web_view);
    g_signal_connect_object(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector* i, gpointer v) {
                              if (Watcher* watcher = WatcherOf(WEBKIT_WEB_VIEW(v))) OnInspectorClosed(i, watcher);
                            }),
                            web_view, GConnectFlags(0));
    g_signal_connect_object(inspector, "notify::inspected-uri",
                            G_CALLBACK(+[](WebKitWebInspector* i, GParamSpec* spec, gpointer v) {
                              if (Watcher* watcher = WatcherOf(WEBKIT_WEB_VIEW(v))) OnInspectorOpened(i, spec, watcher);
                            }),
                            web_view, GConnectFlags(0));
    RequestPicture(w);
    ok = true;
  });
  return ok;
}

void SendKeyPress(const std::shared_ptr<View>& view, unsigned keyval, uint32_t character, unsigned modifiers,
                  uint64_t token) {
  WithWatcher(view, [keyval, character, modifiers, token](Watcher* w) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(w->view));
    if (!window) return;
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    if (w->keys.size() >= kMaxPendingKeys) w->keys.pop_front();
    w->keys.emplace_back(keyval, token);
    w->sending_key = true;
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* e = NewKeyEvent(type, window, keyval, modifiers, character);
      gtk_main_do_event(e);
      gdk_event_free(e);
    }
    w->sending_key = false;
  });
}

void ContextMenuAt(const std::shared_ptr<View>& view, int x, int y) {
  WithWatcher(view, [x, y](Watcher* w) {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "x", "i", x);
    g_variant_dict_insert(&args, "y", "i", y);
    webkit_web_view_call_async_javascript_function(w->view, kMenuTargetScript, -1, g_variant_dict_end(&args), nullptr,
                                                   nullptr, nullptr, OnMenuTarget, new MenuCall{x, y});
    SendButtonEvents(w, x, y, 3);
  });
}

void Find(const std::shared_ptr<View>& view, const std::string& text, bool forward, bool match_case) {
  WithWatcher(view, [text, forward, match_case](Watcher* w) {
    WebKitFindController* find = webkit_web_view_get_find_controller(w->view);
    guint options = WEBKIT_FIND_OPTIONS_WRAP_AROUND;
    if (!match_case) options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
    if (!forward) options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
    webkit_find_controller_search(find, text.c_str(), options, G_MAXUINT);
  });
}

void StopFinding(const std::shared_ptr<View>& view, bool clear_selection) {
  WithWatcher(view, [clear_selection](Watcher* w) {
    webkit_find_controller_search_finish(webkit_web_view_get_find_controller(w->view));
    if (clear_selection)
      webkit_web_view_evaluate_javascript(w->view, "getSelection().removeAllRanges()", -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
  });
}

// The engine makes the inspector's own page here and keeps its objects in the same cycles as a
// view's until the process ends: the leak checker passes over them (lsan.supp). Beneath it runs
// only the engine and, at most, the watcher's inspector notification, which allocates nothing.
__attribute__((noinline)) static void ShowEngineInspector(WebKitWebView* view) {
  webkit_web_inspector_show(webkit_web_view_get_inspector(view));
  asm volatile("" ::: "memory");  // a frame of its own in every stack: no tail call
}

void ShowInspector(const std::shared_ptr<View>& view) {
  WithWatcher(view, [](Watcher* w) {
    w->inspector_open = true;
    ShowEngineInspector(w->view);
  });
}

void CloseInspector(const std::shared_ptr<View>& view) {
  WithWatcher(view, [](Watcher* w) { webkit_web_inspector_close(webkit_web_view_get_inspector(w->view)); });
}

bool InspectorOpen(const std::shared_ptr<View>& view) {
  bool open = false;
  RunOnEngine([&] {
    if (Watcher* w = WatcherOf(static_cast<WebKitWebView*>(view->web_view()))) open = w->inspector_open;
  });
  return open;
}

void ExitFullscreen(const std::shared_ptr<View>& view) {
  WithWatcher(view, [](Watcher* w) {
    webkit_web_view_evaluate_javascript(w->view, "document.fullscreenElement && document.exitFullscreen()", -1,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace cef_page::webkit
