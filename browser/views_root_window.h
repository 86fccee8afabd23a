// A root window on the Views framework (switch "use-views"): one browser in a ViewsTopLevelWindow.
#pragma once

#include <memory>

#include "browser/browser_event_sink.h"
#include "browser/client_handler_std.h"
#include "browser/destroy_on_main_thread.h"
#include "browser/image_cache.h"
#include "browser/root_window.h"
#include "browser/views_top_level_window.h"

namespace client {

// Acts as the owner that ViewsTopLevelWindow calls back: it answers the window's questions about
// bounds, parent, images and popups, and hears of its creation, activation and destruction.
// Lifetime is by reference count and the destructor is private, so instances must live on the
// heap, held by CefRefPtr.
class ViewsRootWindow : public RootWindow, public BrowserEventSink, public ViewsTopLevelWindowOwner {
 public:
  ViewsRootWindow() = default;

  // RootWindow
  void Create(RootWindowOwner* owner, std::unique_ptr<WindowLaunchConfig> config, const CefBrowserSettings& settings,
              CefRefPtr<CefDictionaryValue> extra_info) override;
  // The last four parameters are non-const references, so whatever is written to them is seen by
  // the caller that is setting up the popup.
  void CreateAsPopupOfKind(RootWindowOwner* owner, orvik::WindowKind kind, bool handler_flag, bool owned,
                           const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                           CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                           CefRefPtr<CefDictionaryValue>& extra_info) override;
  void CreateAsPopup(RootWindowOwner* owner, bool handler_flag, const CefPopupFeatures& popup_features,
                     CefWindowInfo& window_info, CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extra_info) override;
  void ShowInMode(int mode) override;
  void SetTitleText(const std::string& title) override;
  void SetTitlebarFlag(int flag) override;
  void HideWindow() override;
  void Undo() override;
  void Redo() override;
  orvik::WindowKind GetKind() const override;
  void SetWindowBounds(int x, int y, int width, int height) override;
  void ResizeTo(int width, int height) override;
  void AdjustHeight(int delta) override;
  void SetMinimumSize(int width, int height) override;
  void CloseWindow(bool force) override;
  void ReservedNotify() override;
  double ReservedFactor() override;
  CefRefPtr<CefBrowser> GetBrowser() const override;
  HWND GetWindowHandle() const override;
  void SetTheme(int theme) override;
  const WindowLaunchConfig& GetLaunchConfig() const override;

  // BrowserEventSink
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserClosing(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserClosed(CefRefPtr<CefBrowser> browser) override;
  void OnAddressChange(const std::string& url) override;
  void OnTitleChange(const std::string& title) override;
  void OnFaviconImage(CefRefPtr<CefImage> image) override;
  void OnFullscreenChange(bool fullscreen) override;
  bool OnAutoResize(const CefSize& new_size) override;
  void OnLoadingStateChange(bool is_loading, bool can_go_back, bool can_go_forward) override;
  void OnDraggableRegionsChanged(const std::vector<CefDraggableRegion>& regions) override;
  void OnTakeFocus(bool next) override;
  void OnBeforeContextMenu(CefRefPtr<CefMenuModel> model) override;

  // ViewsTopLevelWindowOwner
  bool HasControls() override;
  // Read as the last step of the window's OnWindowCreated; true skips the ShowWindow call there.
  bool StartsHidden() override;
  CefRefPtr<CefWindow> GetParentWindow() override;
  // A width or height of zero or less makes the window use 800x600, and x and y both 0 ask for
  // centring. So (0, 0, 0, 0) gives a centred 800x600 window, while (50, 0, 640, 480) is applied
  // unchanged.
  CefRect GetInitialBounds() override;
  // May return null; the menu button is then made without an icon.
  CefRefPtr<ImageCache> GetImageCache() override;
  // Runs before the window is given bounds, menus or child views, so none of those can be relied
  // on here.
  void OnTopLevelWindowCreated(CefRefPtr<ViewsTopLevelWindow> window) override;
  // Runs while the window still holds its views; it drops them once this returns.
  void OnTopLevelWindowDestroyed(CefRefPtr<ViewsTopLevelWindow> window) override;
  void OnTopLevelWindowActivated(CefRefPtr<ViewsTopLevelWindow> window) override;
  // With a null result, no ViewsTopLevelWindow is made as the popup's delegate.
  ViewsTopLevelWindowOwner* GetOwnerForPopup(CefRefPtr<CefClient> popup_client) override;
  void OnExitCommand() override;

  // Null until a window has been assigned, so callers must check it.
  CefRefPtr<ViewsTopLevelWindow> top_level_window() const { return window_; }
  CefRefPtr<StandardClientHandler> client_handler() const { return client_handler_; }

 private:
  // The reference-counting deleter needs this to reach the private destructor.
  friend struct DestroyOnMainThread<ViewsRootWindow>;
  ~ViewsRootWindow() override;

  void CreateClientHandler(const std::string& url);
  // Settings are taken by value and extra_info by counted pointer, so each step has its own hold
  // on them whatever the caller does with its copies.
  void ContinueOnMain(CefBrowserSettings settings, CefRefPtr<CefDictionaryValue> extra_info);
  void LoadImages(CefBrowserSettings settings, CefRefPtr<CefDictionaryValue> extra_info,
                  CefRefPtr<CefRequestContext> request_context);
  void CreateTopLevelWindow(CefBrowserSettings settings, CefRefPtr<CefDictionaryValue> extra_info,
                            CefRefPtr<CefRequestContext> request_context);
  // Runs `task` on the UI thread against the top-level window, when there is one.
  void OnUi(std::function<void(ViewsTopLevelWindow*)> task);
  void MarkDestroyed(bool window);

  std::unique_ptr<WindowLaunchConfig> config_;
  CefRect initial_bounds_;
  bool position_on_resize_ = false;
  CefRefPtr<StandardClientHandler> client_handler_;
  bool window_destroyed_ = false;
  bool browser_destroyed_ = false;
  orvik::WindowKind kind_ = orvik::WindowKindMain;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<ViewsTopLevelWindow> window_;
  CefRefPtr<ImageCache> image_cache_;

  // Names DestroyOnMainThread as the deleter, so the last Release goes through it instead of a
  // plain delete.
  IMPLEMENT_REFCOUNTING_EX(ViewsRootWindow, DestroyOnMainThread<ViewsRootWindow>);
};

}  // namespace client
