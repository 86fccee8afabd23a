// Window geometry, show states, painting into off-screen cairo surfaces, activation and focus,
// hit testing, injected mouse and keyboard input, monitors and DPI, and pictures of windows.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

#include "../testing/window_testing.h"
#include "gdi_internal.h"
#include "screen_internal.h"
#include "utf_internal.h"
#include "ui_internal.h"
#include "win/internal/thread_tasks.h"
#include "win/screen_capture.h"
#include "win/window_layout.h"
#include "x_display.h"

namespace orvik_win_internal {
namespace {

using orvik::win::testing::MonitorSpec;

// State shared by the input, activation and focus code, guarded by LayoutMutex(). Windows are kept
// as handles, not as WindowInfo pointers, so an entry can outlive its window; code that is about
// to use one looks it up with FindWindowInfo first.
struct LayoutState {
  // Empty means that the built-in monitor of Monitors() applies.
  std::vector<MonitorSpec> monitors;
  std::uint64_t next_z = 1;
  HWND active = nullptr;
  HWND focus = nullptr;
  // While set, client mouse messages go to this window without a hit test, wherever the pointer
  // is.
  HWND capture = nullptr;
  POINT cursor{0, 0};
  // The window MouseMove last found by hit test; UpdateHover compares it with the next one to see
  // who has been left.
  HWND hover = nullptr;
  // A caption drag or edge sizing that DefWindowProc started on WM_NCLBUTTONDOWN.
  HWND drag_window = nullptr;
  // HTCAPTION moves the window, an edge or corner code sizes it.
  int drag_hit = 0;
  // Pointer position and window rectangle at the button down. ContinueDrag works from these two at
  // each move, so a correction the window makes in one step does not add up over the next ones.
  POINT drag_start{};
  RECT drag_rect{};
  // A caption button pressed (HTCLOSE, HTMINBUTTON, HTMAXBUTTON) waiting for the button up.
  HWND pressed_window = nullptr;
  int pressed_hit = 0;
  bool button_down = false;
  // Optional, because 0 is itself a choice (dismiss the menu).
  std::optional<UINT> next_menu_command;
  // The last left press of the display's pointer, for double clicks.
  DWORD last_press_time = 0;
  POINT last_press{};
  HWND last_press_window = nullptr;
  int last_press_hit = HTNOWHERE;
  // True when the last press may be the first half of a double click: false before the first press
  // and after a completed pair.
  bool press_armed = false;
};
// Allocated once and never freed, so it is still there for code that runs during process exit. It
// does no locking of its own; that is up to the caller.
LayoutState& L() {
  static auto* s = new LayoutState;
  return *s;
}

// Returns a copy that can be read without the lock. The list is never empty, and callers rely on
// this when they take element 0 unchecked. The fallback has a work area 40 pixels shorter than the
// screen.
std::vector<MonitorSpec> Monitors() {
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  if (!L().monitors.empty()) return L().monitors;
  return {MonitorSpec{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96}};
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }
// The style bit decides, not the parent field: a top-level window may have an owner in `parent`,
// yet its rectangle is in screen coordinates.
bool IsChildStyle(const WindowInfo& w) { return (w.style & WS_CHILD) != 0; }

// Screen offset of a window's client origin.
POINT ClientOrigin(const std::shared_ptr<WindowInfo>& w) {
  // A child's rectangle counts from its parent's client origin, so the origins add up along the
  // chain. A top-level window at (100, 50) with insets 8 and 31 and a borderless child at (10, 20)
  // give (100+8+10, 50+31+20) = (118, 101). A parent that is gone adds nothing.
  POINT p{w->rect.left + w->nc_inset.left, w->rect.top + w->nc_inset.top};
  if (IsChildStyle(*w) && w->parent) {
    if (auto parent = FindWindowInfo(w->parent)) {
      POINT o = ClientOrigin(parent);
      p.x += o.x;
      p.y += o.y;
    }
  }
  return p;
}

// The whole window with its frame, in screen coordinates. It adds the client origin of the parent,
// not of the window, so the window's own insets stay out of the result.
RECT ScreenRect(const std::shared_ptr<WindowInfo>& w) {
  RECT r = w->rect;
  if (IsChildStyle(*w) && w->parent) {
    if (auto parent = FindWindowInfo(w->parent)) {
      POINT o = ClientOrigin(parent);
      OffsetRect(&r, o.x, o.y);
    }
  }
  return r;
}

// Climbs while the window is a child with a live parent. If the parent is gone, the last window
// found is returned, so the result is null only for a null argument.
std::shared_ptr<WindowInfo> TopLevelOf(std::shared_ptr<WindowInfo> w) {
  while (w && IsChildStyle(*w) && w->parent) {
    auto p = FindWindowInfo(w->parent);
    if (!p) break;
    w = p;
  }
  return w;
}

// The centre of the rectangle decides, not the overlap: the monitor that contains it wins,
// otherwise the nearest one by squared distance. At equal distance the lower index stays.
std::size_t MonitorIndexForRect(const RECT& r) {
  auto monitors = Monitors();
  POINT c{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  std::size_t best = 0;
  long best_distance = -1;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const RECT& m = monitors[i].rect;
    if (PtInRect(&m, c)) return i;
    // Right and bottom edges are exclusive, hence the + 1: on a monitor from 0 to 1920, a centre
    // at x = 1930 is 1930 - 1920 + 1 = 11 away, one at x = -5 is 5 away.
    long dx = c.x < m.left ? m.left - c.x : (c.x >= m.right ? c.x - m.right + 1 : 0);
    long dy = c.y < m.top ? m.top - c.y : (c.y >= m.bottom ? c.y - m.bottom + 1 : 0);
    long d = dx * dx + dy * dy;
    if (best_distance < 0 || d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

// A child takes the DPI of the monitor its top-level window is on, so a whole window tree shares
// one value.
UINT DpiOf(const std::shared_ptr<WindowInfo>& w) {
  auto top = TopLevelOf(w);
  if (!top) return Monitors()[0].dpi;
  return Monitors()[MonitorIndexForRect(top->rect)].dpi;
}

// The client surface; made (or remade at a new size) on demand, filled with the class brush.
cairo_surface_t* Surface(const std::shared_ptr<WindowInfo>& w) {
  // The insets may add up to more than the window, for example at zero size; the client area is
  // then empty rather than negative. Callers hold LayoutMutex(), because w->surface may be
  // replaced below.
  int cw = std::max(0, Width(w->rect) - w->nc_inset.left - w->nc_inset.right);
  int ch = std::max(0, Height(w->rect) - w->nc_inset.top - w->nc_inset.bottom);
  auto* s = static_cast<cairo_surface_t*>(w->surface.get());
  // The surface is at least 1 x 1 even for an empty client area. The comparison uses the same
  // lower limit; without it an empty window would get a new surface at each call.
  if (s && cairo_image_surface_get_width(s) == std::max(cw, 1) && cairo_image_surface_get_height(s) == std::max(ch, 1))
    return s;
  cairo_surface_t* fresh = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(cw, 1), std::max(ch, 1));
  cairo_t* cr = cairo_create(fresh);
  cairo_set_source_rgb(cr, 1, 1, 1);
  if (w->background) {
    COLORREF c = BrushColor(w->background);
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
  }
  cairo_paint(cr);
  // The old picture is laid over the new background at the top left, so a resized window keeps its
  // content until it paints. This has to come before w->surface is assigned, which may free the
  // old surface.
  if (s) {
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  w->surface = std::shared_ptr<void>(fresh, [](void* p) { cairo_surface_destroy(static_cast<cairo_surface_t*>(p)); });
  return fresh;
}

// Marks the window and posts at most one paint task at a time: several invalidations before the
// task runs end in one WM_PAINT. A request without `erase` does not cancel an earlier one with it;
// BeginPaint clears both marks.
void SchedulePaint(const std::shared_ptr<WindowInfo>& w, bool erase) {
  bool post = false;
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    w->needs_paint = true;
    if (erase) w->erase_pending = true;
    if (!w->paint_posted) {
      w->paint_posted = true;
      post = true;
    }
  }
  if (!post) return;
  // The task carries the handle, not the WindowInfo, so that a window destroyed in the meantime is
  // simply skipped.
  HWND hwnd = w->hwnd;
  // Windows delivers WM_PAINT when the queue is otherwise idle; a queued task comes close.
  orvik::win::internal::PostTaskToThread(
      w->thread_id,
      [hwnd] {
        auto info = FindWindowInfo(hwnd);
        if (!info) return;
        bool due;
        {
          std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
          // Cleared before WM_PAINT is sent, so that an invalidation during the painting can post
          // a new task. needs_paint may already be false here if UpdateWindow painted first; then
          // nothing is sent.
          info->paint_posted = false;
          due = info->needs_paint;
        }
        if (due) SendMessageW(hwnd, WM_PAINT, 0, 0);
      },
      0);
}

// ChildWindows also lists owned top-level windows. They are not part of this window's picture, so
// the recursion follows WS_CHILD windows only.
void InvalidateTree(const std::shared_ptr<WindowInfo>& w, bool erase, bool children) {
  SchedulePaint(w, erase);
  if (!children) return;
  for (auto& c : ChildWindows(w->hwnd))
    if (IsChildStyle(*c)) InvalidateTree(c, erase, true);
}

// Sends WM_PAINT at once instead of waiting for the posted task, parent first, then its children.
// Windows without a paint due get no message, but their children are still looked at.
void PaintNow(const std::shared_ptr<WindowInfo>& w, bool children) {
  bool due;
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    due = w->needs_paint;
  }
  if (due) SendMessageW(w->hwnd, WM_PAINT, 0, 0);
  if (!children) return;
  for (auto& c : ChildWindows(w->hwnd))
    if (IsChildStyle(*c)) PaintNow(c, true);
}

// At 96 DPI a sizable window with a caption gets 4 + 4 = 8 on each side and 8 + 23 = 31 at the
// top; at 144 DPI 6 + 6 = 12 and 12 + 34 = 46. AdjustWindowRectExForDpi must use the same numbers,
// or windows sized with it get the wrong client area.
RECT DefaultNcInset(const std::shared_ptr<WindowInfo>& w) {
  RECT inset{0, 0, 0, 0};
  UINT dpi = DpiOf(w);
  if (w->style & WS_THICKFRAME) {
    int f = GetSystemMetricsForDpi(SM_CXFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
    inset = {f, f, f, f};
  } else if (w->style & (WS_BORDER | WS_DLGFRAME)) {
    inset = {1, 1, 1, 1};
  }
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared: a
  // window with just WS_BORDER has no caption.
  if ((w->style & WS_CAPTION) == WS_CAPTION) inset.top += GetSystemMetricsForDpi(SM_CYCAPTION, dpi);
  return inset;
}

// Asks the window for its client area within `rect` (WM_NCCALCSIZE) and stores the insets.
void CalcNonClient(const std::shared_ptr<WindowInfo>& w, const RECT& rect) {
  // The window shrinks rgrc[0] in place, and what it took off each side becomes the inset. All
  // three rectangles start as the new one. If the window is gone, rgrc[0] stays as it is and the
  // insets come out as zero.
  NCCALCSIZE_PARAMS params{};
  params.rgrc[0] = rect;
  params.rgrc[1] = rect;
  params.rgrc[2] = rect;
  CallWindow(w->hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
  const RECT& c = params.rgrc[0];
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  // A window may answer with a client area larger than itself; such a side counts as zero.
  w->nc_inset = {std::max<LONG>(0, c.left - rect.left), std::max<LONG>(0, c.top - rect.top),
                 std::max<LONG>(0, rect.right - c.right), std::max<LONG>(0, rect.bottom - c.bottom)};
}

// WM_SIZE comes first, with the client size and the show state, then WM_MOVE with the client
// origin. The new rectangle, insets and show_state must be stored before the call, since all of
// them are read back here.
void SendSizeMessages(const std::shared_ptr<WindowInfo>& w, bool moved, bool sized) {
  RECT client{};
  GetClientRect(w->hwnd, &client);
  if (sized) {
    WPARAM kind = w->show_state == 1 ? SIZE_MINIMIZED : (w->show_state == 2 ? SIZE_MAXIMIZED : SIZE_RESTORED);
    CallWindow(w->hwnd, WM_SIZE, kind, MAKELPARAM(client.right, client.bottom));
  }
  if (moved) {
    POINT o = ClientOrigin(w);
    CallWindow(w->hwnd, WM_MOVE, 0, MAKELPARAM(o.x, o.y));
  }
}

// Moves and sizes without the z-order: the common part of SetWindowPos, MoveWindow and show states.
// True when it sent WM_SIZE.
bool ApplyRect(const std::shared_ptr<WindowInfo>& w, RECT r, bool frame_changed) {
  RECT old;
  RECT old_inset;
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    old = w->rect;
    old_inset = w->nc_inset;
  }
  // Taken from the old rectangle before it is overwritten. The insets are asked for next, against
  // the new rectangle, so that both are in place when the size messages go out.
  bool sized = Width(r) != Width(old) || Height(r) != Height(old);
  bool moved = r.left != old.left || r.top != old.top;
  if (sized || frame_changed) CalcNonClient(w, r);
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    w->rect = r;
    // Changed insets change the client area even when the outer rectangle stays the same, for
    // example after SWP_FRAMECHANGED, so the window must hear WM_SIZE then too.
    if (std::memcmp(&old_inset, &w->nc_inset, sizeof old_inset) != 0) sized = true;
  }
  WINDOWPOS pos{w->hwnd, nullptr, r.left, r.top, Width(r), Height(r), 0};
  // Sent even when nothing changed. From here on the window's procedure runs, so the lock is
  // released and the new rectangle is already stored for handlers that ask for it.
  CallWindow(w->hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  if (sized || moved) SendSizeMessages(w, moved, sized);
  // A plain move needs no repaint: the surface holds the client area relative to its own origin.
  // Children are not invalidated, as their own surfaces keep their size.
  if (sized || frame_changed) InvalidateTree(w, true, false);
  XWindowChanged(w->hwnd);
  return sized;
}

// Keeps `visible` and the WS_VISIBLE style bit in step. A call that changes nothing returns before
// any message. Showing a window marks its whole tree for painting.
void SetVisible(const std::shared_ptr<WindowInfo>& w, bool visible) {
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    if (w->visible == visible) return;
    w->visible = visible;
    if (visible)
      w->style |= WS_VISIBLE;
    else
      w->style &= ~static_cast<DWORD>(WS_VISIBLE);
  }
  CallWindow(w->hwnd, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
  if (visible) InvalidateTree(w, true, true);
  XWindowChanged(w->hwnd);
}

// WM_ACTIVATEAPP to the top-level windows of the calling thread.
void ActivateApp(bool active) {
  const DWORD thread = CurrentThreadId();
  for (auto& t : ChildWindows(nullptr))
    if (t->thread_id == thread && !IsChildStyle(*t)) CallWindow(t->hwnd, WM_ACTIVATEAPP, active ? TRUE : FALSE, 0);
}

// Records the new active window first, then sends the messages: application, old window, new
// window. WM_ACTIVATE normally leads through DefLayoutProc to SetFocus, which then finds the
// window already active and does not activate it a second time.
void Activate(const std::shared_ptr<WindowInfo>& top, WPARAM how) {
  HWND previous;
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    previous = L().active;
    if (previous == top->hwnd) return;
    L().active = top->hwnd;
    top->z = NextZOrder();
  }
  // The application comes to the front (at its start, or after another program had it).
  if (!previous) ActivateApp(true);
  // The recorded window may have been destroyed since it was active.
  if (previous && FindWindowInfo(previous)) {
    CallWindow(previous, WM_NCACTIVATE, FALSE, 0);
    CallWindow(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(top->hwnd));
  }
  CallWindow(top->hwnd, WM_NCACTIVATE, TRUE, 0);
  CallWindow(top->hwnd, WM_ACTIVATE, how, reinterpret_cast<LPARAM>(previous));
  XWindowChanged(top->hwnd);
}

// The deepest visible window under a screen point with its hit-test code.
struct Hit {
  // Null when nothing was hit, or when the window that has the capture no longer exists.
  std::shared_ptr<WindowInfo> window;
  int code = HTNOWHERE;
};

// Goes through the children from the top one down and asks the window itself last. A child that
// answers HTTRANSPARENT is passed over, so the sibling beneath it or the parent gets its turn. The
// caller has already checked that the point lies in `w`; a part of a child outside its parent is
// therefore never hit.
Hit HitChildren(const std::shared_ptr<WindowInfo>& w, POINT pt) {
  auto children = ChildWindows(w->hwnd);
  std::sort(children.begin(), children.end(), [](auto& a, auto& b) { return a->z > b->z; });
  for (auto& c : children) {
    if (!IsChildStyle(*c) || !c->visible) continue;
    RECT r = ScreenRect(c);
    if (!PtInRect(&r, pt)) continue;
    Hit h = HitChildren(c, pt);
    if (h.window && h.code != HTTRANSPARENT) return h;
  }
  int code = static_cast<int>(CallWindow(w->hwnd, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y)));
  return {w, code};
}

// Topmost windows come before all others, whatever their z; z decides within each group. A
// top-level window that answers HTTRANSPARENT lets the one below it be tried.
Hit HitTest(POINT pt) {
  auto tops = ChildWindows(nullptr);
  std::sort(tops.begin(), tops.end(), [](auto& a, auto& b) {
    bool ta = (a->ex_style & WS_EX_TOPMOST) != 0, tb = (b->ex_style & WS_EX_TOPMOST) != 0;
    if (ta != tb) return ta;
    return a->z > b->z;
  });
  for (auto& t : tops) {
    if (!t->visible || t->message_only || t->show_state == 1) continue;
    if (!PtInRect(&t->rect, pt)) continue;
    Hit h = HitChildren(t, pt);
    if (h.code == HTTRANSPARENT) continue;
    return h;
  }
  return {};
}

// Under capture the point may lie outside the client area, and the result is then negative or too
// large: screen (95, 40) with a client origin of (108, 81) gives (-13, -41). Receivers must read
// both halves as signed.
void SendClientMouse(const std::shared_ptr<WindowInfo>& w, UINT msg, POINT screen, WPARAM keys) {
  POINT o = ClientOrigin(w);
  CallWindow(w->hwnd, msg, keys, MAKELPARAM(screen.x - o.x, screen.y - o.y));
}

// Stores the new window first and then tells the old one. A leave request is good for one message:
// it is cleared before WM_MOUSELEAVE goes out, so the window must call TrackMouseEvent again for
// the next.
void UpdateHover(const std::shared_ptr<WindowInfo>& now) {
  HWND old;
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    old = L().hover;
    L().hover = now ? now->hwnd : nullptr;
  }
  if (old && (!now || old != now->hwnd)) {
    if (auto o = FindWindowInfo(old)) {
      bool tracking;
      {
        std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
        tracking = o->tracking_leave;
        o->tracking_leave = false;
      }
      if (tracking) CallWindow(old, WM_MOUSELEAVE, 0, 0);
    }
  }
}

// A sizing drag: the new rectangle for the edge code under the cursor's offset.
RECT SizedRect(RECT r, int hit, int dx, int dy) {
  // Just the dragged edges move; the others stay. {100, 100, 500, 400} with HTTOPLEFT, dx = 20 and
  // dy = -10 becomes {120, 90, 500, 400}. The result may be too small or inverted; ContinueDrag
  // corrects that.
  switch (hit) {
    case HTLEFT: r.left += dx; break;
    case HTRIGHT: r.right += dx; break;
    case HTTOP: r.top += dy; break;
    case HTBOTTOM: r.bottom += dy; break;
    case HTTOPLEFT: r.left += dx; r.top += dy; break;
    case HTTOPRIGHT: r.right += dx; r.top += dy; break;
    case HTBOTTOMLEFT: r.left += dx; r.bottom += dy; break;
    case HTBOTTOMRIGHT: r.right += dx; r.bottom += dy; break;
    default: break;
  }
  return r;
}

// The WMSZ codes start at 1, so 0 can mean "not an edge"; WM_NCLBUTTONDOWN uses this to see
// whether a hit starts a sizing drag.
int EdgeFromHit(int hit) {
  switch (hit) {
    case HTLEFT: return WMSZ_LEFT;
    case HTRIGHT: return WMSZ_RIGHT;
    case HTTOP: return WMSZ_TOP;
    case HTTOPLEFT: return WMSZ_TOPLEFT;
    case HTTOPRIGHT: return WMSZ_TOPRIGHT;
    case HTBOTTOM: return WMSZ_BOTTOM;
    case HTBOTTOMLEFT: return WMSZ_BOTTOMLEFT;
    case HTBOTTOMRIGHT: return WMSZ_BOTTOMRIGHT;
    default: return 0;
  }
}

// One step of a drag: the total offset since the button went down is applied to the rectangle of
// that moment. If the window is gone, nothing happens, and MouseUp clears the drag.
void ContinueDrag(POINT pt) {
  HWND hwnd;
  int hit;
  POINT start;
  RECT start_rect;
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    hwnd = L().drag_window;
    hit = L().drag_hit;
    start = L().drag_start;
    start_rect = L().drag_rect;
  }
  auto w = FindWindowInfo(hwnd);
  if (!w) return;
  int dx = pt.x - start.x, dy = pt.y - start.y;
  if (hit == HTCAPTION) {
    RECT r = start_rect;
    OffsetRect(&r, dx, dy);
    // The window may change the rectangle to snap or confine itself. Only its position is used
    // afterwards: SWP_NOSIZE keeps the size.
    CallWindow(hwnd, WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
    SetWindowPos(hwnd, nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  RECT r = SizedRect(start_rect, hit, dx, dy);
  MINMAXINFO mmi{};
  // Set beforehand, so that a window that does not answer is held to at least 1 x 1.
  mmi.ptMinTrackSize = {1, 1};
  mmi.ptMaxTrackSize = {100000, 100000};
  CallWindow(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  int edge = EdgeFromHit(hit);
  // The window may correct the rectangle here; the minimum size is applied afterwards and so holds
  // for its answer too.
  CallWindow(hwnd, WM_SIZING, static_cast<WPARAM>(edge), reinterpret_cast<LPARAM>(&r));
  // The minimum track size holds the edge that is not being dragged.
  if (Width(r) < mmi.ptMinTrackSize.x) {
    // With left = 450, right = 500 and a minimum width of 200, a drag of the left edge gives left
    // = 500 - 200 = 300. Moving the right edge instead would make the window slide along with the
    // pointer.
    if (hit == HTLEFT || hit == HTTOPLEFT || hit == HTBOTTOMLEFT)
      r.left = r.right - mmi.ptMinTrackSize.x;
    else
      r.right = r.left + mmi.ptMinTrackSize.x;
  }
  if (Height(r) < mmi.ptMinTrackSize.y) {
    if (hit == HTTOP || hit == HTTOPLEFT || hit == HTTOPRIGHT)
      r.top = r.bottom - mmi.ptMinTrackSize.y;
    else
      r.bottom = r.top + mmi.ptMinTrackSize.y;
  }
  SetWindowPos(hwnd, nullptr, r.left, r.top, Width(r), Height(r), SWP_NOZORDER | SWP_NOACTIVATE);
}

// Draws the window with its top left corner at (x, y) of the target: the frame, the client surface
// over it, then the visible children. It uses the surfaces as they are and sends no WM_PAINT.
void Compose(cairo_t* cr, const std::shared_ptr<WindowInfo>& w, int x, int y) {
  int width = Width(w->rect), height = Height(w->rect);
  cairo_save(cr);
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  if (w->nc_inset.left || w->nc_inset.top || w->nc_inset.right || w->nc_inset.bottom) {
    // The system frame: a plain grey border and caption.
    cairo_set_source_rgb(cr, 0.94, 0.94, 0.94);
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
  }
  int cx = x + w->nc_inset.left, cy = y + w->nc_inset.top;
  cairo_surface_t* s;
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    s = Surface(w);
    // An own reference keeps the surface alive after the lock is released, even if another thread
    // resizes the window and Surface() replaces it.
    cairo_surface_reference(s);
  }
  // Narrows the clip to the client area, so that neither the surface nor a child can draw over the
  // frame or outside the parent.
  cairo_rectangle(cr, cx, cy, width - w->nc_inset.left - w->nc_inset.right, height - w->nc_inset.top - w->nc_inset.bottom);
  cairo_clip(cr);
  cairo_set_source_surface(cr, s, cx, cy);
  cairo_paint(cr);
  cairo_surface_destroy(s);
  auto children = ChildWindows(w->hwnd);
  // Lowest first, the reverse of HitChildren: the window on top is drawn last and covers the
  // others.
  std::sort(children.begin(), children.end(), [](auto& a, auto& b) { return a->z < b->z; });
  for (auto& c : children)
    if (IsChildStyle(*c) && c->visible) Compose(cr, c, cx + c->rect.left, cy + c->rect.top);
  // Gives back the caller's clip. Without it each sibling would be drawn inside the clip of the
  // one before.
  cairo_restore(cr);
}

}  // namespace

// The caller owns the returned surface and frees it with cairo_surface_destroy; null when the
// window is gone. Paints that are due are not done first; ComposeWindow does that.
cairo_surface_t* ComposeWindowPicture(HWND hwnd) {
  auto w = FindWindowInfo(hwnd);
  if (!w) return nullptr;
  int width, height;
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    width = std::max(1, Width(w->rect));
    height = std::max(1, Height(w->rect));
  }
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(out);
  Compose(cr, w, 0, 0);
  cairo_destroy(cr);
  cairo_surface_flush(out);
  return out;
}

std::vector<MonitorSpec> CurrentMonitors() { return Monitors(); }

// Recursive, because code that holds it calls functions that take it again, as ShowWindow does
// with Monitors(). Window procedures should be called without it: they may take long, and other
// threads would wait.
std::recursive_mutex& LayoutMutex() {
  static auto* m = new std::recursive_mutex;
  return *m;
}

// Sets rectangle, z-order and background without sending a message. The insets are still zero
// afterwards; CalcWindowNonClient asks the window for them.
void InitWindowGeometry(const std::shared_ptr<WindowInfo>& w, int x, int y, int cx, int cy) {
  bool child = IsChildStyle(*w);
  if (!child) {
    RECT work = Monitors()[0].work;
    // CW_USEDEFAULT in x replaces y as well, and in cx also cy, whatever was passed there. With
    // the built-in monitor the result is (26, 26) and 1440 x 780, three quarters of 1920 x 1040.
    // For children the defaults are zero.
    if (x == CW_USEDEFAULT) {
      x = work.left + 26;
      y = work.top + 26;
    }
    if (cx == CW_USEDEFAULT) {
      cx = Width(work) * 3 / 4;
      cy = Height(work) * 3 / 4;
    }
  } else {
    if (x == CW_USEDEFAULT) x = y = 0;
    if (cx == CW_USEDEFAULT) cx = cy = 0;
  }
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  w->rect = {x, y, x + std::max(cx, 0), y + std::max(cy, 0)};
  w->z = NextZOrder();
  w->background = ClassBackground(w->class_name);
}

void CalcWindowNonClient(HWND hwnd) {
  if (auto w = FindWindowInfo(hwnd)) CalcNonClient(w, w->rect);
}

void FinishWindowCreation(HWND hwnd) {
  auto w = FindWindowInfo(hwnd);
  if (!w) return;
  // CreateWindowExW's own WM_SIZE and WM_MOVE, then the initial show state of the style.
  SendSizeMessages(w, true, true);
  if (w->style & WS_VISIBLE) {
    {
      std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
      // The bit goes off until SetVisible sets it together with `visible`. Otherwise the messages
      // ShowWindow sends before that would find a visible style on a window that is not shown yet.
      w->style &= ~static_cast<DWORD>(WS_VISIBLE);
    }
    int cmd = (w->style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : ((w->style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : SW_SHOWNA);
    ShowWindow(hwnd, cmd);
  } else if (w->style & (WS_MAXIMIZE | WS_MINIMIZE)) {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    // A window created hidden just takes on its state, without messages. The normal rectangle is
    // saved before the work area replaces it, so a later restore finds it.
    w->restore_rect = w->rect;
    w->show_state = (w->style & WS_MAXIMIZE) ? 2 : 1;
    if (w->show_state == 2) w->rect = Monitors()[MonitorIndexForRect(w->rect)].work;
  }
}

// True means that the message was handled and *result holds the answer; false leaves it to the
// caller. *result starts at 0, and the cases below set it only for another answer.
bool DefLayoutProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
  auto w = FindWindowInfo(hwnd);
  if (!w) return false;
  *result = 0;
  switch (msg) {
    case WM_NCCALCSIZE: {
      if (!lp) return true;
      auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
      RECT inset = DefaultNcInset(w);
      RECT& r = params->rgrc[0];
      r.left += inset.left;
      r.top += inset.top;
      r.right -= inset.right;
      r.bottom -= inset.bottom;
      // A window smaller than its frame gets an empty client area, not an inverted one: 10 pixels
      // wide with insets of 8 gives left = 8 and right = 2, and right is then set to 8.
      if (r.right < r.left) r.right = r.left;
      if (r.bottom < r.top) r.bottom = r.top;
      return true;
    }
    case WM_NCHITTEST: {
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      RECT r = ScreenRect(w);
      if (!PtInRect(&r, pt)) {
        *result = HTNOWHERE;
        return true;
      }
      POINT o = ClientOrigin(w);
      RECT client{};
      GetClientRect(hwnd, &client);
      OffsetRect(&client, o.x, o.y);
      // The client area is tested before the sizing edges. A window that takes over its frame
      // through WM_NCCALCSIZE thus gets HTCLIENT right up to its border.
      if (PtInRect(&client, pt)) {
        *result = HTCLIENT;
        return true;
      }
      if (w->style & WS_THICKFRAME) {
        int f = GetSystemMetricsForDpi(SM_CXFRAME, DpiOf(w)) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, DpiOf(w));
        // With r.left = 100 and f = 8, x = 107 is still on the left edge and 108 is not. Corners
        // are tested before sides, since a corner point meets both conditions.
        bool left = pt.x < r.left + f, right = pt.x >= r.right - f;
        bool top = pt.y < r.top + f, bottom = pt.y >= r.bottom - f;
        if (top && left) *result = HTTOPLEFT;
        else if (top && right) *result = HTTOPRIGHT;
        else if (bottom && left) *result = HTBOTTOMLEFT;
        else if (bottom && right) *result = HTBOTTOMRIGHT;
        else if (left) *result = HTLEFT;
        else if (right) *result = HTRIGHT;
        else if (top) *result = HTTOP;
        else if (bottom) *result = HTBOTTOM;
        // HTNOWHERE is 0, so a zero here means that no edge matched and the point is on the
        // caption or the plain border.
        if (*result) return true;
      }
      *result = ((w->style & WS_CAPTION) == WS_CAPTION && pt.y < client.top) ? HTCAPTION : HTBORDER;
      return true;
    }
    case WM_NCLBUTTONDOWN: {
      int hit = static_cast<int>(wp);
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      auto top = TopLevelOf(w);
      // This only records how the drag began. MouseMove then carries it on through ContinueDrag,
      // and MouseUp ends it with WM_EXITSIZEMOVE. The top-level window is dragged even when a
      // child got the message.
      if (hit == HTCAPTION || EdgeFromHit(hit)) {
        if (hit == HTCAPTION && top->show_state == 2) return true;  // a maximised window stays put
        {
          std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
          L().drag_window = top->hwnd;
          L().drag_hit = hit;
          L().drag_start = pt;
          L().drag_rect = top->rect;
        }
        CallWindow(top->hwnd, WM_ENTERSIZEMOVE, 0, 0);
      } else if (hit == HTCLOSE || hit == HTMINBUTTON || hit == HTMAXBUTTON) {
        // The button does nothing yet: MouseUp runs the command if the release is on the same
        // button of the same window.
        std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
        L().pressed_window = top->hwnd;
        L().pressed_hit = hit;
      }
      return true;
    }
    case WM_NCLBUTTONDBLCLK:
      if (wp == HTCAPTION) {
        auto top = TopLevelOf(w);
        SendMessageW(top->hwnd, WM_SYSCOMMAND, top->show_state == 2 ? SC_RESTORE : SC_MAXIMIZE, 0);
      }
      return true;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of wParam itself, so they are masked out before the
      // comparison.
      switch (wp & 0xFFF0) {
        case SC_CLOSE: SendMessageW(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        default: break;
      }
      return true;
    case WM_GETMINMAXINFO:
      return true;
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wp);
      RECT client{};
      GetClientRect(hwnd, &client);
      if (w->background) FillRect(dc, &client, w->background);
      *result = 1;
      return true;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The pair is needed even though nothing is drawn: BeginPaint clears needs_paint and has the
      // background erased. Without it the window would stay due for painting.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return true;
    }
    case WM_MOUSEACTIVATE:
      *result = 1;  // MA_ACTIVATE
      return true;
    case WM_ACTIVATE:
      // An activated window takes the keyboard focus (its procedure may pass it on).
      if (LOWORD(wp) != WA_INACTIVE && w->show_state != 1 && !IsChildStyle(*w)) SetFocus(hwnd);
      return true;
    case WM_DPICHANGED:
    case WM_GETDPISCALEDSIZE:
      return true;
    default:
      return false;
  }
}

}  // namespace orvik_win_internal

using namespace orvik_win_internal;

// Works out the rectangle, sets the z-order, lets the window correct the rectangle, applies it,
// then shows or hides and finally activates. The window can be changed by its own handlers at each
// message in between.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  auto w = FindWindowInfo(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  RECT r;
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    r = w->rect;
  }
  // The move comes first and keeps the size; the new size is then measured from the new top left
  // corner. Negative sizes count as 0.
  if (!(uFlags & SWP_NOMOVE)) OffsetRect(&r, X - r.left, Y - r.top);
  if (!(uFlags & SWP_NOSIZE)) {
    r.right = r.left + std::max(cx, 0);
    r.bottom = r.top + std::max(cy, 0);
  }
  if (!(uFlags & SWP_NOZORDER)) {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    // Topmost is kept in the style bit and not in z; HitTest sorts by the bit first. Both topmost
    // cases also bring the window to the front of its group.
    if (hWndInsertAfter == HWND_TOPMOST) {
      w->ex_style |= WS_EX_TOPMOST;
      w->z = NextZOrder();
    } else if (hWndInsertAfter == HWND_NOTOPMOST) {
      w->ex_style &= ~static_cast<DWORD>(WS_EX_TOPMOST);
      w->z = NextZOrder();
    } else if (hWndInsertAfter == HWND_BOTTOM) {
      w->z = 0;
    } else if (hWndInsertAfter == HWND_TOP) {
      w->z = NextZOrder();
    } else if (auto after = FindWindowInfo(hWndInsertAfter)) {
      // One below the given window. z is unsigned, so at 0 it stays 0: 0 - 1 would wrap round and
      // put the window on top.
      w->z = after->z > 0 ? after->z - 1 : 0;
    }
  }
  if (!(uFlags & SWP_NOMOVE) || !(uFlags & SWP_NOSIZE)) {
    // The window may correct the new position and size (WM_WINDOWPOSCHANGING).
    WINDOWPOS pos{hWnd, hWndInsertAfter, r.left, r.top, Width(r), Height(r), uFlags};
    CallWindow(hWnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    // Only the parts the caller wanted to change are taken from the window's answer; under
    // SWP_NOMOVE or SWP_NOSIZE the old position or size stands.
    if (!(uFlags & SWP_NOMOVE)) OffsetRect(&r, pos.x - r.left, pos.y - r.top);
    if (!(uFlags & SWP_NOSIZE)) {
      r.right = r.left + std::max(pos.cx, 0);
      r.bottom = r.top + std::max(pos.cy, 0);
    }
  }
  ApplyRect(w, r, (uFlags & SWP_FRAMECHANGED) != 0);
  if (uFlags & SWP_SHOWWINDOW) SetVisible(w, true);
  if (uFlags & SWP_HIDEWINDOW) SetVisible(w, false);
  // SWP_NOZORDER also keeps the window from being activated, since activation would raise it.
  if (!(uFlags & SWP_NOACTIVATE) && !IsChildStyle(*w) && w->visible && !(uFlags & SWP_NOZORDER) &&
      !(w->ex_style & WS_EX_NOACTIVATE))
    Activate(w, WA_ACTIVE);
  return TRUE;
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL /*bRepaint*/) {
  // The repaint flag is not needed: ApplyRect marks the window for painting whenever its size
  // changes.
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
  auto w = FindWindowInfo(hWnd);
  RemoteWindowState remote;
  // Windows of this process come first; another process's window is asked for only when the handle
  // is not found here.
  if (!w && lpRect && QueryRemoteWindow(hWnd, &remote)) {
    *lpRect = RECT{remote.left, remote.top, remote.right, remote.bottom};
    return TRUE;
  }
  if (!w || !lpRect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  *lpRect = ScreenRect(w);
  return TRUE;
}

// Always starts at (0, 0), so right and bottom are the width and height. On failure *lpRect is not
// touched, which is why callers here that ignore the result clear it first.
BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
  auto w = FindWindowInfo(hWnd);
  if (!w || !lpRect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  *lpRect = {0, 0, std::max<LONG>(0, Width(w->rect) - w->nc_inset.left - w->nc_inset.right),
             std::max<LONG>(0, Height(w->rect) - w->nc_inset.top - w->nc_inset.bottom)};
  return TRUE;
}

BOOL ScreenToClient(HWND hWnd, LPPOINT p) {
  auto w = FindWindowInfo(hWnd);
  if (!w || !p) return FALSE;
  POINT o = ClientOrigin(w);
  p->x -= o.x;
  p->y -= o.y;
  return TRUE;
}

BOOL ClientToScreen(HWND hWnd, LPPOINT p) {
  auto w = FindWindowInfo(hWnd);
  if (!w || !p) return FALSE;
  POINT o = ClientOrigin(w);
  p->x += o.x;
  p->y += o.y;
  return TRUE;
}

// A null handle stands for the screen, with its origin at (0, 0). From a client origin of (108,
// 81) to one of (8, 31), each point moves by (100, 50). A handle that is not found counts like the
// screen.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  POINT a{0, 0}, b{0, 0};
  if (from) ClientToScreen(from, &a);
  if (to) ClientToScreen(to, &b);
  for (UINT i = 0; i < count; ++i) {
    points[i].x += a.x - b.x;
    points[i].y += a.y - b.y;
  }
  return MAKELONG(a.x - b.x, a.y - b.y);
}

// The reverse of DefaultNcInset, from client area to window: at 96 DPI {0, 0, 800, 600} with a
// sizing frame and a caption becomes {-8, -31, 808, 608}.
BOOL AdjustWindowRectExForDpi(LPRECT r, DWORD style, BOOL /*menu*/, DWORD /*ex_style*/, UINT dpi) {
  if (!r) return FALSE;
  if (style & WS_THICKFRAME) {
    int f = GetSystemMetricsForDpi(SM_CXFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
    InflateRect(r, f, f);
  } else if (style & (WS_BORDER | WS_DLGFRAME)) {
    InflateRect(r, 1, 1);
  }
  if ((style & WS_CAPTION) == WS_CAPTION) r->top -= GetSystemMetricsForDpi(SM_CYCAPTION, dpi);
  return TRUE;
}

BOOL AdjustWindowRectEx(LPRECT r, DWORD style, BOOL menu, DWORD ex_style) {
  return AdjustWindowRectExForDpi(r, style, menu, ex_style, GetDpiForSystem());
}

// Changes the parent and puts the window on top of its new siblings. Style and rectangle stay as
// they are, so a child's coordinates now count from the new parent. A null result can mean an
// error or that there was no parent.
HWND SetParent(HWND child, HWND parent) {
  auto w = FindWindowInfo(child);
  if (!w || (parent && !FindWindowInfo(parent))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND old;
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    old = w->parent;
    w->parent = parent;
    w->z = NextZOrder();
  }
  if (w->visible) InvalidateTree(w, true, true);
  return old;
}

BOOL GetWindowPlacement(HWND hWnd, WINDOWPLACEMENT* p) {
  auto w = FindWindowInfo(hWnd);
  if (!w || !p) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  p->flags = 0;
  p->showCmd = w->show_state == 2 ? SW_SHOWMAXIMIZED : (w->show_state == 1 ? SW_SHOWMINIMIZED : SW_SHOWNORMAL);
  if (!w->visible && w->show_state == 0) p->showCmd = SW_HIDE;
  p->ptMinPosition = {-1, -1};
  p->ptMaxPosition = {-1, -1};
  // Outside the normal state `rect` is the maximised or parked rectangle, so the saved one is
  // reported.
  p->rcNormalPosition = w->show_state == 0 ? w->rect : w->restore_rect;
  return TRUE;
}

BOOL ShowWindow(HWND hWnd, int cmd) {
  auto w = FindWindowInfo(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool was_visible = w->visible;
  bool activate = !IsChildStyle(*w) && !(w->ex_style & WS_EX_NOACTIVATE);
  // Changes between normal (0), minimised (1) and maximised (2). A window already in the wanted
  // state gets no messages.
  auto set_state = [&](int state) {
    RECT target;
    {
      std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
      if (w->show_state == state) return;
      // Saved only on leaving the normal state. A window at {100, 100, 500, 400} that is
      // maximised, then minimised, then restored returns to exactly that rectangle.
      if (w->show_state == 0) w->restore_rect = w->rect;
      if (state == 0) {
        target = w->restore_rect;
      } else if (state == 2) {
        // A minimised window is parked far off the screen, so its normal rectangle tells which
        // monitor to fill.
        target = Monitors()[MonitorIndexForRect(w->show_state == 0 ? w->rect : w->restore_rect)].work;
      } else {
        target = {-32000, -32000, -32000 + 160, -32000 + 28};
      }
      // Must be set before ApplyRect, because SendSizeMessages derives the kind of WM_SIZE from
      // it.
      w->show_state = state;
      if (state == 2)
        w->style = (w->style | WS_MAXIMIZE) & ~static_cast<DWORD>(WS_MINIMIZE);
      else if (state == 1)
        w->style = (w->style | WS_MINIMIZE) & ~static_cast<DWORD>(WS_MAXIMIZE);
      else
        w->style &= ~static_cast<DWORD>(WS_MINIMIZE | WS_MAXIMIZE);
    }
    // ApplyRect sends WM_SIZE only when the size changes; a new show state is reported anyway,
    // once.
    if (!ApplyRect(w, target, false)) SendSizeMessages(w, false, true);
  };
  switch (cmd) {
    case SW_HIDE:
      SetVisible(w, false);
      // No other window is activated in its place. The next Activate then finds no previous window
      // and reports the application as coming to the front.
      if (L().active == hWnd) {
        std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
        L().active = nullptr;
      }
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
      // State and size come before the visibility, so that the window is first shown and painted
      // at its final size.
      set_state(0);
      SetVisible(w, true);
      if (activate) Activate(w, WA_ACTIVE);
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      set_state(1);
      SetVisible(w, true);
      break;
    case SW_SHOWMAXIMIZED:
      set_state(2);
      SetVisible(w, true);
      if (activate) Activate(w, WA_ACTIVE);
      break;
    case SW_SHOWNOACTIVATE:
      // Unlike SW_SHOWNA below, this also takes the window out of a minimised or maximised state.
      set_state(0);
      SetVisible(w, true);
      break;
    case SW_SHOWNA:
      SetVisible(w, true);
      break;
    case SW_SHOW:
    case SW_SHOWDEFAULT:
    default:
      SetVisible(w, true);
      if (activate) Activate(w, WA_ACTIVE);
      break;
  }
  // Tells whether the window was visible before the call, not whether the call worked.
  return was_visible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hWnd) {
  auto w = FindWindowInfo(hWnd);
  RemoteWindowState remote;
  if (!w && QueryRemoteWindow(hWnd, &remote)) return remote.visible ? TRUE : FALSE;
  // A child is visible only if every window up to its top-level window is. A parent that is gone
  // ends the loop, and the answer is FALSE.
  while (w) {
    if (!w->visible) return FALSE;
    if (!IsChildStyle(*w) || !w->parent) return TRUE;
    w = FindWindowInfo(w->parent);
  }
  return FALSE;
}

BOOL IsIconic(HWND hWnd) {
  auto w = FindWindowInfo(hWnd);
  RemoteWindowState remote;
  if (!w && QueryRemoteWindow(hWnd, &remote)) return remote.iconic ? TRUE : FALSE;
  return w && w->show_state == 1 ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hWnd) {
  auto w = FindWindowInfo(hWnd);
  return w && w->show_state == 2 ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hWnd, BOOL enable) {
  auto w = FindWindowInfo(hWnd);
  if (!w) return FALSE;
  bool was_disabled = !w->enabled;
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    w->enabled = enable != FALSE;
    if (enable)
      w->style &= ~static_cast<DWORD>(WS_DISABLED);
    else
      w->style |= WS_DISABLED;
  }
  // True when the state did not change, for example a disabled window that is disabled again; then
  // there is no WM_ENABLE. The result is TRUE if the window was disabled before.
  if (was_disabled == (enable == FALSE)) return was_disabled ? TRUE : FALSE;
  CallWindow(hWnd, WM_ENABLE, enable, 0);
  return was_disabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hWnd) {
  auto w = FindWindowInfo(hWnd);
  return w && w->enabled ? TRUE : FALSE;
}

BOOL InvalidateRect(HWND hWnd, const RECT* /*lpRect*/, BOOL bErase) {
  auto w = FindWindowInfo(hWnd);
  if (!w) return FALSE;
  // There is no update region: the whole client area is marked, and BeginPaint reports all of it
  // in rcPaint. Children are not marked.
  SchedulePaint(w, bErase != FALSE);
  return TRUE;
}

BOOL UpdateWindow(HWND hWnd) {
  auto w = FindWindowInfo(hWnd);
  if (!w) return FALSE;
  PaintNow(w, false);
  return TRUE;
}

BOOL RedrawWindow(HWND hWnd, const RECT* /*lprcUpdate*/, HRGN /*hrgnUpdate*/, UINT flags) {
  auto w = FindWindowInfo(hWnd);
  if (!w) return FALSE;
  // Marking comes before painting, so a call with both flags repaints at once.
  if (flags & RDW_INVALIDATE) InvalidateTree(w, (flags & RDW_ERASE) != 0, (flags & RDW_ALLCHILDREN) != 0);
  if (flags & RDW_UPDATENOW) PaintNow(w, (flags & RDW_ALLCHILDREN) != 0);
  return TRUE;
}

HDC BeginPaint(HWND hWnd, PAINTSTRUCT* ps) {
  auto w = FindWindowInfo(hWnd);
  if (!w || !ps) return nullptr;
  bool erase;
  HDC dc;
  {
    // The marks are cleared before the window draws, so an InvalidateRect during painting counts
    // as a new request. The DC draws on the client surface, and EndPaint must give it back.
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    erase = w->erase_pending;
    w->erase_pending = false;
    w->needs_paint = false;
    dc = NewWindowDc(hWnd, Surface(w));
  }
  std::memset(ps, 0, sizeof *ps);
  ps->hdc = dc;
  GetClientRect(hWnd, &ps->rcPaint);
  ps->fErase = erase ? FALSE : TRUE;
  if (erase) ps->fErase = CallWindow(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  return dc;
}

namespace {

// With ORVIK_WINDOW_PICTURES set to a folder, every visible top-level window writes its picture
// there after it painted ("<class>-<handle>.png"): what Linux shows instead of a screen.
void SchedulePictureSave(HWND hwnd) {
  static const char* folder = std::getenv("ORVIK_WINDOW_PICTURES");
  if (!folder || !*folder) return;
  auto w = FindWindowInfo(hwnd);
  // The picture is of the whole top-level window, also when a child was painted.
  auto top = w ? TopLevelOf(w) : nullptr;
  if (!top || !top->visible || top->message_only) return;
  bool first;
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    // The pending mark joins several paints into one picture. Both marks live in the map that
    // SetPropW uses, so their names must not be used for anything else.
    if (top->props.count(L"orvik.picture.pending")) return;
    top->props[L"orvik.picture.pending"] = reinterpret_cast<HANDLE>(1);
    first = !top->props.count(L"orvik.picture.saved");
    top->props[L"orvik.picture.saved"] = reinterpret_cast<HANDLE>(1);
  }
  HWND top_hwnd = top->hwnd;
  orvik::win::internal::PostTaskToThread(
      top->thread_id,
      [top_hwnd] {
        auto t = FindWindowInfo(top_hwnd);
        if (!t) return;
        {
          std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
          // Removed before the picture is made, so that a paint from now on can ask for another
          // one.
          t->props.erase(L"orvik.picture.pending");
        }
        std::string name = WideToUtf8(t->class_name);
        // Characters that might not suit a file name become '_': "#32770" turns into "_32770". The
        // cast is needed because isalnum is undefined for negative values, which UTF-8 bytes can
        // have as plain char.
        for (char& c : name)
          if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
        char file[64];
        std::snprintf(file, sizeof file, "-%llx.png", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(top_hwnd)));
        orvik::win::testing::SaveWindowPicture(top_hwnd, std::string(std::getenv("ORVIK_WINDOW_PICTURES")) + "/" + name + file);
      },
      first ? 0 : 50);
}

}  // namespace

BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE;
  // The DC goes back before the picture is scheduled and the display is told.
  ReleaseDC(hWnd, ps->hdc);
  SchedulePictureSave(hWnd);
  XWindowPainted(hWnd);
  return TRUE;
}

// Gives the same client surface that BeginPaint uses, so what is drawn outside WM_PAINT stays
// until the window paints over it. Null gives a DC without a window. Each DC must go back through
// ReleaseDC.
HDC GetDC(HWND hWnd) {
  if (!hWnd) return NewWindowDc(nullptr, nullptr);
  auto w = FindWindowInfo(hWnd);
  if (!w) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  return NewWindowDc(hWnd, Surface(w));
}

int ReleaseDC(HWND hWnd, HDC hDC) {
  bool freed = FreeWindowDc(hDC);
  if (freed && hWnd) XWindowPainted(hWnd);
  return freed ? 1 : 0;
}

HWND SetActiveWindow(HWND hWnd) {
  auto w = FindWindowInfo(hWnd);
  HWND previous = L().active;
  if (!w) return previous;
  // A child is never active itself; its top-level window is activated instead.
  Activate(TopLevelOf(w), WA_ACTIVE);
  return previous;
}

HWND GetActiveWindow() {
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  // A destroyed window is dropped here, when someone asks; GetFocus does the same for the focus.
  if (L().active && !FindWindowInfo(L().active)) L().active = nullptr;
  return L().active;
}

// The result is the focus window from before the call. `previous` is read again later, as the
// activation in between may itself move the focus.
HWND SetFocus(HWND hWnd) {
  HWND original;
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    original = L().focus;
    if (original == hWnd) return original;
  }
  auto w = FindWindowInfo(hWnd);
  if (hWnd && !w) return nullptr;
  // The window's top-level window is activated first (which may move the focus itself).
  if (w) {
    auto top = TopLevelOf(w);
    if (top && L().active != top->hwnd && !(top->ex_style & WS_EX_NOACTIVATE)) Activate(top, WA_ACTIVE);
  }
  HWND previous;
  {
    // For a child of an inactive window, Activate sends WM_ACTIVATE, and its default handling
    // focuses the top-level window. So that window is now `previous` and gets WM_KILLFOCUS before
    // the child gets WM_SETFOCUS. If the activation already focused hWnd, nothing is left to do.
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    previous = L().focus;
    if (previous == hWnd) return original;
  }
  if (previous && FindWindowInfo(previous)) CallWindow(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    // Set after WM_KILLFOCUS, so GetFocus still names the old window while that message is
    // handled.
    L().focus = hWnd;
  }
  if (w) CallWindow(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return original;
}

HWND GetFocus() {
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  if (L().focus && !FindWindowInfo(L().focus)) L().focus = nullptr;
  return L().focus;
}

HWND WindowFromPoint(POINT pt) {
  // The same search as for mouse input, so it sends WM_NCHITTEST to windows under the point.
  Hit h = HitTest(pt);
  return h.window ? h.window->hwnd : nullptr;
}

BOOL GetCursorPos(LPPOINT p) {
  if (!p) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  *p = L().cursor;
  return TRUE;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* e) {
  if (!e) return FALSE;
  auto w = FindWindowInfo(e->hwndTrack);
  if (!w) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  // Other flags are accepted without effect. UpdateHover sends the WM_MOUSELEAVE once the pointer
  // is over another window or none.
  if (e->dwFlags & TME_LEAVE) w->tracking_leave = true;
  return TRUE;
}

HWND SetCapture(HWND hWnd) {
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  HWND old = L().capture;
  // The handle is not checked here. The mouse functions look it up for each event and drop the
  // event when the window is gone.
  L().capture = hWnd;
  return old;
}

BOOL ReleaseCapture() {
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  L().capture = nullptr;
  return TRUE;
}

HWND GetCapture() {
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  return L().capture;
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  auto w = FindWindowInfo(hwnd);
  if (!w) return flags == MONITOR_DEFAULTTONULL ? nullptr : reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(1));
  auto top = TopLevelOf(w);
  // A monitor handle is the index plus 1, which leaves null free for "no monitor"; GetMonitorInfoW
  // takes the 1 off again. A window outside all monitors gets the nearest.
  return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(MonitorIndexForRect(top->rect) + 1));
}

HMONITOR MonitorFromPoint(POINT pt, DWORD /*flags*/) {
  RECT r{pt.x, pt.y, pt.x + 1, pt.y + 1};
  return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(MonitorIndexForRect(r) + 1));
}

BOOL GetMonitorInfoW(HMONITOR m, MONITORINFO* mi) {
  auto monitors = Monitors();
  auto index = reinterpret_cast<std::uintptr_t>(m);
  // Also turns down a handle from a longer list that SetMonitors has since replaced.
  if (!mi || index == 0 || index > monitors.size()) return FALSE;
  mi->rcMonitor = monitors[index - 1].rect;
  mi->rcWork = monitors[index - 1].work;
  mi->dwFlags = index == 1 ? 1 : 0;  // MONITORINFOF_PRIMARY
  // A cbSize this large says that the caller passed a MONITORINFOEXW, so the caller must set it
  // beforehand. The name is cut to leave at least one of the zeros, which ends the string.
  if (mi->cbSize >= sizeof(MONITORINFOEXW)) {
    const std::wstring device = MonitorDeviceName(index - 1);
    auto* ex = static_cast<MONITORINFOEXW*>(mi);
    std::fill(std::begin(ex->szDevice), std::end(ex->szDevice), L'\0');
    std::copy_n(device.begin(), std::min<std::size_t>(device.size(), CCHDEVICENAME - 1), ex->szDevice);
  }
  return TRUE;
}

UINT GetDpiForWindow(HWND hwnd) {
  auto w = FindWindowInfo(hwnd);
  return w ? DpiOf(w) : 0;
}

UINT GetDpiForSystem() { return Monitors()[0].dpi; }

int GetSystemMetricsForDpi(int index, UINT dpi) {
  // Integer division drops the fraction: 23 at 144 DPI is 3312 / 96 = 34. The screen sizes below
  // are not scaled, and an index not listed gives 0.
  auto scale = [dpi](int v) { return static_cast<int>(v * static_cast<int>(dpi) / 96); };
  switch (index) {
    case SM_CXSCREEN: return Width(Monitors()[0].rect);
    case SM_CYSCREEN: return Height(Monitors()[0].rect);
    case SM_CYCAPTION: return scale(23);
    case SM_CXFRAME:
    case SM_CYFRAME: return scale(4);
    case SM_CXPADDEDBORDER: return scale(4);
    default: return 0;
  }
}

int GetSystemMetrics(int index) { return GetSystemMetricsForDpi(index, GetDpiForSystem()); }

UINT GetDoubleClickTime() { return 500; }

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF, BYTE alpha, DWORD flags) {
  auto w = FindWindowInfo(hwnd);
  if (!w || !(w->ex_style & WS_EX_LAYERED)) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  if (flags & LWA_ALPHA) w->alpha = alpha;
  return TRUE;
}

BOOL SetWindowDisplayAffinity(HWND hwnd, DWORD affinity) {
  auto w = FindWindowInfo(hwnd);
  if (!w || IsChildStyle(*w)) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  w->display_affinity = affinity;
  return TRUE;
}

BOOL GetWindowDisplayAffinity(HWND hwnd, DWORD* affinity) {
  auto w = FindWindowInfo(hwnd);
  if (!w || !affinity) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  *affinity = w->display_affinity;
  return TRUE;
}

namespace {
// Visits each child before its own children. `go` is shared by all levels, so one FALSE from the
// callback ends the whole walk. The loop runs over a list made beforehand, so the callback may
// create or destroy windows.
void EnumTree(HWND parent, WNDENUMPROC proc, LPARAM lp, bool* go) {
  for (auto& c : ChildWindows(parent)) {
    if (!*go) return;
    if (!IsChildStyle(*c)) continue;
    if (!proc(c->hwnd, lp)) {
      *go = false;
      return;
    }
    EnumTree(c->hwnd, proc, lp, go);
  }
}
}  // namespace

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lp) {
  if (!proc || !FindWindowInfo(parent)) return FALSE;
  bool go = true;
  EnumTree(parent, proc, lp, &go);
  return TRUE;
}

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data) {
  auto w = FindWindowInfo(hwnd);
  if (!w || !name) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  // Replaces an earlier value of that name. The name is copied as text into the map key, so it
  // must be a real string and not an atom.
  w->props[name] = data;
  return TRUE;
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name) {
  auto w = FindWindowInfo(hwnd);
  if (!w || !name) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  auto it = w->props.find(name);
  return it == w->props.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND hwnd, LPCWSTR name) {
  auto w = FindWindowInfo(hwnd);
  if (!w || !name) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  auto it = w->props.find(name);
  if (it == w->props.end()) return nullptr;
  HANDLE v = it->second;
  w->props.erase(it);
  return v;
}

namespace orvik_win_internal {

// A button of the display's pointer: the left one runs the full input path (activation, hit
// testing, caption drags); the others reach the client area under the pointer.
void InputButton(POINT pt, int button, bool down) {
  // Button 1 is the left one, 2 the middle and 3 the right; other numbers are dropped without
  // moving the cursor.
  if (button == 1) {
    if (down)
      orvik::win::testing::MouseDown(pt);
    else
      orvik::win::testing::MouseUp(pt);
    return;
  }
  UINT msg = button == 3 ? (down ? WM_RBUTTONDOWN : WM_RBUTTONUP) : (down ? WM_MBUTTONDOWN : WM_MBUTTONUP);
  if (button != 2 && button != 3) return;
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    L().cursor = pt;
  }
  if (HWND cap = GetCapture()) {
    if (auto w = FindWindowInfo(cap)) SendClientMouse(w, msg, pt, 0);
    return;
  }
  Hit h = HitTest(pt);
  if (h.window && h.code == HTCLIENT) SendClientMouse(h.window, msg, pt, down ? (button == 3 ? MK_RBUTTON : MK_MBUTTON) : 0);
}

void InputLeftDown(POINT pt, DWORD time) {
  HWND capture = GetCapture();
  // Under capture there is no hit test, and the press counts as one in the client area of the
  // capturing window.
  Hit h = capture ? Hit{FindWindowInfo(capture), HTCLIENT} : HitTest(pt);
  const HWND target = h.window ? h.window->hwnd : nullptr;
  // A press at time 1000 on (100, 100) and one at 1400 on (102, 99) make a double click: 400 <=
  // 500, 2 <= 2 and 1 <= 2. The unsigned subtraction stays right when the millisecond count wraps
  // round.
  bool double_click;
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    // The double-click rectangle is SM_CXDOUBLECLK x SM_CYDOUBLECLK (4 x 4) about the first press.
    double_click = L().press_armed && target && target == L().last_press_window && h.code == L().last_press_hit &&
                   time - L().last_press_time <= GetDoubleClickTime() && std::abs(pt.x - L().last_press.x) <= 2 &&
                   std::abs(pt.y - L().last_press.y) <= 2;
    // A third press starts a new pair.
    L().press_armed = !double_click;
    L().last_press_time = time;
    L().last_press = pt;
    L().last_press_window = target;
    L().last_press_hit = h.code;
  }
  if (!double_click) {
    orvik::win::testing::MouseDown(pt);
    return;
  }
  {
    // The second press does not go through MouseDown, so the cursor and button state are set here.
    // h.window is not null from here on, because a double click needs a target.
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    L().cursor = pt;
    L().button_down = true;
  }
  auto top = TopLevelOf(h.window);
  if (!capture) {
    if (!top->enabled) return;
    if (!(top->ex_style & WS_EX_NOACTIVATE)) Activate(top, WA_CLICKACTIVE);
  }
  if (h.code == HTCLIENT) {
    // Only classes with CS_DBLCLKS hear double clicks in their client area.
    const bool wants = (ClassStyle(h.window->class_name) & CS_DBLCLKS) != 0;
    SendClientMouse(h.window, wants ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, pt, MK_LBUTTON);
  } else {
    CallWindow(h.window->hwnd, WM_NCLBUTTONDBLCLK, static_cast<WPARAM>(h.code), MAKELPARAM(pt.x, pt.y));
  }
}

void DeactivateApplication() {
  HWND previous, focus;
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    // Both are cleared before any message goes out, so handlers already see no active window. With
    // nothing active the call does nothing, so a repeated one sends no second round of messages.
    previous = L().active;
    if (!previous) return;
    focus = L().focus;
    L().active = nullptr;
    L().focus = nullptr;
  }
  ForegroundLost();
  if (focus && FindWindowInfo(focus)) CallWindow(focus, WM_KILLFOCUS, 0, 0);
  if (FindWindowInfo(previous)) {
    CallWindow(previous, WM_NCACTIVATE, FALSE, 0);
    CallWindow(previous, WM_ACTIVATE, WA_INACTIVE, 0);
  }
  // Reaches the windows of the calling thread, so this function must run on the thread that owns
  // them.
  ActivateApp(false);
}

// The wheel goes to the window under the pointer, in screen coordinates as on Windows.
void InputWheel(POINT pt, int delta) {
  // The delta travels as a signed 16-bit value in the high word: -120 becomes 0xFF88, and the
  // receiver must read it back as signed.
  Hit h = HitTest(pt);
  if (!h.window) return;
  CallWindow(h.window->hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<SHORT>(delta))),
             MAKELPARAM(pt.x, pt.y));
}

bool TakeNextMenuCommand(UINT* command) {
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  if (!L().next_menu_command) return false;
  *command = *L().next_menu_command;
  // A choice serves one menu; the next call finds none unless SetNextMenuCommand is called again.
  L().next_menu_command.reset();
  return true;
}

}  // namespace orvik_win_internal

namespace orvik::win::testing {

void SetMonitors(const std::vector<MonitorSpec>& monitors) {
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  // The first entry is the primary monitor, and an empty list brings the built-in one back. No
  // window is moved or told; each takes its DPI from the new list at the next query.
  L().monitors = monitors;
}

void MouseMove(POINT pt) {
  bool down;
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    L().cursor = pt;
    down = L().button_down;
  }
  // A window drag has the first claim on a move, then the capture, then the window under the
  // pointer. The hover window is updated only in the last case, so no WM_MOUSELEAVE comes during a
  // drag or capture.
  if (down && L().drag_window) {
    ContinueDrag(pt);
    return;
  }
  if (HWND cap = GetCapture()) {
    if (auto w = FindWindowInfo(cap)) SendClientMouse(w, WM_MOUSEMOVE, pt, down ? MK_LBUTTON : 0);
    return;
  }
  Hit h = HitTest(pt);
  UpdateHover(h.window);
  if (!h.window) return;
  if (h.code == HTCLIENT)
    SendClientMouse(h.window, WM_MOUSEMOVE, pt, down ? MK_LBUTTON : 0);
  else
    CallWindow(h.window->hwnd, WM_NCMOUSEMOVE, static_cast<WPARAM>(h.code), MAKELPARAM(pt.x, pt.y));
}

void MouseDown(POINT pt) {
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    L().cursor = pt;
    L().button_down = true;
  }
  // A press under capture goes straight to that window, without activating anything.
  if (HWND cap = GetCapture()) {
    if (auto w = FindWindowInfo(cap)) SendClientMouse(w, WM_LBUTTONDOWN, pt, MK_LBUTTON);
    return;
  }
  Hit h = HitTest(pt);
  if (!h.window) return;
  auto top = TopLevelOf(h.window);
  // A disabled top-level window swallows the press: no activation and no message. A modal dialog
  // relies on this for the window behind it.
  if (!top->enabled) return;
  if (!(top->ex_style & WS_EX_NOACTIVATE)) Activate(top, WA_CLICKACTIVE);
  if (h.code == HTCLIENT)
    SendClientMouse(h.window, WM_LBUTTONDOWN, pt, MK_LBUTTON);
  else
    CallWindow(h.window->hwnd, WM_NCLBUTTONDOWN, static_cast<WPARAM>(h.code), MAKELPARAM(pt.x, pt.y));
}

void MouseUp(POINT pt) {
  HWND drag, pressed;
  int pressed_hit;
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    L().cursor = pt;
    L().button_down = false;
    drag = L().drag_window;
    pressed = L().pressed_window;
    pressed_hit = L().pressed_hit;
    // Cleared before any message goes out, so a handler can start something new without this
    // release wiping it.
    L().drag_window = nullptr;
    L().pressed_window = nullptr;
  }
  // The release that ends a window drag is used up by it: the window hears WM_EXITSIZEMOVE and no
  // button message.
  if (drag) {
    CallWindow(drag, WM_EXITSIZEMOVE, 0, 0);
    return;
  }
  if (HWND cap = GetCapture()) {
    if (auto w = FindWindowInfo(cap)) SendClientMouse(w, WM_LBUTTONUP, pt, 0);
    return;
  }
  Hit h = HitTest(pt);
  if (pressed) {
    // Releasing anywhere else cancels the press: HTCLOSE pressed and released over the caption
    // closes nothing.
    if (h.window && TopLevelOf(h.window)->hwnd == pressed && h.code == pressed_hit) {
      WPARAM cmd = pressed_hit == HTCLOSE ? SC_CLOSE
                                          : (pressed_hit == HTMINBUTTON ? SC_MINIMIZE
                                                                        : (IsZoomed(pressed) ? SC_RESTORE : SC_MAXIMIZE));
      SendMessageW(pressed, WM_SYSCOMMAND, cmd, MAKELPARAM(pt.x, pt.y));
    }
    return;
  }
  if (!h.window) return;
  if (h.code == HTCLIENT)
    SendClientMouse(h.window, WM_LBUTTONUP, pt, 0);
  else
    CallWindow(h.window->hwnd, WM_NCLBUTTONUP, static_cast<WPARAM>(h.code), MAKELPARAM(pt.x, pt.y));
}

void Click(POINT pt) {
  // The move comes first, so hover and cursor are up to date when the press arrives.
  MouseMove(pt);
  MouseDown(pt);
  MouseUp(pt);
}

void Drag(POINT from, POINT to) {
  MouseMove(from);
  MouseDown(from);
  // From (0, 0) to (100, 40) the moves are (25, 10), (50, 20), (75, 30) and (100, 40). Multiplying
  // before dividing makes the last one land exactly on `to`.
  constexpr int kSteps = 4;
  for (int i = 1; i <= kSteps; ++i)
    MouseMove({from.x + (to.x - from.x) * i / kSteps, from.y + (to.y - from.y) * i / kSteps});
  MouseUp(to);
}

void KeyPress(UINT vk, wchar_t ch) {
  HWND target = GetFocus();
  if (!target) target = GetActiveWindow();
  if (!target) return;
  // The messages go straight to the window procedure, past the queue, so no WM_CHAR is derived
  // from the key; the caller passes the character, or 0 for none.
  CallWindow(target, WM_KEYDOWN, vk, 1);
  if (ch) CallWindow(target, WM_CHAR, static_cast<WPARAM>(ch), 1);
  // The key may have closed the window, as Escape does in many dialogs. Bits 30 and 31 say that
  // the key was down and is being released; the low word is a repeat count of 1.
  if (FindWindowInfo(target)) CallWindow(target, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
}

void TypeText(const std::wstring& text) {
  for (wchar_t c : text) {
    // Letters have the code of their capital as virtual key: 'a' is sent as 'A'. Other characters
    // use their own code, which fits digits and the space. KeyPress looks up the focus each time,
    // so the text follows it if it moves.
    UINT vk = (c >= L'a' && c <= L'z') ? static_cast<UINT>(c - L'a' + L'A') : static_cast<UINT>(c);
    KeyPress(vk, c);
  }
}

std::uint32_t Picture::Rgb(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  // Rows follow each other without padding: with a width of 10, pixel (3, 2) starts at (2 * 10 +
  // 3) * 4 = 92. The result is 0xRRGGBB, and a point outside gives 0, the same as black.
  const std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
  return (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
}

namespace {
cairo_surface_t* ComposeWindow(HWND hwnd) {
  auto w = FindWindowInfo(hwnd);
  if (!w) return nullptr;
  // Paints what is due, children included, so the picture shows the current state and not the one
  // before the last invalidation.
  PaintNow(w, true);
  return ComposeWindowPicture(hwnd);
}
}  // namespace

Picture CaptureWindow(HWND hwnd) {
  Picture p;
  cairo_surface_t* s = ComposeWindow(hwnd);
  if (!s) return p;
  p.width = cairo_image_surface_get_width(s);
  p.height = cairo_image_surface_get_height(s);
  int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  p.bgra.resize(static_cast<std::size_t>(p.width) * p.height * 4);
  // Cairo may pad its rows, so each is copied by itself and the padding left out. ARGB32 lies in
  // memory as B, G, R, A on little-endian machines, which is the order Rgb() reads.
  for (int y = 0; y < p.height; ++y) std::memcpy(&p.bgra[static_cast<std::size_t>(y) * p.width * 4], data + y * stride, p.width * 4);
  cairo_surface_destroy(s);
  return p;
}

bool SaveWindowPicture(HWND hwnd, const std::string& png_path) {
  cairo_surface_t* s = ComposeWindow(hwnd);
  if (!s) return false;
  bool ok = cairo_surface_write_to_png(s, png_path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

void SetNextMenuCommand(UINT command) {
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  L().next_menu_command = command;
}

BYTE LayeredAlpha(HWND hwnd) {
  auto w = FindWindowInfo(hwnd);
  return w ? w->alpha : 0;
}

}  // namespace orvik::win::testing

BOOL SystemParametersInfoForDpi(UINT action, UINT, PVOID param, UINT, UINT dpi) {
  if (action != SPI_GETICONTITLELOGFONT || !param) return FALSE;
  auto* font = static_cast<LOGFONTW*>(param);
  *font = {};
  // 9 points at the given DPI, as the default icon-title font.
  font->lfHeight = -static_cast<LONG>(12 * static_cast<int>(dpi ? dpi : 96) / 96);
  font->lfWeight = 400;
  const wchar_t face[] = L"Segoe UI";
  std::copy(std::begin(face), std::end(face), font->lfFaceName);
  return TRUE;
}

namespace {
// Only the address matters: it serves as the one theme handle for all classes. Nothing is
// allocated, so CloseThemeData has nothing to free and merely checks the handle.
int g_theme_token = 0;
}

HTHEME OpenThemeData(HWND, LPCWSTR classes) {
  if (!classes) return nullptr;
  return &g_theme_token;
}

HRESULT GetThemePartSize(HTHEME theme, HDC, int part, int, const RECT*, THEMESIZE, SIZE* size) {
  if (theme != &g_theme_token || !size) return E_INVALIDARG;
  // The caption of the "WINDOW" class: 30 pixels at 96 DPI; the caller scales it.
  *size = part == WP_CAPTION ? SIZE{36, 30} : SIZE{0, 0};
  return S_OK;
}

HRESULT CloseThemeData(HTHEME theme) { return theme == &g_theme_token ? S_OK : E_INVALIDARG; }
