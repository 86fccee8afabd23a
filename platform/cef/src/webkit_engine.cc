#include "webkit_engine.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "gdk_keys.h"
#include "include/base/cef_logging.h"
#include "variant_bytes.h"
#include "webkit_sanitizers.h"
#include "tsan_handoff.h"

#ifndef ORVIK_WEB_EXTENSION_DIR
#define ORVIK_WEB_EXTENSION_DIR ""
#endif

namespace cef_page::webkit {
namespace {

// The engine thread is made once and lives as long as the process: the engine binds its main run
// loop to the first thread that uses it. Start and Stop make and drop the web context.
struct Engine {
  std::mutex mutex;
  bool thread_made = false;
  bool thread_started = false;
  std::condition_variable thread_start;
  std::thread::id thread_id;
  bool thread_alive = false;
  bool display = false;
  WebKitWebContext* context = nullptr;  // engine thread
  bool running = false;
  std::string renderer_module;  // engine thread
  EngineOptions options;        // engine thread
  std::map<View::State*, std::weak_ptr<View::State>> views;  // engine thread
  // Windows of closed views that wait for their page to settle (referenced; engine thread), and
  // their count (guarded by mutex).
  std::set<GtkWidget*> settling;
  size_t settling_count = 0;
  std::condition_variable settled;
};

Engine& E() {
  static Engine* engine = new Engine();
  return *engine;
}

bool PostTask(std::function<void()> fn);
gboolean OnResponsePolicy(WebKitPolicyDecision* decision);

gboolean RunTask(gpointer data) {
  TakenOver(data);
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void DeleteTask(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Waits for a result computed on the engine thread.
template <typename T>
bool WaitFor(std::future<T>& future, int timeout_ms) {
  return future.wait_for(std::chrono::milliseconds(timeout_ms)) == std::future_status::ready;
}

}  // namespace

struct View::State {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  ViewEvents events;
  std::map<uint32_t, WebKitDownload*> downloads;  // in progress (referenced)
  // A popup nobody took yet: its navigations wait (referenced).
  bool held = false;
  std::vector<WebKitPolicyDecision*> held_decisions;
  // Its events meanwhile, in the engine's order, raised once it is taken.
  std::vector<std::function<void(const ViewEvents&)>> held_events;
  bool close_requested = false;
  bool was_fullscreen = false;
  // What the page's window.open in progress asked for (its extension tells before the engine
  // makes the window): the target name and the features text.
  bool opening = false;
  std::string opening_name, opening_features;
  // The script that tells every new document it is offline, while network emulation is offline.
  WebKitUserScript* offline_script = nullptr;
  // Inside the engine's "create" signal, waiting for the client: a close then destroys the window
  // only once the signal has returned (referenced).
  bool creating = false;
  GtkWidget* closed_while_creating = nullptr;
};

namespace {

// Engine thread: an event of the view, kept for later while the view is a popup nobody took yet
// (the engine loads its first document meanwhile).
void Raise(View::State* s, std::function<void(const ViewEvents&)> raise) {
  if (s->held)
    s->held_events.push_back(std::move(raise));
  else
    raise(s->events);
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* s = static_cast<View::State*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  std::string url = uri ? uri : "";
  if (event == WEBKIT_LOAD_STARTED) {
    Raise(s, [url](const ViewEvents& e) {
      if (e.on_load_started) e.on_load_started(url);
    });
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    int status = 0;
    if (WebKitWebResource* resource = webkit_web_view_get_main_resource(view)) {
      if (WebKitURIResponse* response = webkit_web_resource_get_response(resource))
        status = static_cast<int>(webkit_uri_response_get_status_code(response));
    }
    Raise(s, [url, status](const ViewEvents& e) {
      if (e.on_load_committed) e.on_load_committed(url, status);
    });
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    Raise(s, [url](const ViewEvents& e) {
      if (e.on_load_finished) e.on_load_finished(url);
    });
  }
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* s = static_cast<View::State*>(data);
  std::string url = uri ? uri : "";
  int code = error ? error->code : 0;
  std::string text = error ? error->message : "";
  Raise(s, [url, code, text](const ViewEvents& e) {
    if (e.on_load_failed) e.on_load_failed(url, code, text);
  });
  // Taken: the engine draws no error page of its own (the client shows what it wants).
  return TRUE;
}

void OnTitle(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* s = static_cast<View::State*>(data);
  const char* raw = webkit_web_view_get_title(view);
  std::string title = raw ? raw : "";
  Raise(s, [title](const ViewEvents& e) {
    if (e.on_title) e.on_title(title);
  });
}

void SetUpView(const std::shared_ptr<View::State>& state, int width, int height, WebKitWebView* related);
void CloseView(View::State* s);
void CountSettling();

// The client's answer to a popup, given on another thread or not at all: an answer dropped
// unanswered refuses.
struct PopupAnswer {
  std::mutex mutex;
  bool given = false;
  ViewEvents::PopupTaker take;
  void Give(ViewEvents::PopupTaker t) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (given) return;
      given = true;
      take = std::move(t);
    }
    g_main_context_wakeup(nullptr);
  }
  bool Given() {
    std::lock_guard<std::mutex> lock(mutex);
    return given;
  }
};

struct PopupAsker {
  std::shared_ptr<PopupAnswer> answer;
  ~PopupAsker() { answer->Give(nullptr); }
};

// The page's window.open waits here for the client's answer. The engine thread keeps running its
// tasks meanwhile, as the client's thread may wait on them. A popup taken is made related to its
// opener (so in the opener's web process) and handed over before the page goes on; a refused one
// gives the page no window.
GtkWidget* OnCreate(WebKitWebView* opener, WebKitNavigationAction* action, gpointer data) {
  auto* s = static_cast<View::State*>(data);
  auto it = E().views.find(s);
  std::shared_ptr<View::State> self = it != E().views.end() ? it->second.lock() : nullptr;
  if (!self || !s->events.on_popup) return nullptr;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const char* frame_name = webkit_navigation_action_get_frame_name(action);
  std::string name = frame_name ? frame_name : "";
  std::string features;
  if (s->opening) {
    if (!s->opening_name.empty()) name = s->opening_name;
    features = s->opening_features;
  }
  auto answer = std::make_shared<PopupAnswer>();
  {
    auto asker = std::make_shared<PopupAsker>();
    asker->answer = answer;
    s->events.on_popup(uri ? uri : "", name, features, webkit_navigation_action_is_user_gesture(action),
                       [asker](ViewEvents::PopupTaker take) { asker->answer->Give(std::move(take)); });
  }
  s->creating = true;
  while (!answer->Given()) g_main_context_iteration(nullptr, TRUE);
  s->creating = false;
  ViewEvents::PopupTaker take = std::move(answer->take);
  // The opener may have closed meanwhile: its window goes once the engine is done with the signal.
  if (GtkWidget* window = s->closed_while_creating) {
    s->closed_while_creating = nullptr;
    PostTask([window] {
      gtk_widget_destroy(window);
      g_object_unref(window);
    });
  }
  if (!take) return nullptr;
  if (self->view != opener) {
    take(nullptr);
    return nullptr;
  }
  auto popup = std::make_shared<View::State>();
  popup->held = true;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(s->window), &width, &height);
  SetUpView(popup, width, height, opener);
  std::shared_ptr<View> wrapped = View::Wrap(popup);
  take(wrapped);
  // Dropped later: a popup nobody took closes once the engine has it.
  PostTask([wrapped] {});
  return GTK_WIDGET(popup->view);
}

gboolean OnPermission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* s = static_cast<View::State*>(data);
  if (!s->events.on_permission) return FALSE;  // the engine's default: denied
  bool audio = false, video = false;
  std::string other;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    audio = webkit_user_media_permission_is_for_audio_device(media);
    video = webkit_user_media_permission_is_for_video_device(media);
  } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    other = "geolocation";
  } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    other = "notifications";
  } else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    other = "clipboard";
  } else {
    other = G_OBJECT_TYPE_NAME(request);
  }
  std::string origin;
  if (const char* uri = webkit_web_view_get_uri(view)) {
    WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(uri);
    char* text = webkit_security_origin_to_string(o);
    origin = text ? text : "";
    g_free(text);
    webkit_security_origin_unref(o);
  }
  g_object_ref(request);
  s->events.on_permission(audio, video, other, origin, [request](bool allow) {
    if (!PostToEngine([request, allow] {
          if (allow)
            webkit_permission_request_allow(request);
          else
            webkit_permission_request_deny(request);
          g_object_unref(request);
        })) {
      // The engine stopped: the request went with its view.
    }
  });
  return TRUE;
}

// Nobody answers a page's dialogs here: alerts are dismissed, confirmations and prompts refused,
// and leaving a page is allowed, as if the user had pressed Escape (leave: Enter).
gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: webkit_script_dialog_confirm_set_confirmed(dialog, FALSE); break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: webkit_script_dialog_confirm_set_confirmed(dialog, TRUE); break;
    default: break;  // an alert closes; a prompt closes without a text (null)
  }
  return TRUE;
}

// The engine's own context menu is not shown.
gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

// The page asked to close its window (the engine's signal, or the extension's message).
void RequestClose(View::State* s) {
  if (s->held) {
    s->close_requested = true;  // told once somebody takes it
    return;
  }
  if (s->events.on_close_request) s->events.on_close_request();
}

void OnClose(WebKitWebView*, gpointer data) { RequestClose(static_cast<View::State*>(data)); }

gboolean OnEnterFullscreen(WebKitWebView*, gpointer data) {
  static_cast<View::State*>(data)->was_fullscreen = true;
  return FALSE;  // the engine's own handling goes on
}

void OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  CheckWebProcessReports();  // a sanitizer's halt ends the process too
  auto* s = static_cast<View::State*>(data);
  s->opening = false;  // a window.open the process did not finish
  WebProcessEnd end = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? WebProcessEnd::kExceededMemoryLimit
                      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API  ? WebProcessEnd::kTerminatedByApi
                                                                         : WebProcessEnd::kCrashed;
  Raise(s, [end](const ViewEvents& e) {
    if (e.on_web_process_terminated) e.on_web_process_terminated(end);
  });
}

// Messages the page's extension sends on its own ("console": level, text, source, line).
gboolean OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* s = static_cast<View::State*>(data);
  std::string name = webkit_user_message_get_name(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (name == "console" && params && g_variant_is_of_type(params, G_VARIANT_TYPE("(ussi)"))) {
    guint32 level = 0;
    const char* text = nullptr;
    const char* source = nullptr;
    gint32 line = 0;
    g_variant_get(params, "(u&s&si)", &level, &text, &source, &line);
    Raise(s, [level, text = std::string(text), source = std::string(source), line](const ViewEvents& e) {
      if (e.on_console) e.on_console(static_cast<int>(level), text, source, line);
    });
    return TRUE;
  }
  if (name == "favicons" && params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
    std::vector<std::string> urls;
    std::string text = g_variant_get_string(params, nullptr);
    for (size_t pos = 0; pos <= text.size();) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      if (end > pos) urls.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    Raise(s, [urls](const ViewEvents& e) {
      if (e.on_favicons) e.on_favicons(urls);
    });
    return TRUE;
  }
  if (name == "cef") {
    Raise(s, [bytes = VariantBytes(params)](const ViewEvents& e) {
      if (e.on_page_message) e.on_page_message(bytes);
    });
    return TRUE;
  }
  if (name == "close") {
    RequestClose(s);
    return TRUE;
  }
  // window.open starts ("(ss)": target name, features) and returns ("()").
  if (name == "opening") {
    s->opening = params && g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"));
    s->opening_name.clear();
    s->opening_features.clear();
    if (s->opening) {
      const char* target = nullptr;
      const char* features = nullptr;
      g_variant_get(params, "(&s&s)", &target, &features);
      s->opening_name = target;
      s->opening_features = features;
    }
    return TRUE;
  }

  return FALSE;
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
  auto* s = static_cast<View::State*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return OnResponsePolicy(decision);
  if (s->held && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    s->held_decisions.push_back(WEBKIT_POLICY_DECISION(g_object_ref(decision)));
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !s->events.on_navigation) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // A redirect was put to the handlers by the network service already.
  if (webkit_navigation_action_is_redirect(action)) return FALSE;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  bool gesture = webkit_navigation_action_is_user_gesture(action);
  g_object_ref(decision);
  s->events.on_navigation(uri ? uri : "", gesture, [decision](bool allow) {
    if (!PostToEngine([decision, allow] {
          if (allow)
            webkit_policy_decision_use(decision);
          else
            webkit_policy_decision_ignore(decision);
          g_object_unref(decision);
        })) {
      // The engine is gone with its decisions.
    }
  });
  return TRUE;
}

std::atomic<uint32_t> g_download_ids{1};

View::State* StateOf(WebKitWebView* view) {
  for (auto& [raw, weak] : E().views)
    if (raw->view == view) return raw;
  return nullptr;
}

struct DownloadLink {
  uint32_t id;
  std::weak_ptr<View::State> state;
};

void DownloadUpdate(WebKitDownload* download, DownloadLink* link, int state) {
  auto s = link->state.lock();
  if (!s) return;
  WebKitURIResponse* response = webkit_download_get_response(download);
  int64_t total = response ? static_cast<int64_t>(webkit_uri_response_get_content_length(response)) : -1;
  const char* destination = webkit_download_get_destination(download);
  std::string path;
  if (destination) {
    char* file = g_filename_from_uri(destination, nullptr, nullptr);
    path = file ? file : destination;
    g_free(file);
  }
  if (state != 0) {
    auto it = s->downloads.find(link->id);
    if (it != s->downloads.end()) {
      g_object_unref(it->second);
      s->downloads.erase(it);
    }
  }
  if (s->events.on_download_updated)
    s->events.on_download_updated(link->id, static_cast<int64_t>(webkit_download_get_received_data_length(download)),
                                  total, state, path);
}

void OnDownloadData(WebKitDownload* download, guint64, gpointer data) {
  DownloadUpdate(download, static_cast<DownloadLink*>(data), 0);
}
void OnDownloadFinished(WebKitDownload* download, gpointer data) {
  auto* link = static_cast<DownloadLink*>(data);
  // "failed" comes first for a failed download; "finished" follows it.
  if (g_object_get_data(G_OBJECT(download), "orvik-failed")) return;
  DownloadUpdate(download, link, 1);
}
void OnDownloadFailed(WebKitDownload* download, GError*, gpointer data) {
  g_object_set_data(G_OBJECT(download), "orvik-failed", GINT_TO_POINTER(1));
  DownloadUpdate(download, static_cast<DownloadLink*>(data), 2);
}

gboolean OnDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* link = static_cast<DownloadLink*>(data);
  auto s = link->state.lock();
  if (!s || !s->events.on_download_started) {
    webkit_download_cancel(download);
    return TRUE;
  }
  WebKitURIRequest* request = webkit_download_get_request(download);
  WebKitURIResponse* response = webkit_download_get_response(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const char* mime = response ? webkit_uri_response_get_mime_type(response) : nullptr;
  int64_t total = response ? static_cast<int64_t>(webkit_uri_response_get_content_length(response)) : -1;
  g_object_ref(download);
  s->events.on_download_started(link->id, uri ? uri : "", suggested ? suggested : "", mime ? mime : "", total,
                                [download](const std::string& path) {
                                  if (!PostTask([download, path] {
                                        // The engine takes absolute paths only: any other is no destination.
                                        if (path.empty() || !g_path_is_absolute(path.c_str())) {
                                          if (!path.empty()) LOG(WARNING) << "Download cancelled: no absolute path";
                                          webkit_download_cancel(download);
                                        } else {
                                          webkit_download_set_allow_overwrite(download, TRUE);
                                          webkit_download_set_destination(download, path.c_str());
                                        }
                                        g_object_unref(download);
                                      }))
                                    g_object_unref(download);
                                });
  return TRUE;
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  View::State* raw = view ? StateOf(view) : nullptr;
  auto it = raw ? E().views.find(raw) : E().views.end();
  std::shared_ptr<View::State> s = it != E().views.end() ? it->second.lock() : nullptr;
  if (!s) {
    webkit_download_cancel(download);
    return;
  }
  auto* link = new DownloadLink{g_download_ids++, s};
  s->downloads[link->id] = WEBKIT_DOWNLOAD(g_object_ref(download));
  g_object_set_data_full(G_OBJECT(download), "orvik-link", link, [](gpointer p) { delete static_cast<DownloadLink*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), link);
  g_signal_connect(download, "received-data", G_CALLBACK(OnDownloadData), link);
  g_signal_connect(download, "finished", G_CALLBACK(OnDownloadFinished), link);
  g_signal_connect(download, "failed", G_CALLBACK(OnDownloadFailed), link);
}

// Engine thread: a closed view's downloads end (their events are gone with the view's).
void CancelDownloads(View::State* s) {
  std::vector<WebKitPolicyDecision*> held;
  held.swap(s->held_decisions);
  for (WebKitPolicyDecision* decision : held) {
    webkit_policy_decision_ignore(decision);
    g_object_unref(decision);
  }
  std::map<uint32_t, WebKitDownload*> downloads;
  downloads.swap(s->downloads);
  for (auto& [id, download] : downloads) {
    webkit_download_cancel(download);
    g_object_unref(download);
  }
}

// Responses the engine cannot show become downloads, as in the embedded browser (the main
// frame's only).
gboolean OnResponsePolicy(WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
  // As in the embedded browser, an error response is never a download: the load fails. So does
  // a frame's inside the page: the engine's downloads of frames end it when their view goes.
  WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
  guint status = answer ? webkit_uri_response_get_status_code(answer) : 0;
  bool error = status && (status < 200 || status >= 300);
  if (error || !webkit_response_policy_decision_is_main_frame_main_resource(response)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  webkit_policy_decision_download(decision);
  return TRUE;
}

void OnInitializeExtensions(WebKitWebContext* context, gpointer) {
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(ss)", E().renderer_module.c_str(), E().options.page_key.c_str()));
}

// The proxy's challenge is answered with the process's own credentials; a retry means they were
// refused, and nobody else's are given.
gboolean OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
  if (!webkit_authentication_request_is_for_proxy(request)) return FALSE;
  const EngineOptions& options = E().options;
  GUri* proxy = options.proxy_url.empty() ? nullptr : g_uri_parse(options.proxy_url.c_str(), G_URI_FLAGS_NONE, nullptr);
  bool ours = proxy && !options.proxy_password.empty() &&
              g_strcmp0(webkit_authentication_request_get_host(request), g_uri_get_host(proxy)) == 0 &&
              static_cast<int>(webkit_authentication_request_get_port(request)) == g_uri_get_port(proxy);
  if (proxy) g_uri_unref(proxy);
  if (!ours || webkit_authentication_request_is_retry(request)) {
    webkit_authentication_request_cancel(request);
    return TRUE;
  }
  WebKitCredential* credential = webkit_credential_new(options.proxy_user.c_str(), options.proxy_password.c_str(),
                                                       WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
  webkit_authentication_request_authenticate(request, credential);
  webkit_credential_free(credential);
  return TRUE;
}

void EngineThread() {
  bool display = gtk_init_check(nullptr, nullptr);
  GMainLoop* loop = display ? g_main_loop_new(nullptr, FALSE) : nullptr;
  {
    std::lock_guard<std::mutex> lock(E().mutex);
    E().display = display;
    E().thread_alive = display;
    E().thread_id = std::this_thread::get_id();
    E().thread_started = true;
  }
  E().thread_start.notify_all();
  if (loop) g_main_loop_run(loop);
}

// Engine thread.
WebKitWebContext* MakeContext(const EngineOptions& options) {
  E().renderer_module = options.renderer_module;
  E().options = options;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  if (!options.proxy_url.empty()) {
    // No host is left out: loopback requests go through the proxy too.
    std::vector<const char*> direct;
    for (auto& host : options.direct_hosts) direct.push_back(host.c_str());
    direct.push_back(nullptr);
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(options.proxy_url.c_str(), options.direct_hosts.empty() ? nullptr : direct.data());
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  g_signal_connect(context, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
  // Every request reaches the network service: nothing is served from the engine's cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string dir = options.extension_dir.empty() ? DefaultExtensionDir() : options.extension_dir;
  if (!dir.empty()) {
    g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(OnInitializeExtensions), nullptr);
    webkit_web_context_set_web_extensions_directory(context, dir.c_str());
  }
  return context;
}

bool EnsureThread() {
  static std::mutex start_mutex;
  std::lock_guard<std::mutex> guard(start_mutex);
  {
    std::lock_guard<std::mutex> lock(E().mutex);
    if (E().thread_made) return E().display;
  }
  std::thread(EngineThread).detach();  // lives with the process
  std::unique_lock<std::mutex> lock(E().mutex);
  E().thread_start.wait(lock, [] { return E().thread_started; });
  E().thread_made = true;
  return E().display;
}

bool PostTask(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(E().mutex);
    if (!E().thread_alive) return false;
  }
  auto* task = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, RunTask, task, DeleteTask);
  HandedOver(task);
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return true;
}

bool RunTaskAndWait(std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> future = done->get_future();
  if (!PostTask([fn = std::move(fn), done] {
        fn();
        HandedOver(done.get());
        done->set_value();
      }))
    return false;
  future.wait();
  TakenOver(done.get());
  return true;
}

}  // namespace

bool WritePng(const Picture& picture, const std::string& path) {
  if (picture.width <= 0 || picture.height <= 0) return false;
  int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, picture.width);
  if (stride != picture.width * 4) return false;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(picture.pixels.data())), CAIRO_FORMAT_ARGB32,
      picture.width, picture.height, stride);
  bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

std::string DefaultExtensionDir() { return ORVIK_WEB_EXTENSION_DIR; }

bool Start(const EngineOptions& options) {
  PrepareWebProcesses();
  if (!EnsureThread()) {
    LOG(ERROR) << "The web engine needs an X display (DISPLAY)";
    return false;
  }
  bool started = false;
  RunTaskAndWait([&] {
    if (E().context) return;
    E().context = MakeContext(options);
    std::lock_guard<std::mutex> lock(E().mutex);
    E().running = started = true;
  });
  return started;
}

// How long Stop waits for the pages of closed views to settle.
constexpr auto kSettleBound = std::chrono::seconds(10);

void Stop() {
  {
    std::lock_guard<std::mutex> lock(E().mutex);
    if (!E().running) return;
    E().running = false;
  }
  RunTaskAndWait([] {
    // The views go first, then the context (and with it the web processes).
    std::vector<std::shared_ptr<View::State>> open;
    for (auto& [raw, weak] : E().views)
      if (auto s = weak.lock()) open.push_back(s);
    for (auto& s : open) {
      CloseView(s.get());
      s->window = nullptr;
      s->view = nullptr;
      s->events = ViewEvents();
      s->held_events.clear();
      CancelDownloads(s.get());
    }
    E().views.clear();
  });
  {
    std::unique_lock<std::mutex> lock(E().mutex);
    E().settled.wait_for(lock, kSettleBound, [] { return E().settling_count == 0; });
  }
  RunTaskAndWait([] {
    std::set<GtkWidget*> settling;
    settling.swap(E().settling);
    for (GtkWidget* window : settling) {
      gtk_widget_destroy(window);
      g_object_unref(window);
    }
    CountSettling();
    if (E().context) g_object_unref(E().context);
    E().context = nullptr;
  });
  RemoveWebProcessFiles();
}

size_t OpenWindowCount() {
  {
    std::lock_guard<std::mutex> lock(E().mutex);
    if (!E().thread_alive) return 0;
  }
  size_t count = 0;
  RunTaskAndWait([&] {
    GList* windows = gtk_window_list_toplevels();
    // GTK's own popups (a tooltip's window lives as long as the display) do not count.
    for (GList* l = windows; l; l = l->next)
      if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_TOPLEVEL) ++count;
    g_list_free(windows);
  });
  return count;
}

bool TrustCertificate(const std::string& host, const std::string& pem) {
  bool ok = false;
  RunOnEngine([&] {
    if (!E().context) return;
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
    if (certificate) {
      webkit_web_context_allow_tls_certificate_for_host(E().context, certificate, host.c_str());
      g_object_unref(certificate);
      ok = true;
    }
    if (error) g_error_free(error);
  });
  return ok;
}

bool IsRunning() {
  std::lock_guard<std::mutex> lock(E().mutex);
  return E().running;
}

bool OnEngineThread() {
  std::lock_guard<std::mutex> lock(E().mutex);
  return E().thread_alive && std::this_thread::get_id() == E().thread_id;
}

bool PostToEngine(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(E().mutex);
    if (!E().running) return false;
  }
  return PostTask(std::move(fn));
}

bool RunOnEngine(std::function<void()> fn) {
  if (OnEngineThread()) {
    fn();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> future = done->get_future();
  if (!PostToEngine([fn = std::move(fn), done] {
        fn();
        HandedOver(done.get());
        done->set_value();
      }))
    return false;
  future.wait();
  TakenOver(done.get());
  return true;
}

namespace {

// Engine thread: the view of `state` in a window of its own (related to another view: in its web
// process, with its settings).
// The engine's view, in the context or related to another view. Only the engine runs beneath it
// (no signal of ours is connected yet): the leak checker passes over what the engine keeps of it
// until the process ends (lsan.supp).
__attribute__((noinline)) WebKitWebView* NewWebView(WebKitSettings* settings, WebKitWebView* related) {
  if (related)
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings, nullptr));
  return WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", E().context, "settings", settings, nullptr));
}

void SetUpView(const std::shared_ptr<View::State>& state, int width, int height, WebKitWebView* related) {
  {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    // Capture devices: the machine has none, the engine's stand-in devices answer.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    state->view = NewWebView(settings, related);
    g_object_unref(settings);
    View::State* raw = state.get();
    g_signal_connect(state->view, "load-changed", G_CALLBACK(OnLoadChanged), raw);
    g_signal_connect(state->view, "load-failed", G_CALLBACK(OnLoadFailed), raw);
    g_signal_connect(state->view, "notify::title", G_CALLBACK(OnTitle), raw);
    g_signal_connect(state->view, "web-process-terminated", G_CALLBACK(OnTerminated), raw);
    g_signal_connect(state->view, "user-message-received", G_CALLBACK(OnUserMessage), raw);
    g_signal_connect(state->view, "decide-policy", G_CALLBACK(OnDecidePolicy), raw);
    g_signal_connect(state->view, "close", G_CALLBACK(OnClose), raw);
    g_signal_connect(state->view, "create", G_CALLBACK(OnCreate), raw);
    g_signal_connect(state->view, "permission-request", G_CALLBACK(OnPermission), raw);
    g_signal_connect(state->view, "script-dialog", G_CALLBACK(OnScriptDialog), raw);
    g_signal_connect(state->view, "context-menu", G_CALLBACK(OnContextMenu), raw);
    g_signal_connect(state->view, "enter-fullscreen", G_CALLBACK(OnEnterFullscreen), raw);
    g_signal_connect(state->view, "authenticate", G_CALLBACK(OnAuthenticate), raw);
    // A real window on the X display: off-screen windows never settle media requests nor take focus.
    state->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(state->window), width, height);
    gtk_container_add(GTK_CONTAINER(state->window), GTK_WIDGET(state->view));
    // Mapped, so that the page behaves as a shown one (it keeps painting), but beyond the top left
    // of the screen and with an empty input shape: nothing of it is seen or takes the pointer on
    // the display. The page shows inside the product's window.
    gtk_window_set_decorated(GTK_WINDOW(state->window), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(state->window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(state->window), TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(state->window), FALSE);
    gtk_window_move(GTK_WINDOW(state->window), -(width + 16000), -(height + 16000));
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(state->window, nothing);
    cairo_region_destroy(nothing);
    gtk_widget_show_all(state->window);
    E().views[raw] = state;
  }
}

void CountSettling() {
  std::lock_guard<std::mutex> lock(E().mutex);
  E().settling_count = E().settling.size();
  E().settled.notify_all();
}

void DestroySettled(GtkWidget* window) {
  if (!E().settling.erase(window)) return;
  gtk_widget_destroy(window);
  g_object_unref(window);
  CountSettling();
}

// A page that went full screen leaves the engine waiting for its next painted frame, which a page
// with nothing new to paint never gives; the engine settles that wait when the frame comes, and
// falls over if the view is gone by then. The view of such a page is closed once the page painted
// again: its background is set to another colour and back, and a script in a world of its own
// returns after the frame that follows. Twice: a view closed while the page was still going full
// screen has the engine's wait start only after the first of them was asked for.
constexpr char kAfterNextFrameScript[] =
    "await new Promise(done => requestAnimationFrame(() => setTimeout(done, 0)))";
constexpr int kSettleRounds = 2;

void PaintAgain(GtkWidget* window, int rounds_left) {
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
  GdkRGBA color;
  webkit_web_view_get_background_color(view, &color);
  GdkRGBA other = color;
  other.red = color.red > 0.5 ? color.red - 1.0 / 255 : color.red + 1.0 / 255;
  webkit_web_view_set_background_color(view, &other);
  webkit_web_view_set_background_color(view, &color);
  struct Round {
    GtkWidget* window;
    int left;
  };
  webkit_web_view_call_async_javascript_function(
      view, kAfterNextFrameScript, -1, nullptr, "orvik-settle", nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Round> round(static_cast<Round*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
        if (value) g_object_unref(value);
        bool failed = error != nullptr;  // the web process is gone: nothing is left to wait for
        if (error) g_error_free(error);
        if (!E().settling.count(round->window)) return;  // the engine stopped meanwhile
        if (round->left > 0 && !failed)
          PaintAgain(round->window, round->left);
        else
          DestroySettled(round->window);
      },
      new Round{window, rounds_left - 1});
}

void CloseWhenSettled(GtkWidget* window) {
  E().settling.insert(GTK_WIDGET(g_object_ref(window)));
  CountSettling();
  PaintAgain(window, kSettleRounds);
}

// Engine thread: the view's window goes (at once, or once its page settled); the view's events
// end now.
void CloseView(View::State* s) {
  if (!s->window) return;
  // Views of one web process may share their scripts: this view's goes with it.
  if (s->offline_script && s->view) {
    webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(s->view), s->offline_script);
    webkit_user_script_unref(s->offline_script);
    s->offline_script = nullptr;
  }
  if (s->creating) {
    if (!s->closed_while_creating) s->closed_while_creating = GTK_WIDGET(g_object_ref(s->window));
    return;
  }
  if (s->was_fullscreen && s->view) {
    g_signal_handlers_disconnect_by_data(s->view, s);
    CloseWhenSettled(s->window);
  } else {
    gtk_widget_destroy(s->window);
  }
}

}  // namespace

std::shared_ptr<View> View::Create(int width, int height, ViewEvents events) {
  auto state = std::make_shared<State>();
  state->events = std::move(events);
  bool ok = RunOnEngine([state, width, height] {
    if (E().context) SetUpView(state, width, height, nullptr);
  });
  if (!ok || !state->view) return nullptr;
  return Wrap(state);
}

std::shared_ptr<View> View::Wrap(std::shared_ptr<State> state) {
  std::shared_ptr<View> view(new View());
  view->state_ = std::move(state);
  return view;
}

void View::Attach(ViewEvents events) {
  auto s = state_;
  RunOnEngine([s, &events] {
    if (!s->view) return;
    s->events = std::move(events);
    s->held = false;
    // What the view did meanwhile comes first, as the engine raised it.
    std::vector<std::function<void(const ViewEvents&)>> raised;
    raised.swap(s->held_events);
    for (auto& raise : raised) raise(s->events);
    std::vector<WebKitPolicyDecision*> held;
    held.swap(s->held_decisions);
    for (WebKitPolicyDecision* decision : held) {
      if (!OnDecidePolicy(s->view, decision, WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION, s.get()))
        webkit_policy_decision_use(decision);
      g_object_unref(decision);
    }
    if (s->close_requested && s->events.on_close_request) s->events.on_close_request();
  });
}

View::~View() { Close(); }

void* View::web_view() const { return state_ ? state_->view : nullptr; }

void View::LoadUrl(const std::string& url) {
  auto s = state_;
  PostToEngine([s, url] {
    if (s->view) webkit_web_view_load_uri(s->view, url.c_str());
  });
}

void View::LoadHtml(const std::string& html, const std::string& base_url) {
  auto s = state_;
  PostToEngine([s, html, base_url] {
    if (s->view) webkit_web_view_load_html(s->view, html.c_str(), base_url.empty() ? nullptr : base_url.c_str());
  });
}

void View::SetWindowFocused(bool focused) {
  auto s = state_;
  PostToEngine([s, focused] {
    if (!s->window) return;
    GdkWindow* window = gtk_widget_get_window(s->window);
    if (!window) return;
    // The engine's window is never the display's focus (the product's window is): it is told.
    GdkEvent* e = gdk_event_new(GDK_FOCUS_CHANGE);
    e->focus_change.window = GDK_WINDOW(g_object_ref(window));
    e->focus_change.send_event = TRUE;
    e->focus_change.in = focused ? TRUE : FALSE;
    gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(window))));
    gtk_main_do_event(e);
    gdk_event_free(e);
    if (focused && s->view) gtk_widget_grab_focus(GTK_WIDGET(s->view));
  });
}

void View::Resize(int width, int height) {
  auto s = state_;
  RunOnEngine([s, width, height] {
    if (s->window) gtk_window_resize(GTK_WINDOW(s->window), width, height);
  });
}

void View::ExecuteScript(const std::string& code, const std::string& source_url) {
  auto s = state_;
  PostToEngine([s, code, source_url] {
    if (s->view)
      webkit_web_view_evaluate_javascript(s->view, code.c_str(), -1, nullptr,
                                          source_url.empty() ? nullptr : source_url.c_str(), nullptr, nullptr,
                                          nullptr);
  });
}

namespace {

void OnView(const std::shared_ptr<View::State>& s, void (*fn)(WebKitWebView*)) {
  PostToEngine([s, fn] {
    if (s->view) fn(s->view);
  });
}

bool AskView(const std::shared_ptr<View::State>& s, gboolean (*fn)(WebKitWebView*)) {
  bool answer = false;
  RunOnEngine([&] {
    if (s->view) answer = fn(s->view);
  });
  return answer;
}

}  // namespace

void View::Reload() { OnView(state_, webkit_web_view_reload); }
void View::StopLoading() { OnView(state_, webkit_web_view_stop_loading); }
void View::GoBack() { OnView(state_, webkit_web_view_go_back); }
void View::GoForward() { OnView(state_, webkit_web_view_go_forward); }
bool View::CanGoBack() { return AskView(state_, webkit_web_view_can_go_back); }
bool View::CanGoForward() { return AskView(state_, webkit_web_view_can_go_forward); }

namespace {

constexpr char kOfflineScript[] =
    "Object.defineProperty(navigator, 'onLine', {configurable: true, enumerable: true, get: () => false});";

}  // namespace

void View::SetOffline(bool offline) {
  auto s = state_;
  PostToEngine([s, offline] {
    if (!s->view || offline == (s->offline_script != nullptr)) return;
    WebKitUserContentManager* scripts = webkit_web_view_get_user_content_manager(s->view);
    if (offline) {
      s->offline_script = webkit_user_script_new(kOfflineScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(scripts, s->offline_script);
    } else {
      webkit_user_content_manager_remove_script(scripts, s->offline_script);
      webkit_user_script_unref(s->offline_script);
      s->offline_script = nullptr;
    }
    // The document shown now changes at once, and hears of it as a page does.
    const std::string now = offline ? std::string(kOfflineScript) + "dispatchEvent(new Event('offline'));"
                                    : "delete navigator.onLine; dispatchEvent(new Event('online'));";
    webkit_web_view_evaluate_javascript(s->view, now.c_str(), -1, nullptr, "orvik-network", nullptr, nullptr,
                                        nullptr);
  });
}

void View::SetZoom(double factor) {
  auto s = state_;
  PostToEngine([s, factor] {
    if (s->view) webkit_web_view_set_zoom_level(s->view, factor);
  });
}

namespace {

GdkWindow* InputWindow(WebKitWebView* view) { return gtk_widget_get_window(GTK_WIDGET(view)); }

void SendKeyval(WebKitWebView* view, guint keyval) {
  GdkWindow* window = InputWindow(view);
  if (!window) return;
  gtk_widget_grab_focus(GTK_WIDGET(view));
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* e = NewKeyEvent(type, window, keyval, 0, 0);
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
}

}  // namespace

void View::SendPointer(Pointer what, int x, int y, int button) {
  auto s = state_;
  PostToEngine([s, what, x, y, button] {
    if (!s->view) return;
    GdkWindow* window = InputWindow(s->view);
    if (!window) return;
    GdkEventType type = what == Pointer::kMove    ? GDK_MOTION_NOTIFY
                        : what == Pointer::kPress ? GDK_BUTTON_PRESS
                                                  : GDK_BUTTON_RELEASE;
    GdkEvent* e = NewPointerEvent(type, window, x, y, static_cast<guint>(button));
    gtk_main_do_event(e);
    gdk_event_free(e);
  });
}

void View::SendCharacter(uint32_t code_point) {
  auto s = state_;
  PostToEngine([s, code_point] {
    if (s->view) SendKeyval(s->view, gdk_unicode_to_keyval(code_point));
  });
}

void View::SendKey(const std::string& name) {
  auto s = state_;
  PostToEngine([s, name] {
    guint keyval = gdk_keyval_from_name(name.c_str());
    if (s->view && keyval != GDK_KEY_VoidSymbol) SendKeyval(s->view, keyval);
  });
}

void View::PostToPage(const std::string& name, const std::string& bytes) {
  auto s = state_;
  PostToEngine([s, name, bytes] {
    if (s->view) SendToPageAsync(s->view, name, bytes, [](bool, const std::string&) {});
  });
}

void View::CancelDownload(uint32_t id) {
  auto s = state_;
  PostToEngine([s, id] {
    auto it = s->downloads.find(id);
    if (it != s->downloads.end()) webkit_download_cancel(it->second);
  });
}

void View::ExecuteEditingCommand(const std::string& command) {
  auto s = state_;
  PostToEngine([s, command] {
    if (s->view) webkit_web_view_execute_editing_command(s->view, command.c_str());
  });
}

namespace {

struct SnapshotCall {
  std::promise<bool> done;
  std::shared_ptr<Picture> out;  // shared with a caller that may have stopped waiting
};

void OnSnapshot(GObject* object, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<SnapshotCall*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, &error);
  bool ok = false;
  if (surface) {
    cairo_surface_flush(surface);
    if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32 ||
        cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24) {
      int w = cairo_image_surface_get_width(surface);
      int h = cairo_image_surface_get_height(surface);
      int stride = cairo_image_surface_get_stride(surface);
      const unsigned char* bytes = cairo_image_surface_get_data(surface);
      call->out->width = w;
      call->out->height = h;
      const auto* first = reinterpret_cast<const uint32_t*>(bytes);
      if (stride == w * 4) {
        call->out->pixels.assign(first, first + static_cast<size_t>(w) * h);
      } else {
        call->out->pixels.clear();
        call->out->pixels.reserve(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
          const auto* row = reinterpret_cast<const uint32_t*>(bytes + static_cast<size_t>(y) * stride);
          call->out->pixels.insert(call->out->pixels.end(), row, row + w);
        }
      }
      ok = true;
    }
    cairo_surface_destroy(surface);
  }
  if (error) g_error_free(error);
  HandedOver(call->out.get());
  call->done.set_value(ok);
  delete call;
}

struct MessageCall {
  std::function<void(bool, const std::string&)> done;
};

void OnReply(GObject* object, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<MessageCall*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(object), result, &error);
  if (reply) {
    call->done(true, VariantBytes(webkit_user_message_get_parameters(reply)));
    g_object_unref(reply);
  } else {
    call->done(false, "");
  }
  if (error) g_error_free(error);
  delete call;
}

struct ScriptCall {
  std::promise<bool> done;
  std::shared_ptr<std::string> out;  // shared with a caller that may have stopped waiting
};

void OnScript(GObject* object, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<ScriptCall*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
  bool ok = false;
  if (value) {
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    if (call->out) *call->out = text ? text : "";
    g_free(text);
    g_object_unref(value);
    ok = true;
  } else if (call->out && error) {
    *call->out = error->message;
  }
  if (error) g_error_free(error);
  HandedOver(call->out.get());
  call->done.set_value(ok);
  delete call;
}

}  // namespace

bool View::Snapshot(Picture* out, int timeout_ms) {
  auto picture = std::make_shared<Picture>();
  auto* call = new SnapshotCall{{}, picture};
  std::future<bool> future = call->done.get_future();
  auto s = state_;
  if (!PostToEngine([s, call] {
        if (!s->view) {
          call->done.set_value(false);
          delete call;
          return;
        }
        webkit_web_view_get_snapshot(s->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                     OnSnapshot, call);
      })) {
    delete call;
    return false;
  }
  if (!WaitFor(future, timeout_ms) || !future.get()) return false;
  TakenOver(picture.get());
  *out = std::move(*picture);
  return true;
}

void SendToPageAsync(void* web_view, const std::string& name, const std::string& bytes,
                     std::function<void(bool ok, const std::string& reply)> done) {
  if (!web_view) {
    done(false, "");
    return;
  }
  WebKitUserMessage* message = webkit_user_message_new(name.c_str(), BytesVariant(bytes));
  webkit_web_view_send_message_to_page(WEBKIT_WEB_VIEW(web_view), message, nullptr, OnReply,
                                       new MessageCall{std::move(done)});
}

bool View::SendToPage(const std::string& name, const std::string& bytes, std::string* reply, int timeout_ms) {
  auto promise = std::make_shared<std::promise<bool>>();
  std::future<bool> future = promise->get_future();
  auto text = std::make_shared<std::string>();
  auto s = state_;
  if (!PostToEngine([s, name, bytes, promise, text] {
        SendToPageAsync(s->view, name, bytes, [promise, text](bool ok, const std::string& r) {
          *text = r;
          HandedOver(text.get());
          promise->set_value(ok);
        });
      }))
    return false;
  if (!WaitFor(future, timeout_ms) || !future.get()) return false;
  TakenOver(text.get());
  if (reply) *reply = *text;
  return true;
}

bool View::RunJavaScript(const std::string& code, std::string* result, int timeout_ms) {
  auto text = std::make_shared<std::string>();
  auto* call = new ScriptCall{{}, text};
  std::future<bool> future = call->done.get_future();
  auto s = state_;
  if (!PostToEngine([s, code, call] {
        if (!s->view) {
          call->done.set_value(false);
          delete call;
          return;
        }
        webkit_web_view_evaluate_javascript(s->view, code.c_str(), -1, nullptr, nullptr, nullptr, OnScript, call);
      })) {
    delete call;
    return false;
  }
  if (!WaitFor(future, timeout_ms)) return false;
  bool ok = future.get();
  TakenOver(text.get());
  if (result) *result = *text;
  return ok;
}

pid_t View::WebProcessId() {
  std::string reply;
  if (!SendToPage("pid", "", &reply) || reply.empty()) return 0;
  return static_cast<pid_t>(std::strtol(reply.c_str(), nullptr, 10));
}

uint64_t View::PageId() {
  uint64_t id = 0;
  auto s = state_;
  RunOnEngine([s, &id] {
    if (s->view) id = webkit_web_view_get_page_id(s->view);
  });
  return id;
}

void View::Close() {
  auto s = state_;
  if (!s) return;
  RunOnEngine([s] {
    if (s->window) {
      // The page's window name goes first: the web process drops the page some time after the
      // view has gone, and until then a window.open of that name would find it again.
      webkit_web_view_evaluate_javascript(s->view, "window.name = ''", -1, "orvik-closing", nullptr, nullptr,
                                          nullptr, nullptr);
      E().views.erase(s.get());
      CloseView(s.get());
    }
    s->window = nullptr;
    s->view = nullptr;
    s->events = ViewEvents();
    s->held_events.clear();
    CancelDownloads(s.get());
  });
}

}  // namespace cef_page::webkit
