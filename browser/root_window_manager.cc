#include "browser/root_window_manager.h"

#include <vector>

#include "browser/client_handler_std.h"
#include "browser/main_context.h"
#include "browser/main_message_loop.h"
#include "include/base/cef_logging.h"
#include "include/cef_life_span_handler.h"
#include "include/cef_load_handler.h"
#include "include/wrapper/cef_closure_task.h"

namespace client {

namespace {

// A root window that is its browser's event sink; its client is the standard client handler.
class BrowserRootWindow : public RootWindow, public BrowserEventSink {
 public:
  BrowserRootWindow(RootWindowManager* manager, orvik::WindowKind kind, bool always_on_top, bool with_controls,
                    const std::string& start_url)
      : manager_(manager), kind_(kind), always_on_top_(always_on_top) {
    client_ = new StandardClientHandler(this, with_controls, start_url);
  }

  bool CreateBrowser(const std::string& url, const CefBrowserSettings& settings) {
    CefWindowInfo window_info;
    window_info.window_name = "orvik";
    auto extra_info = CefDictionaryValue::Create();
    if (MainContext* context = MainContext::Get()) {
      extra_info->SetDictionary("appCapabilities", context->GetAppCapabilities().ToDictionary());
      extra_info->SetDictionary("virtualCamera", context->GetVirtualCameraState().ToDictionary());
    }
    return CefBrowserHost::CreateBrowser(window_info, client_.get(), url, settings, extra_info, nullptr);
  }

  CefRefPtr<StandardClientHandler> client() const { return client_; }

  CefRefPtr<CefBrowser> GetBrowser() const override { return browser_; }
  void CloseWindow(bool force) override {
    if (browser_) browser_->GetHost()->CloseBrowser(force);
  }
  void ResizeTo(int /*width*/, int /*height*/) override {}
  void SetMinimumSize(int /*width*/, int /*height*/) override {}
  orvik::WindowKind GetWindowKind() const override { return kind_; }
  bool IsAlwaysOnTop() const override { return always_on_top_; }

  // BrowserEventSink
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override {
    browser_ = browser;
    manager_->OnBrowserCreated(this, browser);
  }
  void OnBrowserClosing(CefRefPtr<CefBrowser> /*browser*/) override {}
  void OnBrowserClosed(CefRefPtr<CefBrowser> /*browser*/) override {
    CefRefPtr<RootWindow> self(this);
    browser_ = nullptr;
    if (client_) client_->DetachDelegate();
    client_ = nullptr;
    manager_->OnRootWindowDestroyed(this);
  }
  void OnAddressChange(const std::string& /*url*/) override {}
  void OnTitleChange(const std::string& /*title*/) override {}
  void OnFullscreenChange(bool /*fullscreen*/) override {}
  bool OnAutoResize(const CefSize& /*new_size*/) override { return false; }
  void OnLoadingStateChange(bool /*is_loading*/, bool /*can_go_back*/, bool /*can_go_forward*/) override {}
  void OnDraggableRegionsChanged(const std::vector<CefDraggableRegion>& /*regions*/) override {}

 private:
  RootWindowManager* const manager_;
  const orvik::WindowKind kind_;
  const bool always_on_top_;
  CefRefPtr<StandardClientHandler> client_;
  CefRefPtr<CefBrowser> browser_;
  IMPLEMENT_REFCOUNTING_EX(BrowserRootWindow, BrowserRootWindow);

 public:
  // Root windows die on the main thread.
  static void Destruct(const BrowserRootWindow* window) {
    DestroyOnMainThread(const_cast<BrowserRootWindow*>(window));
  }
};

}  // namespace

RootWindowManager::RootWindowManager(bool terminate_when_all_windows_closed)
    : terminate_when_all_windows_closed_(terminate_when_all_windows_closed) {}

RootWindowManager::~RootWindowManager() = default;

CefRefPtr<RootWindow> RootWindowManager::CreateRootWindow(std::unique_ptr<WindowLaunchConfig> config) {
  CefBrowserSettings settings;
  if (MainContext* context = MainContext::Get()) context->FillBrowserSettings(settings);
  // A window for an address that is no internal page shows the web application: the main window.
  orvik::WindowKind kind = orvik::GetInternalPageKind(config->url);
  if (kind == orvik::WindowKindExternal) kind = orvik::WindowKindMain;
  CefRefPtr<BrowserRootWindow> window =
      new BrowserRootWindow(this, kind, config->always_on_top, config->with_controls, config->url);
  {
    std::lock_guard<std::mutex> lock(lock_);
    root_windows_.insert(window.get());
  }
  if (!window->CreateBrowser(config->url, settings)) {
    LOG(ERROR) << "Unable to create a browser for " << config->url;
    std::lock_guard<std::mutex> lock(lock_);
    root_windows_.erase(window.get());
    return nullptr;
  }
  return window.get();
}

CefRefPtr<RootWindow> RootWindowManager::CreatePopupRootWindow(orvik::WindowKind kind, bool with_controls, bool owned,
                                                              const CefPopupFeatures& /*popup_features*/,
                                                              CefWindowInfo& /*window_info*/,
                                                              CefRefPtr<CefClient>& client,
                                                              CefBrowserSettings& settings,
                                                              CefRefPtr<CefDictionaryValue>& extra_info) {
  MainContext* context = MainContext::Get();
  if (context) context->FillBrowserSettings(settings);
  if (!extra_info) extra_info = CefDictionaryValue::Create();
  if (context) {
    extra_info->SetDictionary("appCapabilities", context->GetAppCapabilities().ToDictionary());
    extra_info->SetDictionary("virtualCamera", context->GetVirtualCameraState().ToDictionary());
    extra_info->SetDictionary("appWindows", MainAppWindowState{context->GetMainWindowFloating()}.ToDictionary());
    if (context->UseDefaultPopup()) {
      client = new StandardClientHandler(nullptr, with_controls, std::string());
      return nullptr;
    }
  }
  // This build has no native popup parent; the owned flag only matters to native windows.
  (void)owned;
  CefRefPtr<BrowserRootWindow> window = new BrowserRootWindow(this, kind, false, with_controls, std::string());
  {
    std::lock_guard<std::mutex> lock(lock_);
    root_windows_.insert(window.get());
  }
  client = window->client().get();
  return window.get();
}

CefRefPtr<RootWindow> RootWindowManager::FindMainWindow() const {
  std::lock_guard<std::mutex> lock(lock_);
  for (const auto& window : root_windows_) {
    CefRefPtr<CefBrowser> browser = window->GetBrowser();
    if (browser && !browser->IsPopup()) return window;
  }
  return nullptr;
}

CefRefPtr<RootWindow> RootWindowManager::FindWindowByKind(orvik::WindowKind kind) const {
  std::lock_guard<std::mutex> lock(lock_);
  for (const auto& window : root_windows_)
    if (window->GetWindowKind() == kind) return window;
  return nullptr;
}

CefRefPtr<RootWindow> RootWindowManager::FindWindowByBrowserId(int browser_id) const {
  std::lock_guard<std::mutex> lock(lock_);
  for (const auto& window : root_windows_) {
    CefRefPtr<CefBrowser> browser = window->GetBrowser();
    if (browser && browser->GetIdentifier() == browser_id) return window;
  }
  return nullptr;
}

CefRefPtr<CefBrowser> RootWindowManager::GetMainBrowser() const {
  std::lock_guard<std::mutex> lock(lock_);
  return main_browser_;
}

CefRefPtr<CefBrowser> RootWindowManager::GetActiveBrowser() const {
  std::lock_guard<std::mutex> lock(lock_);
  if (active_root_window_) {
    if (CefRefPtr<CefBrowser> browser = active_root_window_->GetBrowser()) return browser;
  }
  return main_browser_;
}

size_t RootWindowManager::WindowCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return root_windows_.size();
}

void RootWindowManager::OnBrowserCreated(RootWindow* window, CefRefPtr<CefBrowser> browser) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!main_browser_ && !browser->IsPopup()) main_browser_ = browser;
    active_root_window_ = window;
  }
  if (MainContext* context = MainContext::Get()) context->UpdateVirtualCameraStatus();
}

void RootWindowManager::OnRootWindowActivated(RootWindow* window) {
  std::lock_guard<std::mutex> lock(lock_);
  active_root_window_ = window;
}

void RootWindowManager::OnRootWindowDestroyed(RootWindow* window) {
  CefRefPtr<RootWindow> keep(window);
  std::vector<CefRefPtr<RootWindow>> others;
  bool quit = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    root_windows_.erase(keep);
    if (active_root_window_ == keep) active_root_window_ = nullptr;
    if (main_browser_ && (!keep->GetBrowser() || keep->GetBrowser()->IsSame(main_browser_))) {
      bool main_left = false;
      for (const auto& w : root_windows_) {
        CefRefPtr<CefBrowser> b = w->GetBrowser();
        if (b && b->IsSame(main_browser_)) main_left = true;
      }
      if (!main_left) main_browser_ = nullptr;
    }
    bool has_main_window = false;
    for (const auto& w : root_windows_) {
      CefRefPtr<CefBrowser> b = w->GetBrowser();
      if (b && !b->IsPopup()) has_main_window = true;
    }
    if (!has_main_window) others.assign(root_windows_.begin(), root_windows_.end());
    quit = terminate_when_all_windows_closed_ && root_windows_.empty();
  }
  for (auto& other : others) other->CloseWindow(false);
  if (quit) {
    CefPostTask(TID_UI, base::BindOnce([] {
                  if (MainMessageLoop* loop = MainMessageLoop::Get()) loop->Quit();
                }));
  }
}

}  // namespace client
