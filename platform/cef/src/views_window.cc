// Views stand-in: top-level windows on windows of the Windows UI, overlays, menus, focus and keys,
// and browser views whose browser is a child window of their top-level window.
#include <windows.h>

#include <algorithm>
#include <map>
#include <functional>

#include "key_modifiers.h"
#include "include/cef_browser.h"
#include "include/wrapper/cef_helpers.h"
#include "views_impl.h"
#include "views_templates.h"

namespace cef_views {

namespace {

const wchar_t kViewsWindowClass[] = L"OrvikViewsWindow";
// Owns a reference to each window from CreateNative until OnNativeDestroyed, so a window lives on
// while its native window does, even if nobody else holds it. A function-local static is built on
// first use.
std::map<HWND, CefRefPtr<CefWindow>>& Windows() {
  static std::map<HWND, CefRefPtr<CefWindow>> windows;
  return windows;
}
// Keyed by browser identifier. The pointers own nothing, so the view's destructor has to remove
// its entry.
std::map<int, CefBrowserView*>& BrowserViews() {
  static std::map<int, CefBrowserView*> views;
  return views;
}

// Drops the alpha byte and swaps the order: 0xFF102030 becomes 0x00302010, since a COLORREF keeps
// red in its low byte.
COLORREF ToColorRef(cef_color_t c) { return RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

LRESULT CALLBACK ViewsWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace

class OverlayImpl;

// Root of a view tree and owner of the native window. Inside, bounds is the client area at (0, 0),
// while GetBounds and its relatives speak of the outer frame on the screen. hwnd_ is null before
// CreateNative and after WM_DESTROY, which is why the methods test it.
class WindowImpl : public PanelT<CefWindow> {
 public:
  explicit WindowImpl(CefRefPtr<CefWindowDelegate> d) {
    delegate = d.get();
    id = 0;
  }
  CefString GetTypeString() override { return "Window"; }
  WindowImpl* AsWindowImpl() override { return this; }
  CefWindowDelegate* WindowDelegate() { return dynamic_cast<CefWindowDelegate*>(delegate.get()); }

  void CreateNative() {
    static bool registered = false;
    if (!registered) {
      WNDCLASSEXW wc = {};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = ViewsWindowProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = kViewsWindowClass;
      RegisterClassExW(&wc);
      registered = true;
    }
    CefWindowDelegate* d = WindowDelegate();
    bool is_menu = false, can_activate_menu = true;
    // The delegate answers these questions before the native window exists; methods that test
    // hwnd_ do nothing if it calls them from here.
    CefRefPtr<CefWindow> parent = d ? d->GetParentWindow(this, &is_menu, &can_activate_menu) : nullptr;
    CefRect initial = d ? d->GetInitialBounds(this) : CefRect();
    show_state_ = d ? d->GetInitialShowState(this) : CEF_SHOW_STATE_NORMAL;
    frameless_ = d && d->IsFrameless(this);
    const bool resizable = !d || d->CanResize(this);
    DWORD style = frameless_ ? WS_POPUP : WS_OVERLAPPEDWINDOW;
    if (!resizable) style &= ~WS_THICKFRAME;
    // Keeps Paint from drawing over the browsers, which are child windows.
    style |= WS_CLIPCHILDREN;
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT, w = 800, h = 600;
    if (!initial.IsEmpty()) x = initial.x, y = initial.y, w = initial.width, h = initial.height;
    HWND parent_hwnd = parent ? parent->GetWindowHandle() : nullptr;
    hwnd_ = CreateWindowExW(0, kViewsWindowClass, L"", style, x, y, w, h, parent_hwnd, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    // Messages sent during CreateWindowExW come before this entry exists, so ViewsWindowProc hands
    // them to DefWindowProcW. The first layout is therefore started by hand on the next line.
    Windows()[hwnd_] = this;
    SyncRootBounds();
  }

  // The window as a view: its client area at (0, 0).
  void SyncRootBounds() {
    RECT c;
    GetClientRect(hwnd_, &c);
    bounds = CefRect(0, 0, c.right - c.left, c.bottom - c.top);
    Layout();
  }
  void Layout() override;
  void BoundsChanged() override {}

  // CefView geometry of a window is its frame on the screen.
  void SetBounds(const CefRect& b) override {
    if (!hwnd_) return;
    // bounds is not touched here: the resulting WM_SIZE or WM_MOVE reaches OnSize, which reads the
    // client area again.
    SetWindowPos(hwnd_, nullptr, b.x, b.y, b.width, b.height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  CefRect GetBounds() override {
    if (!hwnd_) return CefRect();
    RECT r;
    GetWindowRect(hwnd_, &r);
    return CefRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
  }
  CefRect GetBoundsInScreen() override { return GetBounds(); }
  void SetSize(const CefSize& s) override {
    if (hwnd_) SetWindowPos(hwnd_, nullptr, 0, 0, s.width, s.height, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
  }
  CefSize GetSize() override {
    CefRect b = GetBounds();
    return CefSize(b.width, b.height);
  }
  void SetPosition(const CefPoint& p) override {
    if (hwnd_) SetWindowPos(hwnd_, nullptr, p.x, p.y, 0, 0, SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  CefPoint GetPosition() override {
    CefRect b = GetBounds();
    return CefPoint(b.x, b.y);
  }
  // The preferred size of a window is its contents' preferred size plus its frame.
  void SizeToPreferredSize() override {
    // The frame is the outer size less the client size. With contents of 300x200, an outer size of
    // 816x639 and a client area of 800x600, the new outer size is 316x239.
    CefSize contents = IntrinsicSize();
    CefSize frame = GetSize();
    SetSize(CefSize(contents.width + frame.width - bounds.width, contents.height + frame.height - bounds.height));
  }
  bool IsDrawn() override { return hwnd_ && IsWindowVisible(hwnd_); }
  void SetVisible(bool v) override { v ? Show() : Hide(); }
  bool IsVisible() override { return hwnd_ && IsWindowVisible(hwnd_); }
  void SetBackgroundColor(cef_color_t c) override {
    background = c;
    if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
  }

  void Show() override {
    if (!hwnd_) return;
    // The delegate's initial show state counts for the first Show only; later calls keep the
    // window's present state or restore it from minimized.
    if (!shown_once_) {
      shown_once_ = true;
      if (show_state_ == CEF_SHOW_STATE_FULLSCREEN) {
        // SetFullscreen only moves and resizes, so the window has to be made visible first.
        ShowWindow(hwnd_, SW_SHOWNORMAL);
        SetFullscreen(true);
        return;
      }
      ShowWindow(hwnd_, show_state_ == CEF_SHOW_STATE_MAXIMIZED   ? SW_SHOWMAXIMIZED
                        : show_state_ == CEF_SHOW_STATE_MINIMIZED ? SW_SHOWMINIMIZED
                                                                  : SW_SHOWNORMAL);
      return;
    }
    ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
  }
  void Hide() override {
    if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
  }
  void CenterWindow(const CefSize& size) override {
    if (!hwnd_) return;
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &info);
    const RECT& work = info.rcWork;
    const int x = work.left + (work.right - work.left - size.width) / 2;
    const int y = work.top + (work.bottom - work.top - size.height) / 2;
    SetWindowPos(hwnd_, nullptr, x, y, size.width, size.height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void Close() override {
    if (!hwnd_ || closing_) return;
    // DestroyWindow runs OnNativeDestroyed before it returns, and that drops the registry's
    // reference; this one keeps the object alive to the end.
    CefRefPtr<CefWindow> keep(this);
    if (CefWindowDelegate* d = WindowDelegate())
      if (!d->CanClose(this)) return;
    // Set only after CanClose agreed, so a refused close can be tried again, and before
    // OnWindowClosing, so a Close from inside that callback returns at once.
    closing_ = true;
    if (CefWindowDelegate* d = WindowDelegate()) d->OnWindowClosing(this);
    DestroyWindow(hwnd_);
  }
  // WM_DESTROY: the views leave the window and the delegate hears of it last.
  void OnNativeDestroyed();
  bool IsClosed() override { return hwnd_ == nullptr; }
  void Activate() override {
    if (hwnd_) SetForegroundWindow(hwnd_);
  }
  void Deactivate() override {}
  bool IsActive() override { return active_; }
  void BringToTop() override {
    if (hwnd_) SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
  void SetAlwaysOnTop(bool on_top) override {
    on_top_ = on_top;
    if (hwnd_)
      SetWindowPos(hwnd_, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  bool IsAlwaysOnTop() override { return on_top_; }
  void Maximize() override {
    if (hwnd_) ShowWindow(hwnd_, SW_MAXIMIZE);
  }
  void Minimize() override {
    if (hwnd_) ShowWindow(hwnd_, SW_MINIMIZE);
  }
  void Restore() override {
    if (!hwnd_) return;
    if (fullscreen_) SetFullscreen(false);
    ShowWindow(hwnd_, SW_RESTORE);
  }
  void SetFullscreen(bool fullscreen) override {
    // Asking for the present state does nothing; a second entry would otherwise save the monitor's
    // rectangle over restore_bounds_.
    if (!hwnd_ || fullscreen == fullscreen_) return;
    CefRefPtr<CefWindow> keep(this);
    CefWindowDelegate* d = WindowDelegate();
    // false announces the start, when IsFullscreen still gives the old value; true at the end
    // follows once the frame has changed.
    if (d) d->OnWindowFullscreenTransition(this, false);
    fullscreen_ = fullscreen;
    if (fullscreen) {
      restore_bounds_ = GetBounds();
      MONITORINFO info{};
      info.cbSize = sizeof(info);
      GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &info);
      const RECT& m = info.rcMonitor;
      SetWindowPos(hwnd_, nullptr, m.left, m.top, m.right - m.left, m.bottom - m.top, SWP_NOZORDER);
    } else {
      SetBounds(restore_bounds_);
    }
    // Fetched again because a callback during the change may have destroyed the window, which
    // clears the delegate.
    if ((d = WindowDelegate())) d->OnWindowFullscreenTransition(this, true);
  }
  bool IsMaximized() override { return hwnd_ && IsZoomed(hwnd_); }
  bool IsMinimized() override { return hwnd_ && IsIconic(hwnd_); }
  bool IsFullscreen() override { return fullscreen_; }
  bool IsFrameless() override { return frameless_; }
  void SetTitle(const CefString& title) override {
    title_ = title;
    if (hwnd_) {
      std::u16string t = title.ToString16();
      SetWindowTextW(hwnd_, std::wstring(t.begin(), t.end()).c_str());
    }
  }
  CefString GetTitle() override { return title_; }
  void SetWindowIcon(CefRefPtr<CefImage> image) override { icon_ = image; }
  CefRefPtr<CefImage> GetWindowIcon() override { return icon_; }
  CefRefPtr<CefOverlayController> AddOverlayView(CefRefPtr<CefView> view, cef_docking_mode_t mode,
                                                 bool can_activate) override;
  void ShowMenu(CefRefPtr<CefMenuModel> model, const CefPoint& point, cef_menu_anchor_position_t anchor) override {
    Menu(model, point, anchor, nullptr);
  }
  // Records the open menu for GetShownMenu and tells the model's delegate; no native menu appears.
  // The earlier menu is cancelled first, so its MenuClosed comes before the new MenuWillShow, and
  // a null model just closes what is open.
  void Menu(CefRefPtr<CefMenuModel> model, const CefPoint& point, cef_menu_anchor_position_t anchor,
            CefRefPtr<CefButton> button) {
    CancelMenu();
    if (!model || !hwnd_) return;
    menu_ = model;
    menu_point_ = point;
    menu_anchor_ = anchor;
    menu_button_ = button;
    if (button) button->SetState(CEF_BUTTON_STATE_PRESSED);
    if (auto d = model->GetDelegate()) d->MenuWillShow(model);
  }
  // Clears the fields before it calls out, so a callback that opens or cancels a menu finds none
  // open. The local references keep model and button alive meanwhile.
  void CancelMenu() override {
    CefRefPtr<CefMenuModel> model = menu_;
    CefRefPtr<CefButton> button = menu_button_;
    menu_ = nullptr;
    menu_button_ = nullptr;
    if (button) button->SetState(CEF_BUTTON_STATE_NORMAL);
    if (model)
      if (auto d = model->GetDelegate()) d->MenuClosed(model);
  }
  CefRefPtr<CefMenuModel> GetShownMenu() override { return menu_; }
  CefPoint GetShownMenuPoint() override { return menu_point_; }
  CefRect GetClientAreaBoundsInScreen() override {
    if (!hwnd_) return CefRect();
    POINT origin{0, 0};
    ClientToScreen(hwnd_, &origin);
    RECT c;
    GetClientRect(hwnd_, &c);
    return CefRect(origin.x, origin.y, c.right - c.left, c.bottom - c.top);
  }
  void SetDraggableRegions(const std::vector<CefDraggableRegion>& regions) override { regions_ = regions; }
  std::vector<CefDraggableRegion> GetDraggableRegions() override { return regions_; }
  CefWindowHandle GetWindowHandle() override { return hwnd_; }
  void SetAccelerator(int command_id, int key_code, bool shift, bool ctrl, bool alt, bool high_priority) override {
    accelerators_[command_id] = {key_code, shift, ctrl, alt, high_priority};
  }
  void RemoveAccelerator(int command_id) override { accelerators_.erase(command_id); }
  void RemoveAllAccelerators() override { accelerators_.clear(); }
  // A key goes to the accelerators, then to the window delegate, then to a focused text field, and
  // stops at the first that returns true. ViewsWindowProc passes keys that return false here on to
  // the system.
  bool SendKeyEvent(const CefKeyEvent& event) override {
    if (!hwnd_) return false;
    CefRefPtr<CefWindow> keep(this);
    CefWindowDelegate* d = WindowDelegate();
    if (event.type == KEYEVENT_RAWKEYDOWN) {
      const bool shift = event.modifiers & EVENTFLAG_SHIFT_DOWN, ctrl = event.modifiers & EVENTFLAG_CONTROL_DOWN,
                 alt = event.modifiers & EVENTFLAG_ALT_DOWN;
      // Modifiers must match exactly, so Ctrl+Shift+T does not fire a shortcut for Ctrl+T.
      // Commands are tried in ascending order, and one whose OnAccelerator returns false lets the
      // next try.
      for (auto& [command, a] : accelerators_) {
        if (a.key == event.windows_key_code && a.shift == shift && a.ctrl == ctrl && a.alt == alt && d &&
            d->OnAccelerator(this, command))
          return true;
      }
    }
    if (d && d->OnKeyEvent(this, event)) return true;
    if (auto field = focused_ ? focused_->Self()->AsTextfield() : nullptr) return field->SendKeyEvent(event);
    return false;
  }

  // Moves focus within the view tree. focused_ changes before the callbacks, so a handler that
  // asks already sees the new view; the old view hears OnBlur before the new one hears OnFocus. A
  // null node just clears the focus.
  void SetFocus(ViewNode* node) {
    if (focused_ == node) return;
    CefRefPtr<CefView> old = focused_ ? focused_->Self() : nullptr;
    focused_ = node;
    if (old && NodeOf(old)->delegate) NodeOf(old)->delegate->OnBlur(old);
    if (node) {
      if (auto bv = node->Self()->AsBrowserView())
        if (auto b = bv->GetBrowser()) b->GetHost()->SetFocus(true);
      if (node->delegate) node->delegate->OnFocus(node->Self());
    }
  }
  ViewNode* Focused() { return focused_; }
  // Clears the focus when the focused view is the departing one or lies anywhere below it, because
  // focused_ is a bare pointer and does not keep its view alive. No OnBlur is sent.
  void ForgetFocusIn(ViewNode* gone) {
    for (ViewNode* n = focused_; n; n = n->parent)
      if (n == gone) {
        focused_ = nullptr;
        return;
      }
  }
  void OnActivation(bool active) {
    active_ = active;
    if (CefWindowDelegate* d = WindowDelegate()) d->OnWindowActivationChanged(this, active);
  }
  void OnSize() {
    // Layout comes first, so the delegate hears of the new bounds when the children are already
    // placed. A plain move comes here as well.
    SyncRootBounds();
    if (CefWindowDelegate* d = WindowDelegate()) d->OnWindowBoundsChanged(this, GetBounds());
  }
  void Paint();

  std::vector<CefRefPtr<OverlayImpl>> overlays;

 private:
  struct Accelerator {
    int key;
    bool shift, ctrl, alt, high;
  };
  HWND hwnd_ = nullptr;
  cef_show_state_t show_state_ = CEF_SHOW_STATE_NORMAL;
  bool frameless_ = false, shown_once_ = false, closing_ = false, fullscreen_ = false, on_top_ = false,
       active_ = false;
  CefRect restore_bounds_;
  CefString title_;
  CefRefPtr<CefImage> icon_;
  CefRefPtr<CefMenuModel> menu_;
  CefPoint menu_point_;
  cef_menu_anchor_position_t menu_anchor_ = CEF_MENU_ANCHOR_TOPLEFT;
  CefRefPtr<CefButton> menu_button_;
  std::vector<CefDraggableRegion> regions_;
  std::map<int, Accelerator> accelerators_;
  ViewNode* focused_ = nullptr;
  IMPLEMENT_REFCOUNTING(WindowImpl);
};

// Controls one overlay view. Docked modes take just a size and compute the position from corner
// and insets; the custom mode uses the position given. The window holds a reference to the
// overlay, so the overlay points back with a bare pointer, which Destroy sets to null.
class OverlayImpl : public CefOverlayController {
 public:
  OverlayImpl(WindowImpl* window, CefRefPtr<CefView> view, cef_docking_mode_t mode)
      : window_(window), view_(view), mode_(mode) {}
  bool IsValid() override { return window_ != nullptr; }
  bool IsSame(CefRefPtr<CefOverlayController> that) override { return that.get() == this; }
  CefRefPtr<CefView> GetContentsView() override { return view_; }
  CefRefPtr<CefWindow> GetWindow() override { return window_; }
  cef_docking_mode_t GetDockingMode() override { return mode_; }
  void Destroy() override {
    if (!window_) return;
    WindowImpl* window = window_;
    // Cleared first, so IsValid is false and a nested Destroy returns at once during the
    // callbacks.
    window_ = nullptr;
    if (ViewNode* n = NodeOf(view_)) {
      // overlay_window stays set during this call, so the departing views can still find their
      // window.
      n->WindowChanged(false);
      window->ForgetFocusIn(n);
      n->overlay_window = nullptr;
    }
    auto& list = window->overlays;
    list.erase(std::remove_if(list.begin(), list.end(), [this](auto& o) { return o.get() == this; }), list.end());
    view_ = nullptr;
  }
  void SetBounds(const CefRect& b) override {
    if (!window_) return;
    if (mode_ == CEF_DOCKING_MODE_CUSTOM) {
      view_->SetBounds(b);
    } else {
      view_->SetSize(CefSize(b.width, b.height));
      Place();
    }
  }
  CefRect GetBounds() override { return view_ ? view_->GetBounds() : CefRect(); }
  CefRect GetBoundsInScreen() override { return view_ ? view_->GetBoundsInScreen() : CefRect(); }
  void SetSize(const CefSize& s) override {
    if (!window_) return;
    view_->SetSize(s);
    Place();
  }
  CefSize GetSize() override { return view_ ? view_->GetSize() : CefSize(); }
  void SetPosition(const CefPoint& p) override {
    if (window_ && mode_ == CEF_DOCKING_MODE_CUSTOM) view_->SetPosition(p);
  }
  CefPoint GetPosition() override { return view_ ? view_->GetPosition() : CefPoint(); }
  void SetInsets(const CefInsets& i) override {
    insets_ = i;
    Place();
  }
  CefInsets GetInsets() override { return insets_; }
  void SizeToPreferredSize() override {
    if (window_) SetSize(view_->GetPreferredSize());
  }
  void SetVisible(bool v) override {
    if (window_) view_->SetVisible(v);
  }
  bool IsVisible() override { return window_ && view_->IsVisible(); }
  bool IsDrawn() override { return window_ && view_->IsVisible() && window_->IsDrawn(); }

  // Docked overlays sit in their corner of the client area, inside their insets.
  void Place() {
    if (!window_ || mode_ == CEF_DOCKING_MODE_CUSTOM) return;
    // For the bottom right corner of an 800x600 area, a 100x40 view with insets of 10 on the right
    // and 20 below lands at (800 - 100 - 10, 600 - 40 - 20) = (690, 540). Left and top positions
    // are the insets themselves.
    const CefSize s = view_->GetSize();
    const CefSize area(window_->bounds.width, window_->bounds.height);
    const bool right = mode_ == CEF_DOCKING_MODE_TOP_RIGHT || mode_ == CEF_DOCKING_MODE_BOTTOM_RIGHT;
    const bool bottom = mode_ == CEF_DOCKING_MODE_BOTTOM_LEFT || mode_ == CEF_DOCKING_MODE_BOTTOM_RIGHT;
    const int x = right ? area.width - s.width - insets_.right : insets_.left;
    const int y = bottom ? area.height - s.height - insets_.bottom : insets_.top;
    view_->SetPosition(CefPoint(x, y));
  }

 private:
  WindowImpl* window_;
  CefRefPtr<CefView> view_;
  cef_docking_mode_t mode_;
  CefInsets insets_;
  IMPLEMENT_REFCOUNTING(OverlayImpl);
};

void WindowImpl::Layout() {
  // Children fill the client area, not the frame that GetSize reports.
  LayoutChildren(layout_.get(), children, CefSize(bounds.width, bounds.height), insets);
  layout_valid = true;
  auto list = overlays;
  for (auto& o : list) o->Place();
  if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
}

CefRefPtr<CefOverlayController> WindowImpl::AddOverlayView(CefRefPtr<CefView> view, cef_docking_mode_t mode,
                                                           bool /*can_activate*/) {
  ViewNode* n = NodeOf(view);
  // Refuses a view that already has a parent or an overlay window, since Window and OffsetInWindow
  // expect a single root.
  if (!hwnd_ || !n || n->parent || n->overlay_window) return nullptr;
  CefRefPtr<OverlayImpl> overlay = new OverlayImpl(this, view, mode);
  n->overlay_window = this;
  n->visible = false;  // shown by the controller
  overlays.push_back(overlay);
  // Docked views are sized and placed before WindowChanged, because a browser view creates its
  // browser there with the bounds it has then.
  if (mode != CEF_DOCKING_MODE_CUSTOM) overlay->SizeToPreferredSize();
  n->WindowChanged(true);
  return overlay;
}

// The order matters: menu, overlays and views are told while hwnd_ is still set and parents are
// linked, so they can find their window. Only then is the handle cleared, so that IsClosed is true
// by the time OnWindowDestroyed runs, and last the delegate and the registry entry go.
void WindowImpl::OnNativeDestroyed() {
  HWND gone = hwnd_;
  CefRefPtr<CefWindow> keep(this);
  CancelMenu();
  auto list = overlays;
  for (auto& o : list) o->Destroy();
  WindowChanged(false);
  focused_ = nullptr;
  hwnd_ = nullptr;
  auto copy = children;
  for (auto& c : copy) {
    // A view held elsewhere can outlive the window and must not keep a link to it.
    NodeOf(c)->parent = nullptr;
  }
  children.clear();
  if (CefWindowDelegate* d = WindowDelegate()) d->OnWindowDestroyed(this);
  delegate = nullptr;
  Windows().erase(gone);
}

// Panels, buttons and fields paint their background colours; the browser paints its own window.
void WindowImpl::Paint() {
  PAINTSTRUCT ps;
  // BeginPaint also validates the dirty region; without it and its EndPaint, WM_PAINT would keep
  // coming.
  HDC dc = BeginPaint(hwnd_, &ps);
  std::vector<std::pair<ViewNode*, CefPoint>> stack;
  auto fill = [&](cef_color_t color, const CefRect& r) {
    // Alpha 0 means nothing to paint. Any other alpha paints fully opaque, as ToColorRef drops it.
    if ((color >> 24) == 0) return;
    HBRUSH brush = CreateSolidBrush(ToColorRef(color));
    RECT rect{r.x, r.y, r.x + r.width, r.y + r.height};
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
  };
  // A background of 0 counts as unset and gives white.
  fill(background ? background : 0xFFFFFFFF, CefRect(0, 0, bounds.width, bounds.height));
  // A std::function so that the lambda can call itself. It paints a parent before its children,
  // adds up their offsets, and skips the whole subtree of a hidden view.
  std::function<void(ViewNode*, CefPoint)> draw = [&](ViewNode* n, CefPoint origin) {
    if (!n->visible) return;
    const CefPoint o(origin.x + n->bounds.x, origin.y + n->bounds.y);
    fill(n->background, CefRect(o.x, o.y, n->bounds.width, n->bounds.height));
    for (auto& c : n->children) draw(NodeOf(c), o);
  };
  for (auto& c : children) draw(NodeOf(c), CefPoint());
  // Overlays come last to lie above the children; their positions already are client coordinates,
  // so they start from the origin.
  for (auto& ov : overlays)
    if (ViewNode* n = NodeOf(ov->GetContentsView())) draw(n, CefPoint());
  EndPaint(hwnd_, &ps);
}

namespace {

WindowImpl* FromHwnd(HWND hwnd) {
  auto it = Windows().find(hwnd);
  return it == Windows().end() ? nullptr : static_cast<WindowImpl*>(it->second.get());
}

LRESULT CALLBACK ViewsWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  WindowImpl* window = FromHwnd(hwnd);
  // Covers messages from before CreateNative registers the window and after OnNativeDestroyed
  // removes it.
  if (!window) return DefWindowProcW(hwnd, message, wparam, lparam);
  CefRefPtr<CefWindow> keep(window);
  switch (message) {
    case WM_SIZE:
      window->OnSize();
      break;
    case WM_MOVE:
      window->OnSize();
      break;
    case WM_ACTIVATE:
      window->OnActivation(LOWORD(wparam) != WA_INACTIVE);
      break;
    case WM_CLOSE:
      window->Close();
      // DefWindowProcW would destroy the window at WM_CLOSE even when CanClose had refused.
      return 0;
    case WM_PAINT:
      window->Paint();
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_CHAR: {
      CefKeyEvent event;
      event.type = message == WM_CHAR ? KEYEVENT_CHAR : KEYEVENT_RAWKEYDOWN;
      event.windows_key_code = static_cast<int>(wparam);
      event.character = message == WM_CHAR ? static_cast<char16_t>(wparam) : 0;
      event.modifiers |= HeldKeyModifiers();
      // A system key is one pressed with Alt.
      if (message == WM_SYSKEYDOWN) event.modifiers |= EVENTFLAG_ALT_DOWN;
      if (window->SendKeyEvent(event)) return 0;
      // An unhandled key goes on to DefWindowProcW, which keeps system shortcuts such as Alt+F4
      // working.
      break;
    }
    case WM_DESTROY:
      window->OnNativeDestroyed();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// A browser view: the browser is made when the view first enters a window and follows its bounds.
class BrowserViewImpl : public ViewT<CefBrowserView> {
 public:
  BrowserViewImpl(CefRefPtr<CefClient> client, const CefString& url, const CefBrowserSettings& settings,
                  CefRefPtr<CefDictionaryValue> extra_info, CefRefPtr<CefRequestContext> context,
                  CefRefPtr<CefBrowserViewDelegate> d)
      : client_(client), url_(url), settings_(settings), extra_info_(extra_info), context_(context) {
    delegate = d.get();
    focusable = true;
  }
  ~BrowserViewImpl() override {
    // Identifier 0 means that no browser was registered. Removing the entry keeps GetForBrowser
    // from handing out a dead view.
    if (browser_id_) BrowserViews().erase(browser_id_);
  }
  CefString GetTypeString() override { return "BrowserView"; }
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  CefRefPtr<CefClient> GetClient() override { return client_; }
  CefRefPtr<CefView> GetChromeToolbar() override { return nullptr; }
  void SetPreferAccelerators(bool prefer) override { prefer_accelerators_ = prefer; }
  bool GetPreferAccelerators() override { return prefer_accelerators_; }
  CefRefPtr<CefBrowserView> OpenPopup(CefRefPtr<CefClient> client, const CefString& url, bool is_devtools) override {
    return OpenPopupWith(client, url, is_devtools, nullptr);
  }
  CefRefPtr<CefBrowserView> OpenPopupWith(CefRefPtr<CefClient> client, const CefString& url, bool is_devtools,
                                          PopupBrowserMaker make);

  void WindowChanged(bool added) override {
    ViewNode::WindowChanged(added);
    WindowImpl* window = Window();
    if (added && window && !browser_ && !browser_created_) {
      // Set before the browser is made, so a nested call cannot make a second one. It stays set
      // even if creation fails, so there is one attempt per view.
      browser_created_ = true;
      CefWindowInfo info;
      CefPoint o = OffsetInWindow();
      info.SetAsChild(window->GetWindowHandle(), CefRect(o.x, o.y, bounds.width, bounds.height));
      if (make_) {
        PopupBrowserMaker make = std::move(make_);
        make_ = nullptr;
        browser_ = make(info);
      } else {
        browser_ = CefBrowserHost::CreateBrowserSync(info, client_, url_, settings_, extra_info_, context_);
      }
      if (browser_) {
        browser_id_ = browser_->GetIdentifier();
        // Registered before the delegate is told, so GetForBrowser already works inside
        // OnBrowserCreated.
        BrowserViews()[browser_id_] = this;
        if (auto d = dynamic_cast<CefBrowserViewDelegate*>(delegate.get())) d->OnBrowserCreated(this, browser_);
        // Bounds may have changed while the browser was being made, when BoundsChanged still had
        // nothing to move.
        BoundsChanged();
      }
    }
  }
  // A browser view asks for the size it was last given (the page's size after an auto-resize).
  CefSize IntrinsicSize() override { return CefSize(bounds.width, bounds.height); }
  void BoundsChanged() override {
    if (!browser_) return;
    if (HWND hwnd = browser_->GetHost()->GetWindowHandle()) {
      // The browser window is a child of the top-level window, not of the panel around the view,
      // so its position is summed up to the client area.
      CefPoint o = OffsetInWindow();
      MoveWindow(hwnd, o.x, o.y, bounds.width, bounds.height, TRUE);
    }
  }

 private:
  CefRefPtr<CefClient> client_;
  CefString url_;
  CefBrowserSettings settings_;
  CefRefPtr<CefDictionaryValue> extra_info_;
  CefRefPtr<CefRequestContext> context_;
  CefRefPtr<CefBrowser> browser_;
  // A popup's browser: made by its opener's browser.
  PopupBrowserMaker make_;
  int browser_id_ = 0;
  bool browser_created_ = false;
  bool prefer_accelerators_ = false;
  IMPLEMENT_REFCOUNTING(BrowserViewImpl);
};

// The framework's own window for a popup that no delegate shows.
class DefaultPopupWindow : public CefWindowDelegate {
 public:
  explicit DefaultPopupWindow(CefRefPtr<CefBrowserView> view) : view_(view) {}
  void OnWindowCreated(CefRefPtr<CefWindow> window) override {
    window->AddChildView(view_);
    window->Show();
  }
  void OnWindowDestroyed(CefRefPtr<CefWindow>) override { view_ = nullptr; }
  bool CanClose(CefRefPtr<CefWindow>) override {
    CefRefPtr<CefBrowser> browser = view_ ? view_->GetBrowser() : nullptr;
    // Without a browser the window may close at once. If TryCloseBrowser returns false,
    // WindowImpl::Close returns and the window stays open until another Close succeeds.
    return !browser || browser->GetHost()->TryCloseBrowser();
  }

 private:
  CefRefPtr<CefBrowserView> view_;
  IMPLEMENT_REFCOUNTING(DefaultPopupWindow);
};

// The popup shares the opener's settings and request context, and the opener's delegate chooses
// the popup's delegate. If that opener delegate then returns true it has taken over showing the
// view; otherwise, or without a delegate, DefaultPopupWindow shows it.
CefRefPtr<CefBrowserView> BrowserViewImpl::OpenPopupWith(CefRefPtr<CefClient> client, const CefString& url,
                                                          bool is_devtools, PopupBrowserMaker make) {
  auto d = dynamic_cast<CefBrowserViewDelegate*>(delegate.get());
  CefRefPtr<CefBrowserViewDelegate> popup_delegate =
      d ? d->GetDelegateForPopupBrowserView(this, settings_, client, is_devtools) : nullptr;
  CefRefPtr<BrowserViewImpl> popup = new BrowserViewImpl(client, url, settings_, nullptr, context_, popup_delegate);
  // Set before the delegate sees the popup: putting the view into a window there already uses the
  // maker.
  popup->make_ = std::move(make);
  if (d && (d = dynamic_cast<CefBrowserViewDelegate*>(delegate.get())) &&
      d->OnPopupBrowserViewCreated(this, popup, is_devtools))
    return popup;
  CefWindow::CreateTopLevelWindow(new DefaultPopupWindow(popup));
  return popup;
}

}  // namespace

// WindowImpl is defined in this unit only, so the other views code reaches it through this and the
// next functions.
void ShowWindowMenu(WindowImpl* window, CefRefPtr<CefMenuModel> model, const CefPoint& point,
                    cef_menu_anchor_position_t anchor, CefRefPtr<CefButton> button) {
  window->Menu(model, point, anchor, button);
}
void SetWindowFocus(WindowImpl* window, ViewNode* node) {
  if (window) window->SetFocus(node);
}
ViewNode* WindowFocus(WindowImpl* window) { return window ? window->Focused() : nullptr; }
CefRefPtr<CefWindow> WindowRef(WindowImpl* window) { return window; }
CefRect WindowClientInScreen(WindowImpl* window) {
  return window ? window->GetClientAreaBoundsInScreen() : CefRect();
}

CefRefPtr<CefBrowserView> OpenPopupView(CefRefPtr<CefBrowserView> opener, CefRefPtr<CefClient> client,
                                        const CefString& url, PopupBrowserMaker make) {
  // A null opener or one of another type gives null, and then the maker is never called.
  auto* view = dynamic_cast<BrowserViewImpl*>(opener.get());
  return view ? view->OpenPopupWith(client, url, false, std::move(make)) : nullptr;
}

// Returns references of its own, so a caller can close windows while going through the list. The
// order follows the window handles, not creation.
std::vector<CefRefPtr<CefWindow>> LiveWindows() {
  std::vector<CefRefPtr<CefWindow>> out;
  for (auto& [hwnd, w] : Windows()) out.push_back(w);
  return out;
}

}  // namespace cef_views

CefRefPtr<CefWindow> CefWindow::CreateTopLevelWindow(CefRefPtr<CefWindowDelegate> delegate) {
  // The window and view registries have no locks, so windows must be made on the UI thread.
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<cef_views::WindowImpl> window = new cef_views::WindowImpl(delegate);
  window->CreateNative();
  // The native window exists now, so the delegate can add views to it; it stays hidden until
  // something calls Show.
  if (delegate) delegate->OnWindowCreated(window.get());
  return window.get();
}

CefRefPtr<CefBrowserView> CefBrowserView::CreateBrowserView(CefRefPtr<CefClient> client, const CefString& url,
                                                            const CefBrowserSettings& settings,
                                                            CefRefPtr<CefDictionaryValue> extra_info,
                                                            CefRefPtr<CefRequestContext> request_context,
                                                            CefRefPtr<CefBrowserViewDelegate> delegate) {
  return new cef_views::BrowserViewImpl(client, url, settings, extra_info, request_context, delegate);
}

CefRefPtr<CefBrowserView> CefBrowserView::GetForBrowser(CefRefPtr<CefBrowser> browser) {
  if (!browser) return nullptr;
  auto& views = cef_views::BrowserViews();
  auto it = views.find(browser->GetIdentifier());
  return it == views.end() ? nullptr : it->second;
}
