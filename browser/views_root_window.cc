/*
 * Connects one browser, its client handler and its Views window to an owner. A normal launch runs
 * from Create through ContinueOnMain on the main thread to LoadImages and CreateTopLevelWindow on
 * the UI thread; a popup instead hands its handler back and gets its window through
 * GetOwnerForPopup. Browser events and window commands reach the window through OnUi, which
 * switches threads when needed. At the end the browser and the window are torn down separately,
 * and MarkDestroyed waits for both before telling the owner. Posted tasks hold a reference to this
 * object so that it survives until they run.
 */
#include "browser/views_root_window.h"

#include "browser/bridge_origin.h"
#include "browser/main_context.h"
#include "browser/main_message_loop.h"
#include "browser/util.h"
#include "browser/views_colors.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"

namespace client {

namespace {

// Without a main loop the current thread counts as the main one, in line with PostToMain, which
// then runs the task on the spot.
bool OnMain() {
  MainMessageLoop* loop = MainMessageLoop::Get();
  return !loop || loop->RunsTasksOnCurrentThread();
}

void PostToMain(base::OnceClosure task) {
  if (MainMessageLoop* loop = MainMessageLoop::Get())
    loop->PostCallback(std::move(task));
  else
    std::move(task).Run();
}

}  // namespace

ViewsRootWindow::~ViewsRootWindow() {
  // A handler that outlives this window must not report to it.
  if (client_handler_) client_handler_->DetachDelegate();
  image_cache_ = nullptr;
  window_ = nullptr;
  browser_ = nullptr;
  client_handler_ = nullptr;
  config_.reset();
}

// Needs config_ to be set. A previous handler is detached first, so that events of an old browser
// no longer arrive here.
void ViewsRootWindow::CreateClientHandler(const std::string& url) {
  if (client_handler_) client_handler_->DetachDelegate();
  client_handler_ = new StandardClientHandler(this, config_->handler_flag, url);
  client_handler_->set_download_favicon(true);
}

void ViewsRootWindow::Create(RootWindowOwner* owner, std::unique_ptr<WindowLaunchConfig> config,
                             const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info) {
  owner_ = owner;
  config_ = std::move(config);
  // The alternative bounds count only with a positive width and height; otherwise the normal ones
  // apply. When they are used, the first automatic resize also positions the window relative to
  // them.
  if (config_->use_alt_bounds && config_->alt_bounds.width > 0 && config_->alt_bounds.height > 0) {
    initial_bounds_ = config_->alt_bounds;
    position_on_resize_ = true;
  } else {
    initial_bounds_ = config_->bounds;
  }
  kind_ = orvik::GetInternalPageKind(config_->url);
  // The handler has to exist before the window is made, because CreateTopLevelWindow passes it on.
  CreateClientHandler(config_->url);

  if (OnMain()) {
    ContinueOnMain(settings, extra_info);
  } else {
    CefRefPtr<ViewsRootWindow> self(this);
    // The settings and the dictionary reference are captured by value, since the task may run
    // after Create has returned.
    PostToMain(base::OnceClosure([self, settings, extra_info] { self->ContinueOnMain(settings, extra_info); }));
  }
}

void ViewsRootWindow::ContinueOnMain(CefBrowserSettings settings, CefRefPtr<CefDictionaryValue> extra_info) {
  // The owner is asked here, on the main thread, before the work moves to the UI thread.
  CefRefPtr<CefRequestContext> request_context = owner_ ? owner_->GetRequestContextFor(this) : nullptr;
  LoadImages(settings, extra_info, request_context);
}

// Posts itself to the UI thread with the same arguments when called elsewhere, so the rest runs
// there.
void ViewsRootWindow::LoadImages(CefBrowserSettings settings, CefRefPtr<CefDictionaryValue> extra_info,
                                 CefRefPtr<CefRequestContext> request_context) {
  CefRefPtr<ViewsRootWindow> self(this);
  if (!CefCurrentlyOn(TID_UI)) {
    CefPostTask(TID_UI, base::OnceClosure([self, settings, extra_info, request_context] {
                  self->LoadImages(settings, extra_info, request_context);
                }));
    return;
  }
  image_cache_ = owner_ ? owner_->GetImageCache() : nullptr;
  // Without a cache there is nothing to wait for, and the window is created straight away.
  if (!image_cache_) {
    CreateTopLevelWindow(settings, extra_info, request_context);
    return;
  }
  std::vector<ImageCache::ImageInfo> images = {ImageCache::ImageInfo::Create2x("menu_icon"),
                                               ImageCache::ImageInfo::Create2x("window_icon")};
  // The window waits for the images to load. The set passed to the callback is not needed, because
  // icons are fetched from the cache by name later.
  image_cache_->LoadImages(images, base::OnceCallback<void(const ImageCache::ImageSet&)>(
                                       [self, settings, extra_info, request_context](const ImageCache::ImageSet&) {
                                         self->CreateTopLevelWindow(settings, extra_info, request_context);
                                       }));
}

void ViewsRootWindow::CreateTopLevelWindow(CefBrowserSettings settings, CefRefPtr<CefDictionaryValue> extra_info,
                                           CefRefPtr<CefRequestContext> request_context) {
  std::function<bool()> can_close = std::move(config_->can_close);
  // A moved-from function has an unspecified state, so it is emptied explicitly; the close test
  // now belongs to the window.
  config_->can_close = nullptr;
  // The main address is added to this dictionary below, so one must exist even when the caller
  // gave none.
  if (!extra_info) extra_info = CefDictionaryValue::Create();
  if (MainContext* context = MainContext::Get()) AddBridgeOrigin(extra_info, context->GetMainUrl());
  // The framework keeps the window; this root window takes its reference in OnTopLevelWindowCreated.
  ViewsTopLevelWindow::Create(this, client_handler_.get(), CefString(config_->url), settings, extra_info,
                              request_context, std::move(can_close));
}

// The kind comes from the caller, because the popup path has no address from which to derive it.
void ViewsRootWindow::CreateAsPopupOfKind(RootWindowOwner* owner, orvik::WindowKind kind, bool handler_flag,
                                          bool /*owned*/, const CefPopupFeatures& popup_features,
                                          CefWindowInfo& window_info, CefRefPtr<CefClient>& client,
                                          CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue>& extra_info) {
  kind_ = kind;
  CreateAsPopup(owner, handler_flag, popup_features, window_info, client, settings, extra_info);
}

// Creates no window itself: it prepares the configuration, bounds and handler, and returns the
// handler through client so that the popup's browser uses it. The configuration holds defaults
// apart from the handler flag.
void ViewsRootWindow::CreateAsPopup(RootWindowOwner* owner, bool handler_flag, const CefPopupFeatures& features,
                                    CefWindowInfo& /*window_info*/, CefRefPtr<CefClient>& client,
                                    CefBrowserSettings& /*settings*/, CefRefPtr<CefDictionaryValue>& /*extra_info*/) {
  owner_ = owner;
  config_ = std::make_unique<WindowLaunchConfig>();
  config_->handler_flag = handler_flag;
  // A position or size the page did not request keeps its initial value.
  if (features.xSet) initial_bounds_.x = features.x;
  if (features.ySet) initial_bounds_.y = features.y;
  if (features.widthSet) initial_bounds_.width = features.width;
  if (features.heightSet) initial_bounds_.height = features.height;
  CreateClientHandler(std::string());
  client = client_handler_.get();
}

// Runs the task at once on the UI thread and posts it otherwise. A task that finds no window,
// before creation or after destruction, is silently dropped. Callers must capture by value, since
// their arguments may be gone when it runs.
void ViewsRootWindow::OnUi(std::function<void(ViewsTopLevelWindow*)> task) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<ViewsRootWindow> self(this);
    CefPostTask(TID_UI, base::OnceClosure([self, task] { self->OnUi(task); }));
    return;
  }
  if (window_) task(window_.get());
}

// The window is shown in any case; 1 then minimizes it, 2 maximizes it, and other modes leave it
// as shown.
void ViewsRootWindow::ShowInMode(int mode) {
  OnUi([mode](ViewsTopLevelWindow* w) {
    w->ShowWindow();
    if (mode == 1) w->MinimizeWindow();
    if (mode == 2) w->MaximizeWindow();
  });
}

void ViewsRootWindow::SetTitleText(const std::string& title) {
  OnUi([title](ViewsTopLevelWindow* w) { w->UpdateTitle(title); });
}

void ViewsRootWindow::SetTitlebarFlag(int /*flag*/) { throw orvik::NotImplementedException(); }

void ViewsRootWindow::HideWindow() {
  OnUi([](ViewsTopLevelWindow* w) { w->HideWindow(); });
}

void ViewsRootWindow::Undo() {
  // The handler is dropped in OnBrowserClosed, so the command has no effect after that.
  if (client_handler_) client_handler_->Undo(browser_);
}

void ViewsRootWindow::Redo() {
  if (client_handler_) client_handler_->Redo(browser_);
}

orvik::WindowKind ViewsRootWindow::GetKind() const { return kind_; }

void ViewsRootWindow::SetWindowBounds(int x, int y, int width, int height) {
  OnUi([=](ViewsTopLevelWindow* w) { w->SetWindowBounds(CefRect(x, y, width, height)); });
}

void ViewsRootWindow::ResizeTo(int width, int height) {
  OnUi([=](ViewsTopLevelWindow* w) { w->ResizeTo(width, height); });
}

void ViewsRootWindow::AdjustHeight(int /*delta*/) { throw orvik::NotImplementedException(); }

void ViewsRootWindow::SetMinimumSize(int width, int height) {
  OnUi([=](ViewsTopLevelWindow* w) { w->SetMinimumSize(width, height); });
}

void ViewsRootWindow::CloseWindow(bool force) {
  OnUi([force](ViewsTopLevelWindow* w) { w->CloseWindow(force); });
}

void ViewsRootWindow::ReservedNotify() {}

double ViewsRootWindow::ReservedFactor() { return 0.0; }

CefRefPtr<CefBrowser> ViewsRootWindow::GetBrowser() const { return browser_; }

// The handle is null until the browser has been created and again once it has closed.
HWND ViewsRootWindow::GetWindowHandle() const { return browser_ ? browser_->GetHost()->GetWindowHandle() : nullptr; }

void ViewsRootWindow::SetTheme(int /*theme*/) {}

// Valid only after Create or CreateAsPopup, as the configuration is dereferenced without a test.
const WindowLaunchConfig& ViewsRootWindow::GetLaunchConfig() const { return *config_; }

void ViewsRootWindow::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  browser_ = browser;
  if (owner_) owner_->OnWindowBrowserCreated(this, browser);
}

// browser_ stays set during this notification; OnBrowserClosed clears it later.
void ViewsRootWindow::OnBrowserClosing(CefRefPtr<CefBrowser> browser) {
  if (owner_) owner_->OnWindowBrowserClosed(this, browser);
}

void ViewsRootWindow::OnBrowserClosed(CefRefPtr<CefBrowser> /*browser*/) {
  // Keeps this object alive to the end of the method, since dropping the handler or telling the
  // owner may release other references.
  CefRefPtr<ViewsRootWindow> self(this);
  browser_ = nullptr;
  if (client_handler_) {
    // Detached before it is released, because others may still hold the handler and it must not
    // call back here.
    client_handler_->DetachDelegate();
    client_handler_ = nullptr;
  }
  MarkDestroyed(false);
}

// Both the browser and the window have to go before the owner hears of it, once.
void ViewsRootWindow::MarkDestroyed(bool window) {
  if (window)
    window_destroyed_ = true;
  else
    browser_destroyed_ = true;
  // The two halves may arrive in either order: the first one returns here and the second goes on.
  if (!window_destroyed_ || !browser_destroyed_) return;
  if (owner_) owner_->OnWindowDestroyed(this);
  if (config_ && config_->on_closed) {
    // Moved to a local first, so the callback runs once and does not depend on config_ while it
    // runs.
    std::function<void()> on_closed = std::move(config_->on_closed);
    config_->on_closed = nullptr;
    on_closed();
  }
}

void ViewsRootWindow::OnAddressChange(const std::string& url) {
  OnUi([url](ViewsTopLevelWindow* w) { w->UpdateAddress(url); });
}

void ViewsRootWindow::OnTitleChange(const std::string& title) {
  OnUi([title](ViewsTopLevelWindow* w) { w->UpdateTitle(title); });
}

void ViewsRootWindow::OnFaviconImage(CefRefPtr<CefImage> image) {
  OnUi([image](ViewsTopLevelWindow* w) { w->UpdateWindowIcon(image); });
}

void ViewsRootWindow::OnFullscreenChange(bool fullscreen) {
  OnUi([fullscreen](ViewsTopLevelWindow* w) { w->UpdateFullscreen(fullscreen); });
}

// Fits the window to its content and shows it. With alternative bounds, the first resize centres
// it horizontally on them and puts its top at their lower edge: for x 100, y 50, width 400 and
// height 300, content 200 wide lands at x 200, y 350. Later resizes pass no position.
bool ViewsRootWindow::OnAutoResize(const CefSize& new_size) {
  CefRefPtr<ViewsRootWindow> self(this);
  OnUi([self, new_size](ViewsTopLevelWindow* w) {
    bool has_position = false;
    CefPoint position;
    if (self->position_on_resize_) {
      const CefRect& initial = self->initial_bounds_;
      position = CefPoint(initial.x + (initial.width - new_size.width) / 2, initial.y + initial.height);
      has_position = true;
      // Cleared inside the task, so the position is not used up when no window exists yet.
      self->position_on_resize_ = false;
    }
    w->ResizeToContent(new_size, has_position, position);
    w->ShowWindow();
  });
  return true;
}

void ViewsRootWindow::OnLoadingStateChange(bool is_loading, bool can_go_back, bool can_go_forward) {
  CefRefPtr<ViewsRootWindow> self(this);
  OnUi([self, is_loading, can_go_back, can_go_forward](ViewsTopLevelWindow* w) {
    w->UpdateLoadingState(is_loading, can_go_back, can_go_forward);
    // The standard icon returns when a load starts, so the previous page's favicon does not
    // linger; OnFaviconImage replaces it later.
    if (is_loading && self->image_cache_) w->UpdateWindowIcon(self->image_cache_->GetCachedImage("window_icon"));
  });
}

void ViewsRootWindow::OnDraggableRegionsChanged(const std::vector<CefDraggableRegion>& regions) {
  OnUi([regions](ViewsTopLevelWindow* w) { w->UpdateDraggableRegions(regions); });
}

void ViewsRootWindow::OnTakeFocus(bool /*next*/) {
  OnUi([](ViewsTopLevelWindow* w) { w->FocusToolbar(); });
}

void ViewsRootWindow::OnBeforeContextMenu(CefRefPtr<CefMenuModel> model) {
  // Called directly rather than through OnUi, because the model has to be styled before this call
  // returns.
  if (window_) window_->StyleContextMenu(model);
}

bool ViewsRootWindow::HasControls() { return config_ && config_->handler_flag; }

// Windows with alternative bounds stay hidden until OnAutoResize has sized and shown them.
bool ViewsRootWindow::StartsHidden() { return config_ && config_->use_alt_bounds; }

// No launch configuration of this system names a parent Views window.
CefRefPtr<CefWindow> ViewsRootWindow::GetParentWindow() { return nullptr; }

CefRect ViewsRootWindow::GetInitialBounds() { return initial_bounds_; }

CefRefPtr<ImageCache> ViewsRootWindow::GetImageCache() { return image_cache_; }

void ViewsRootWindow::OnTopLevelWindowCreated(CefRefPtr<ViewsTopLevelWindow> window) {
  window_ = window;
  // Applied here because this is the first moment at which this object holds the window.
  window_->SetAlwaysOnTop(config_ && config_->always_on_top);
}

void ViewsRootWindow::OnTopLevelWindowDestroyed(CefRefPtr<ViewsTopLevelWindow> /*window*/) {
  // Cleared at once, so tasks still queued in OnUi are dropped; the destroyed mark is posted to
  // the main thread.
  window_ = nullptr;
  CefRefPtr<ViewsRootWindow> self(this);
  PostToMain(base::OnceClosure([self] { self->MarkDestroyed(true); }));
}

void ViewsRootWindow::OnTopLevelWindowActivated(CefRefPtr<ViewsTopLevelWindow> /*window*/) {
  CefRefPtr<ViewsRootWindow> self(this);
  PostToMain(base::OnceClosure([self] {
    // The owner is tested when the task runs, not when it is posted.
    if (self->owner_) self->owner_->OnWindowActivated(self.get());
  }));
}

// Finds the root window behind a popup's client. The result is null when the client is of another
// type or its handler reports to something other than a ViewsRootWindow.
ViewsTopLevelWindowOwner* ViewsRootWindow::GetOwnerForPopup(CefRefPtr<CefClient> popup_client) {
  // The popup's handler reports to the popup's own root window, made by CreateAsPopup.
  CefRefPtr<StandardClientHandler> handler = StandardClientHandler::FromBrowser(popup_client);
  auto* popup = handler ? dynamic_cast<ViewsRootWindow*>(handler->event_sink()) : nullptr;
  if (!popup) return nullptr;
  // A popup does not go through LoadImages, so it shares its opener's cache for its icons.
  popup->image_cache_ = image_cache_;
  return popup;
}

void ViewsRootWindow::OnExitCommand() {
  if (!OnMain()) {
    CefRefPtr<ViewsRootWindow> self(this);
    // Starts over on the main thread, where the owner is then told of the exit request.
    PostToMain(base::OnceClosure([self] { self->OnExitCommand(); }));
    return;
  }
  if (owner_) owner_->OnExitRequested(this);
}

}  // namespace client
