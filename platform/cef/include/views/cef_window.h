// Top-level windows of the Views framework, each on a window of the Windows UI.
#pragma once

#include "include/views/cef_view.h"

class CefWindowDelegate : public virtual CefPanelDelegate {
 public:
  virtual void OnWindowCreated(CefRefPtr<CefWindow> /*window*/) {}
  virtual void OnWindowClosing(CefRefPtr<CefWindow> /*window*/) {}
  virtual void OnWindowDestroyed(CefRefPtr<CefWindow> /*window*/) {}
  virtual void OnWindowActivationChanged(CefRefPtr<CefWindow> /*window*/, bool /*active*/) {}
  virtual void OnWindowBoundsChanged(CefRefPtr<CefWindow> /*window*/, const CefRect& /*new_bounds*/) {}
  virtual void OnWindowFullscreenTransition(CefRefPtr<CefWindow> /*window*/, bool /*is_completed*/) {}
  virtual CefRefPtr<CefWindow> GetParentWindow(CefRefPtr<CefWindow> /*window*/, bool* /*is_menu*/,
                                               bool* /*can_activate_menu*/) {
    return nullptr;
  }
  virtual bool IsWindowModalDialog(CefRefPtr<CefWindow> /*window*/) { return false; }
  // An empty rectangle lets the framework choose.
  virtual CefRect GetInitialBounds(CefRefPtr<CefWindow> /*window*/) { return CefRect(); }
  virtual cef_show_state_t GetInitialShowState(CefRefPtr<CefWindow> /*window*/) { return CEF_SHOW_STATE_NORMAL; }
  virtual bool IsFrameless(CefRefPtr<CefWindow> /*window*/) { return false; }
  virtual bool WithStandardWindowButtons(CefRefPtr<CefWindow> window) { return !IsFrameless(window); }
  virtual bool CanResize(CefRefPtr<CefWindow> /*window*/) { return true; }
  virtual bool CanMaximize(CefRefPtr<CefWindow> /*window*/) { return true; }
  virtual bool CanMinimize(CefRefPtr<CefWindow> /*window*/) { return true; }
  virtual bool CanClose(CefRefPtr<CefWindow> /*window*/) { return true; }
  virtual bool OnAccelerator(CefRefPtr<CefWindow> /*window*/, int /*command_id*/) { return false; }
  virtual bool OnKeyEvent(CefRefPtr<CefWindow> /*window*/, const CefKeyEvent& /*event*/) { return false; }
};

class CefWindow : public virtual CefPanel {
 public:
  // Asks the delegate for parent, bounds, show state and frame, then calls OnWindowCreated.
  static CefRefPtr<CefWindow> CreateTopLevelWindow(CefRefPtr<CefWindowDelegate> delegate);
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void CenterWindow(const CefSize& size) = 0;
  // Asks CanClose; when it agrees, the window and its views go.
  virtual void Close() = 0;
  virtual bool IsClosed() = 0;
  virtual void Activate() = 0;
  virtual void Deactivate() = 0;
  virtual bool IsActive() = 0;
  virtual void BringToTop() = 0;
  virtual void SetAlwaysOnTop(bool on_top) = 0;
  virtual bool IsAlwaysOnTop() = 0;
  virtual void Maximize() = 0;
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  virtual void SetFullscreen(bool fullscreen) = 0;
  virtual bool IsMaximized() = 0;
  virtual bool IsMinimized() = 0;
  virtual bool IsFullscreen() = 0;
  virtual bool IsFrameless() = 0;
  virtual void SetTitle(const CefString& title) = 0;
  virtual CefString GetTitle() = 0;
  virtual void SetWindowIcon(CefRefPtr<CefImage> image) = 0;
  virtual CefRefPtr<CefImage> GetWindowIcon() = 0;
  virtual CefRefPtr<CefOverlayController> AddOverlayView(CefRefPtr<CefView> view, cef_docking_mode_t docking_mode,
                                                         bool can_activate) = 0;
  virtual void ShowMenu(CefRefPtr<CefMenuModel> menu_model, const CefPoint& screen_point,
                        cef_menu_anchor_position_t anchor_position) = 0;
  virtual void CancelMenu() = 0;
  // The menu showing now, or null.
  virtual CefRefPtr<CefMenuModel> GetShownMenu() = 0;
  virtual CefPoint GetShownMenuPoint() = 0;
  virtual CefRect GetClientAreaBoundsInScreen() = 0;
  virtual void SetDraggableRegions(const std::vector<CefDraggableRegion>& regions) = 0;
  virtual std::vector<CefDraggableRegion> GetDraggableRegions() = 0;
  virtual CefWindowHandle GetWindowHandle() = 0;
  virtual void SetAccelerator(int command_id, int key_code, bool shift_pressed, bool ctrl_pressed,
                              bool alt_pressed, bool high_priority) = 0;
  virtual void RemoveAccelerator(int command_id) = 0;
  virtual void RemoveAllAccelerators() = 0;
  // A key as the keyboard delivers it: accelerators, then the delegate, then the focused text field.
  virtual bool SendKeyEvent(const CefKeyEvent& event) = 0;
};
