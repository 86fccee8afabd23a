// The Views window behind a ViewsRootWindow: one browser view and, by switches and launch
// configuration, a toolbar, a menu bar, a menu button, a location bar or overlay controls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "browser/views_menu_bar.h"
#include "browser/views_overlay_controls.h"
#include "include/views/cef_browser_view.h"
#include "include/views/cef_textfield.h"
#include "include/views/cef_window.h"

namespace client {

class ImageCache;
class ViewsTopLevelWindow;

// What a ViewsTopLevelWindow asks of the root window that owns it.
class ViewsTopLevelWindowOwner {
 public:
  virtual bool HasControls() = 0;
  virtual bool StartsHidden() = 0;
  virtual CefRefPtr<CefWindow> GetParentWindow() = 0;
  virtual CefRect GetInitialBounds() = 0;
  virtual CefRefPtr<ImageCache> GetImageCache() = 0;
  // The Created, Destroyed and Activated notices hand over a counted reference. An owner that
  // stores it keeps the window object alive until it lets go.
  virtual void OnTopLevelWindowCreated(CefRefPtr<ViewsTopLevelWindow> window) = 0;
  virtual void OnTopLevelWindowDestroyed(CefRefPtr<ViewsTopLevelWindow> window) = 0;
  virtual void OnTopLevelWindowActivated(CefRefPtr<ViewsTopLevelWindow> window) = 0;
  // The owner for a popup with this client, or null for the framework's default window.
  virtual ViewsTopLevelWindowOwner* GetOwnerForPopup(CefRefPtr<CefClient> popup_client) = 0;
  virtual void OnExitCommand() = 0;

 protected:
  // Protected, so code that knows just this interface can't delete the owner it was lent.
  virtual ~ViewsTopLevelWindowOwner() = default;
};

// One reference-counted object serves as CEF delegate for the browser view, the menu button, the
// menu model, the textfield and the window, and as owner of the menu bar. CEF's callbacks pass the
// object they concern, and that argument tells which one is meant. Instances come from Create,
// since the constructor is private. The owner is a plain pointer, so it has to exist for as long
// as a callback can reach it.
class ViewsTopLevelWindow : public CefBrowserViewDelegate,
                            public CefMenuButtonDelegate,
                            public CefMenuModelDelegate,
                            public CefTextfieldDelegate,
                            public CefWindowDelegate,
                            public MenuBarViewOwner {
 public:
  // CEF gives a view the id 0 unless one is set, so these ids start at 1. They have to stay
  // distinct, or a lookup by id can return the wrong view.
  enum ViewId {
    kWindowId = 1,
    kBrowserViewId = 2,
    kBackId = 3,
    kForwardId = 4,
    kStopId = 5,
    kReloadId = 6,
    kLocationBarId = 7,
    kMenuButtonId = 8,
    kFirstMenuId = 9,
  };
  static constexpr int kExitCommand = 32500;

  static CefRefPtr<ViewsTopLevelWindow> Create(ViewsTopLevelWindowOwner* owner, CefRefPtr<CefClient> client,
                                               const CefString& url, const CefBrowserSettings& settings,
                                               CefRefPtr<CefDictionaryValue> extra_info,
                                               CefRefPtr<CefRequestContext> request_context,
                                               std::function<bool()> can_close);

  void ShowWindow();
  void HideWindow();
  void MinimizeWindow();
  void MaximizeWindow();
  void SetWindowBounds(const CefRect& bounds);
  void ResizeTo(int width, int height);
  void SetMinimumSize(int width, int height);
  void CloseWindow(bool force);
  void SetAlwaysOnTop(bool on_top);
  void UpdateAddress(const std::string& url);
  void UpdateTitle(const std::string& title);
  void UpdateWindowIcon(CefRefPtr<CefImage> image);
  void UpdateFullscreen(bool fullscreen);
  void ResizeToContent(const CefSize& size, bool has_position, const CefPoint& position);
  void UpdateLoadingState(bool is_loading, bool can_go_back, bool can_go_forward);
  void UpdateDraggableRegions(const std::vector<CefDraggableRegion>& regions);
  void FocusToolbar();
  void StyleContextMenu(CefRefPtr<CefMenuModel> model);

  // CefBrowserViewDelegate
  CefRefPtr<CefBrowserViewDelegate> GetDelegateForPopupBrowserView(CefRefPtr<CefBrowserView> browser_view,
                                                                   const CefBrowserSettings& settings,
                                                                   CefRefPtr<CefClient> client,
                                                                   bool is_devtools) override;
  // CEF asks for the popup's delegate first and calls this once the popup's view exists, so a
  // delegate picked in the first step can't have its browser view before now. True means the view
  // has been placed; on false CEF puts it into a default window.
  bool OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> browser_view,
                                 CefRefPtr<CefBrowserView> popup_browser_view, bool is_devtools) override;
  cef_chrome_toolbar_type_t GetChromeToolbarType(CefRefPtr<CefBrowserView> browser_view) override;
  bool UseFramelessWindowForPictureInPicture(CefRefPtr<CefBrowserView> browser_view) override;
  // CefButtonDelegate, CefMenuButtonDelegate
  void OnButtonPressed(CefRefPtr<CefButton> button) override;
  // CEF keeps the button in its pressed state while a reference to button_pressed_lock is held.
  void OnMenuButtonPressed(CefRefPtr<CefMenuButton> menu_button, const CefPoint& screen_point,
                           CefRefPtr<CefMenuButtonPressedLock> button_pressed_lock) override;
  // CefMenuModelDelegate
  void ExecuteCommand(CefRefPtr<CefMenuModel> menu_model, int command_id, cef_event_flags_t event_flags) override;
  // CefTextfieldDelegate
  bool OnKeyEvent(CefRefPtr<CefTextfield> textfield, const CefKeyEvent& event) override;
  // CefWindowDelegate
  void OnWindowCreated(CefRefPtr<CefWindow> window) override;
  void OnWindowDestroyed(CefRefPtr<CefWindow> window) override;
  void OnWindowActivationChanged(CefRefPtr<CefWindow> window, bool active) override;
  // On macOS this comes twice for one change, with is_completed false at the start and true at the
  // end; elsewhere it comes once, with true.
  void OnWindowFullscreenTransition(CefRefPtr<CefWindow> window, bool is_completed) override;
  CefRefPtr<CefWindow> GetParentWindow(CefRefPtr<CefWindow> window, bool* is_menu,
                                       bool* can_activate_menu) override;
  // CEF asks for the parent, bounds, show state and frame while it creates the window, before
  // OnWindowCreated, so whatever these answers rest on must be settled by then.
  CefRect GetInitialBounds(CefRefPtr<CefWindow> window) override;
  cef_show_state_t GetInitialShowState(CefRefPtr<CefWindow> window) override;
  bool IsFrameless(CefRefPtr<CefWindow> window) override;
  bool CanResize(CefRefPtr<CefWindow> window) override;
  bool CanClose(CefRefPtr<CefWindow> window) override;
  bool OnAccelerator(CefRefPtr<CefWindow> window, int command_id) override;
  // Gets a key after the window's controls have had their chance at it, unlike the textfield
  // overload, which is asked while the field handles the key.
  bool OnKeyEvent(CefRefPtr<CefWindow> window, const CefKeyEvent& event) override;
  // CefViewDelegate
  CefSize GetMinimumSize(CefRefPtr<CefView> view) override;
  void OnWindowChanged(CefRefPtr<CefView> view, bool added) override;
  void OnLayoutChanged(CefRefPtr<CefView> view, const CefRect& new_bounds) override;
  void OnFocus(CefRefPtr<CefView> view) override;
  // MenuBarViewOwner
  void OnMenuBarCommand(CefRefPtr<CefMenuModel> menu_model, int command_id, cef_event_flags_t event_flags) override;

  // The constructor receives just the owner and the browser view, so the other pointers start out
  // null and callers have to allow for that. Each CefRefPtr is returned as a new reference, which
  // keeps the object alive while the caller holds it.
  CefRefPtr<CefWindow> window() const { return window_; }
  CefRefPtr<CefBrowserView> browser_view() const { return browser_view_; }
  CefRefPtr<CefView> toolbar() const { return toolbar_; }
  CefRefPtr<CefView> location_bar() const { return location_bar_; }
  CefRefPtr<CefMenuButton> menu_button() const { return menu_button_; }
  CefRefPtr<CefMenuModel> button_menu_model() const { return button_menu_model_; }
  CefRefPtr<MenuBarView> menu_bar() const { return menu_bar_; }
  CefRefPtr<OverlayButtonPanel> overlay_controls() const { return overlay_controls_; }
  CefSize minimum_size() const { return minimum_size_; }
  bool with_overlay_controls() const { return with_overlay_controls_; }

 private:
  ViewsTopLevelWindow(ViewsTopLevelWindowOwner* owner, CefRefPtr<CefBrowserView> browser_view);

  void AttachBrowserView(CefRefPtr<CefBrowserView> browser_view);
  void EnableControl(int id, bool enable);
  void BuildMenus();
  void AddTestItems(CefRefPtr<CefMenuModel> model);
  void BuildToolbar();
  CefRefPtr<CefView> MakeLocationBar();
  CefRefPtr<CefMenuButton> MakeMenuButton();
  void SetMenuFocusable(bool focusable);
  void ShowToolbar(bool show);
  bool HasBrowser() const;

  ViewsTopLevelWindowOwner* const owner_;
  CefRefPtr<CefBrowserView> browser_view_;
  bool frameless_ = false;
  bool with_controls_ = false;
  bool with_overlay_controls_ = false;
  cef_chrome_toolbar_type_t toolbar_type_ = CEF_CTT_NONE;
  bool frameless_pip_ = false;
  CefRefPtr<CefWindow> window_;
  CefRefPtr<CefMenuModel> button_menu_model_;
  CefRefPtr<MenuBarView> menu_bar_;
  CefRefPtr<CefView> toolbar_;
  CefRefPtr<CefMenuButton> menu_button_;
  CefRefPtr<CefView> location_bar_;
  bool menu_has_focus_ = false;
  // Starts at 0, which matches no ViewId.
  int last_focused_view_ = 0;
  CefSize minimum_size_;
  cef_show_state_t initial_show_state_ = CEF_SHOW_STATE_NORMAL;
  CefRefPtr<OverlayButtonPanel> overlay_controls_;
  // An empty std::function throws when called, so test it before the call wherever none may have
  // been given.
  std::function<bool()> can_close_;

  // The macro ends in a private section, so members added after it are private. The object is
  // deleted with its last reference and must not be deleted directly or put on the stack.
  IMPLEMENT_REFCOUNTING(ViewsTopLevelWindow);
};

}  // namespace client
