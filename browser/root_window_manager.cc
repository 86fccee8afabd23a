/*
 * Keeps the set of open root windows and answers questions from it, such as which one is the main
 * window. Windows report back through the owner callbacks: activation and browser creation refresh
 * two remembered browsers, and destruction removes the window, may close the rest and may end the
 * main loop. The set belongs to the main thread, so adding, closing and theming re-post themselves
 * there. The two remembered browsers have a mutex each, so that other threads can read them.
 * Request contexts, the image cache and the temporary window are made on first need.
 */
#include "browser/root_window_manager.h"

#include <ctime>
#include <vector>

#include "browser/bridge_origin.h"
#include "browser/bridge_records.h"
#include "browser/client_handler_std.h"
#include "browser/image_cache.h"
#include "browser/main_context.h"
#include "browser/main_message_loop.h"
#include "browser/temp_window_win.h"
#include "include/cef_command_line.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"

namespace client {

namespace {

// Without a loop the answer is true, so callers do their work in place instead of handing it to
// PostToMain, which drops a task when there is no loop.
bool OnMainThread() {
  MainMessageLoop* loop = MainMessageLoop::Get();
  return !loop || loop->RunsTasksOnCurrentThread();
}

void PostToMain(base::OnceClosure task) {
  if (MainMessageLoop* loop = MainMessageLoop::Get()) loop->PostCallback(std::move(task));
}

}  // namespace

// The switches are read once here. Without a global command line both flags stay false, and all
// windows share one request context.
RootWindowManager::RootWindowManager(bool terminate_when_all_windows_closed)
    : terminate_when_all_windows_closed_(terminate_when_all_windows_closed) {
  if (CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine()) {
    request_context_per_browser_ = command_line->HasSwitch("request-context-per-browser");
    request_context_shared_cache_ = command_line->HasSwitch("request-context-shared-cache");
  }
}

// Releases references and does not close any window. The remembered browsers are cleared under
// their locks, as in every other place that writes them.
RootWindowManager::~RootWindowManager() {
  image_cache_ = nullptr;
  shared_request_context_ = nullptr;
  temp_window_.reset();
  {
    std::lock_guard<std::mutex> lock(main_browser_lock_);
    main_browser_ = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(active_browser_lock_);
    active_browser_ = nullptr;
  }
  active_root_window_ = nullptr;
  root_windows_.clear();
}

CefRefPtr<RootWindow> RootWindowManager::CreateRootWindow(std::unique_ptr<WindowLaunchConfig> config,
                                                          CefRefPtr<CefDictionaryValue> extra_info) {
  CefBrowserSettings settings;
  MainContext* context = MainContext::Get();
  if (context) context->FillBrowserSettings(settings);
  CefRefPtr<RootWindow> window = RootWindow::CreateInstance(context && context->UseViews());
  // Read before the move in the next call leaves config null.
  const bool information = config && config->information_window;
  window->Create(this, std::move(config), settings, extra_info);
  AddRootWindow(window);
  // Has to come after AddRootWindow, because marking ignores a window that is not in the set.
  if (information) MarkInformationWindow(window);
  return window;
}

void RootWindowManager::MarkInformationWindow(CefRefPtr<RootWindow> root_window) {
  if (!OnMainThread()) {
    // The bound reference keeps the window alive until the task runs. The manager is bound
    // unretained, so it has to outlive the task.
    PostToMain(base::BindOnce(&RootWindowManager::MarkInformationWindow, base::Unretained(this), root_window));
    return;
  }
  // The raw pointer is compared and not dereferenced. OnWindowDestroyed erases it together with
  // the set's reference, so a later window at the same address does not inherit the mark.
  if (root_windows_.count(root_window)) information_windows_.insert(root_window.get());
}

CefRefPtr<RootWindow> RootWindowManager::CreatePopupRootWindow(orvik::WindowKind kind, bool handler_flag, bool owned,
                                                               const CefPopupFeatures& popup_features,
                                                               CefWindowInfo& window_info,
                                                               CefRefPtr<CefClient>& client,
                                                               CefBrowserSettings& settings,
                                                               CefRefPtr<CefDictionaryValue>& extra_info) {
  CEF_REQUIRE_UI_THREAD();
  MainContext* context = MainContext::Get();
  if (context) context->FillBrowserSettings(settings);
  // The caller may pass no dictionary; the entries below need one, and the new one goes back
  // through the reference parameter.
  if (!extra_info) extra_info = CefDictionaryValue::Create();
  if (context) {
    extra_info->SetDictionary("appCapabilities", context->GetAppCapabilities().ToDictionary());
    MainAppWindowState windows;
    windows.isFloating = context->GetMainWindowFloating();
    extra_info->SetDictionary("appWindows", windows.ToDictionary());
    extra_info->SetDictionary("virtualCamera", context->GetVirtualCameraState().ToDictionary());
    AddBridgeOrigin(extra_info, context->GetMainUrl());
  }
  // In this mode no root window is made or registered, so the popup does not show up in the
  // searches or counts below. The handler gets a null window for the same reason.
  if (context && context->UseDefaultPopup()) {
    client = new StandardClientHandler(nullptr, handler_flag, std::string());
    return nullptr;
  }
  // Made before the first popup window and kept until the manager is destroyed.
  if (!temp_window_) temp_window_ = std::make_unique<TempWindowWin>();
  CefRefPtr<RootWindow> window = RootWindow::CreateInstance(context && context->UseViews());
  window->CreateAsPopupOfKind(this, kind, handler_flag, owned, popup_features, window_info, client, settings,
                              extra_info);
  AddRootWindow(window);
  return window;
}

void RootWindowManager::AddRootWindow(CefRefPtr<RootWindow> root_window) {
  if (!OnMainThread()) {
    PostToMain(base::BindOnce(&RootWindowManager::AddRootWindow, base::Unretained(this), root_window));
    return;
  }
  root_windows_.insert(root_window);
}

// The set is ordered by pointer, so "first" does not mean oldest. A window whose browser is not
// yet created or already closed is skipped, so the result can be null while windows are open.
CefRefPtr<RootWindow> RootWindowManager::FindMainWindow() const {
  for (const auto& window : root_windows_) {
    if (information_windows_.count(window.get())) continue;
    CefRefPtr<CefBrowser> browser = window->GetBrowser();
    if (browser && !browser->IsPopup()) return window;
  }
  return nullptr;
}

CefRefPtr<CefBrowser> RootWindowManager::GetMainWindowBrowser() const {
  CefRefPtr<RootWindow> window = FindMainWindow();
  return window ? window->GetBrowser() : nullptr;
}

// Unlike FindMainWindow this does not look at the browser, so it also finds a window that is still
// waiting for one.
CefRefPtr<RootWindow> RootWindowManager::FindWindowByKind(orvik::WindowKind kind) const {
  for (const auto& window : root_windows_) {
    // An information window has the main window's kind without being it.
    if (kind == orvik::WindowKindMain && information_windows_.count(window.get())) continue;
    if (window->GetKind() == kind) return window;
  }
  return nullptr;
}

CefRefPtr<RootWindow> RootWindowManager::FindWindowByBrowserId(int browser_id) const {
  for (const auto& window : root_windows_) {
    CefRefPtr<CefBrowser> browser = window->GetBrowser();
    if (browser && browser->GetIdentifier() == browser_id) return window;
  }
  return nullptr;
}

// Counts direct popups only: if browser 5 opened 7 and 8, and 7 opened 9, the count for 5 is 2.
// Browsers that are not popups leave host null and are passed over.
size_t RootWindowManager::CountPopupsOf(int opener_id) const {
  size_t count = 0;
  for (const auto& window : root_windows_) {
    CefRefPtr<CefBrowser> browser = window->GetBrowser();
    CefRefPtr<CefBrowserHost> host = browser && browser->IsPopup() ? browser->GetHost() : nullptr;
    if (host && host->GetOpenerIdentifier() == opener_id) ++count;
  }
  return count;
}

// The reference is copied under the lock, so the browser object stays valid for the caller even if
// the member is cleared right after.
CefRefPtr<CefBrowser> RootWindowManager::GetMainBrowser() const {
  std::lock_guard<std::mutex> lock(main_browser_lock_);
  return main_browser_;
}

CefRefPtr<CefBrowser> RootWindowManager::GetActiveBrowser() const {
  std::lock_guard<std::mutex> lock(active_browser_lock_);
  return active_browser_;
}

void RootWindowManager::CloseAllWindows(bool force) {
  if (!OnMainThread()) {
    PostToMain(base::BindOnce(&RootWindowManager::CloseAllWindows, base::Unretained(this), force));
    return;
  }
  // Closing may remove windows from the set.
  std::vector<CefRefPtr<RootWindow>> windows(root_windows_.begin(), root_windows_.end());
  // Without force this is a request, and a window stays in the set until OnWindowDestroyed removes
  // it.
  for (auto& window : windows) window->CloseWindow(force);
}

void RootWindowManager::SetThemeForAllWindows(int theme) {
  if (!OnMainThread()) {
    PostToMain(base::BindOnce(&RootWindowManager::SetThemeForAllWindows, base::Unretained(this), theme));
    return;
  }
  std::vector<CefRefPtr<RootWindow>> windows(root_windows_.begin(), root_windows_.end());
  for (auto& window : windows) window->SetTheme(theme);
}

std::vector<CefRefPtr<RootWindow>> RootWindowManager::GetRootWindows() const {
  CEF_REQUIRE_UI_THREAD();
  return {root_windows_.begin(), root_windows_.end()};
}

// Either each call makes a new context, or all windows get one that is created on first use and
// shares its storage with CEF's global context.
CefRefPtr<CefRequestContext> RootWindowManager::GetRequestContextFor(RootWindow* /*root_window*/) {
  CEF_REQUIRE_UI_THREAD();
  if (request_context_per_browser_) {
    CefRequestContextSettings settings;
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
    if (command_line && command_line->HasSwitch("cache-path")) {
      std::string path = command_line->GetSwitchValue("cache-path").ToString();
      // With cache-path C:\cache and a clock of 1700000000 the folder is C:\cache\1700000000; with
      // the shared-cache switch it stays C:\cache. Without cache-path the setting remains empty,
      // and CEF keeps the data in memory.
      if (!request_context_shared_cache_) path += "\\" + std::to_string(static_cast<long long>(std::time(nullptr)));
      settings.cache_path = path;
    }
    return CefRequestContext::CreateContext(settings, new RequestContextHandler);
  }
  if (!shared_request_context_)
    shared_request_context_ =
        CefRequestContext::CreateContext(CefRequestContext::GetGlobalContext(), new RequestContextHandler);
  return shared_request_context_;
}

CefRefPtr<ImageCache> RootWindowManager::GetImageCache() {
  CEF_REQUIRE_UI_THREAD();
  if (!image_cache_) image_cache_ = new ImageCache;
  return image_cache_;
}

void RootWindowManager::OnExitRequested(RootWindow* /*root_window*/) { CloseAllWindows(false); }

void RootWindowManager::OnWindowDestroyed(RootWindow* root_window) {
  CEF_REQUIRE_UI_THREAD();
  // Holds the window through this method, since erasing it from the set may drop the last other
  // reference.
  CefRefPtr<RootWindow> keep(root_window);
  root_windows_.erase(keep);
  information_windows_.erase(root_window);
  if (active_root_window_ == keep) {
    active_root_window_ = nullptr;
    std::lock_guard<std::mutex> lock(active_browser_lock_);
    active_browser_ = nullptr;
  }
  // Closing the main window closes the others.
  if (!FindMainWindow()) CloseAllWindows(false);
  // With a main window and two popups, the main window's end asks both popups to close. The first
  // popup's end finds no main window and asks the remaining one again; the last one's end leaves
  // the set empty and gets here.
  if (terminate_when_all_windows_closed_ && root_windows_.empty()) {
    CefRefPtr<ImageCache> cache = std::move(image_cache_);
    // Quitting is posted, not called, so that the current window's destruction can finish first.
    // The cache travels with the task to be released on the UI thread before the loop ends.
    CefPostTask(TID_UI, base::BindOnce(
                            [](CefRefPtr<ImageCache> cache) {
                              cache = nullptr;
                              if (MainMessageLoop* loop = MainMessageLoop::Get()) loop->Quit();
                            },
                            cache));
  }
}

void RootWindowManager::OnWindowActivated(RootWindow* root_window) {
  CEF_REQUIRE_UI_THREAD();
  // Activating the same window again does not refresh the browser. One that is created after the
  // activation is picked up in OnWindowBrowserCreated.
  if (active_root_window_.get() == root_window) return;
  active_root_window_ = root_window;
  std::lock_guard<std::mutex> lock(active_browser_lock_);
  active_browser_ = root_window ? root_window->GetBrowser() : nullptr;
}

void RootWindowManager::OnWindowBrowserCreated(RootWindow* root_window, CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (active_root_window_.get() == root_window) {
    std::lock_guard<std::mutex> lock(active_browser_lock_);
    active_browser_ = browser;
  }
  CefRefPtr<CefBrowser> main = GetMainWindowBrowser();
  // IsSame compares the browsers themselves, as two references to one browser need not be the same
  // pointer. Popups and information windows fail this test and leave main_browser_ alone.
  if (main && browser && main->IsSame(browser)) {
    std::lock_guard<std::mutex> lock(main_browser_lock_);
    main_browser_ = browser;
  }
  if (MainContext* context = MainContext::Get()) context->UpdateVirtualCameraStatus();
}

// Touches nothing but main_browser_, under its lock. The window stays in the set, and
// active_browser_ is left for OnWindowDestroyed or the next activation.
void RootWindowManager::OnWindowBrowserClosed(RootWindow* /*root_window*/, CefRefPtr<CefBrowser> browser) {
  std::lock_guard<std::mutex> lock(main_browser_lock_);
  if (main_browser_ && browser && main_browser_->IsSame(browser)) main_browser_ = nullptr;
}

}  // namespace client
