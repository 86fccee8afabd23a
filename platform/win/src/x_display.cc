// Top-level windows as X windows. One thread owns the display connection: window threads hand it
// their windows' state and pictures; it sends X input and window-manager changes back to the
// windows' threads as tasks that run the stand-in's own input and positioning paths.
#include "x_display.h"

// Before Xlib, whose event names (KeyPress) are macros.
#include "../testing/window_testing.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ui_internal.h"
#include "utf_internal.h"
#include "win/internal/thread_tasks.h"

namespace orvik_win_internal {

cairo_surface_t* ComposeWindowPicture(HWND hwnd);
void InputButton(POINT screen, int button, bool down);
void InputLeftDown(POINT screen, DWORD time);
void DeactivateApplication();
void InputWheel(POINT screen, int delta);

namespace {

using Picture = std::shared_ptr<cairo_surface_t>;

// What a top-level window asks of its X window.
struct Wanted {
  bool shown = false;
  bool iconic = false;
  bool zoomed = false;
  bool decorated = false;
  bool active = false;
  RECT geometry{};  // of the X window, in screen pixels: the client area when the manager frames it
  POINT inset{};    // client origin within the window rectangle (for decorated windows)
  std::string title;
  HWND owner = nullptr;
  std::uint64_t z = 0;
  DWORD thread_id = 0;
  bool grab = false;  // a menu takes the pointer wherever it is, as menus do
};

struct XWin {
  Window xid = 0;
  bool shown = false;
  bool mapped = false;
  bool iconic = false;  // as the window has it (what we last asked of the X side)
  bool zoomed = false;
  // The manager's side as last read (WM_STATE, _NET_WM_STATE), and the states asked of it that it
  // has not shown yet, indexed by the state: a manager's late answer to an older request of ours
  // is no change by the person.
  bool seen_iconic = false, seen_zoomed = false;
  bool awaiting_iconic[2] = {}, awaiting_zoomed[2] = {};
  RECT geometry{};
  unsigned long configure_serial = 0;  // events before our last configure request are stale
  std::string title;
  std::uint64_t z = 0;
  DWORD thread_id = 0;
  POINT inset{};
  bool grabbed = false;
  Picture picture;
};

struct XState {
  std::mutex mutex;
  std::deque<std::function<void()>> commands;
  std::set<HWND> present_pending;
  int wake[2] = {-1, -1};
  // Owned by the X thread from here on.
  Display* dpy = nullptr;
  Window root = 0;
  int screen = 0;
  GC gc = nullptr;
  Atom wm_protocols = 0, wm_delete = 0, motif_hints = 0, net_wm_name = 0, utf8 = 0;
  Atom wm_state = 0, net_wm_state = 0, net_wm_state_hidden = 0, net_wm_pid = 0;
  Atom net_wm_state_max_vert = 0, net_wm_state_max_horz = 0;
  std::map<HWND, XWin> windows;
  std::map<Window, HWND> by_xid;
  HWND focused = nullptr;             // the window we last gave the input focus
  unsigned long focus_serial = 0;     // focus events before our last focus request are stale
};

// Set once, when the display is opened (before its thread starts).
std::atomic<XState*> g_state{nullptr};

bool ManagerFramed(const WindowInfo& w);

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

void Post(std::function<void()> command) {
  {
    std::lock_guard<std::mutex> lock(g_state.load()->mutex);
    g_state.load()->commands.push_back(std::move(command));
  }
  char c = 1;
  (void)!write(g_state.load()->wake[1], &c, 1);
}

void ToWindowThread(DWORD thread_id, std::function<void()> task) {
  orvik::win::internal::PostTaskToThread(thread_id, std::move(task), 0);
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

void PutPicture(XState& s, XWin& x) {
  if (!x.xid || !x.mapped || !x.picture) return;
  cairo_surface_t* p = x.picture.get();
  int pw = cairo_image_surface_get_width(p), ph = cairo_image_surface_get_height(p);
  int w = std::min<int>(x.geometry.right - x.geometry.left, pw - x.inset.x);
  int h = std::min<int>(x.geometry.bottom - x.geometry.top, ph - x.inset.y);
  if (w <= 0 || h <= 0) return;
  XImage* image = XCreateImage(s.dpy, DefaultVisual(s.dpy, s.screen), DefaultDepth(s.dpy, s.screen), ZPixmap, 0,
                               reinterpret_cast<char*>(cairo_image_surface_get_data(p)), pw, ph, 32,
                               cairo_image_surface_get_stride(p));
  if (!image) return;
  XPutImage(s.dpy, x.xid, s.gc, image, x.inset.x, x.inset.y, 0, 0, w, h);
  image->data = nullptr;  // the picture's pixels stay with the picture
  XDestroyImage(image);
}

void SetTitle(XState& s, XWin& x, const std::string& title) {
  if (x.title == title) return;
  x.title = title;
  XChangeProperty(s.dpy, x.xid, s.net_wm_name, s.utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  XStoreName(s.dpy, x.xid, title.c_str());
}

void CreateXWindow(XState& s, HWND hwnd, XWin& x, const Wanted& want) {
  XSetWindowAttributes a{};
  a.background_pixel = WhitePixel(s.dpy, s.screen);
  a.event_mask = ExposureMask | StructureNotifyMask | FocusChangeMask | ButtonPressMask | ButtonReleaseMask |
                 PointerMotionMask | KeyPressMask | KeyReleaseMask | PropertyChangeMask;
  a.override_redirect = want.grab ? True : False;  // menus are placed by us, not the manager
  const RECT& g = want.geometry;
  x.xid = XCreateWindow(s.dpy, s.root, g.left, g.top, std::max<int>(1, g.right - g.left),
                        std::max<int>(1, g.bottom - g.top), 0, CopyFromParent, InputOutput, CopyFromParent,
                        CWBackPixel | CWEventMask | CWOverrideRedirect, &a);
  x.geometry = g;
  x.thread_id = want.thread_id;
  s.by_xid[x.xid] = hwnd;
  XSetWMProtocols(s.dpy, x.xid, &s.wm_delete, 1);
  // The window's own position, not one the manager picks.
  XSizeHints hints{};
  hints.flags = USPosition | PPosition | USSize | PSize;
  hints.x = g.left;
  hints.y = g.top;
  hints.width = g.right - g.left;
  hints.height = g.bottom - g.top;
  XSetWMNormalHints(s.dpy, x.xid, &hints);
  long pid = static_cast<long>(getpid());
  XChangeProperty(s.dpy, x.xid, s.net_wm_pid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid),
                  1);
  XClassHint class_hint{const_cast<char*>("orvik"), const_cast<char*>("orvik")};
  XSetClassHint(s.dpy, x.xid, &class_hint);
  if (!want.decorated) {
    // A window that draws its own frame (or none) asks for no decoration.
    long motif[5] = {2 /* decorations */, 0, 0, 0, 0};
    XChangeProperty(s.dpy, x.xid, s.motif_hints, s.motif_hints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(motif), 5);
  }
  if (want.owner) {
    auto owner = s.windows.find(want.owner);
    if (owner != s.windows.end() && owner->second.xid) XSetTransientForHint(s.dpy, x.xid, owner->second.xid);
  }
}

// True when a window manager runs: a client redirects the root's substructure, and answers the
// requests sent to the root.
bool ManagerRunning(XState& s) {
  XWindowAttributes a{};
  return XGetWindowAttributes(s.dpy, s.root, &a) && (a.all_event_masks & SubstructureRedirectMask);
}

// A state asked of the manager is awaited until it shows, unless it shows already.
void Await(bool awaiting[2], bool seen, bool asked) {
  if (seen != asked) awaiting[asked] = true;
}

void MapOnScreen(XState& s, XWin& x) {
  x.mapped = true;
  x.iconic = false;
  Await(x.awaiting_iconic, x.seen_iconic, false);
  XMapRaised(s.dpy, x.xid);
}

void Iconify(XState& s, XWin& x) {
  x.iconic = true;
  if (x.mapped) {
    Await(x.awaiting_iconic, x.seen_iconic, true);
    XIconifyWindow(s.dpy, x.xid, s.screen);
  }
  x.mapped = false;
}

// Maximised both ways (_NET_WM_STATE_MAXIMIZED_VERT and _HORZ), as a Windows window is.
void AskZoomed(XState& s, XWin& x, bool zoomed) {
  x.zoomed = zoomed;
  if ((x.mapped || x.iconic) && ManagerRunning(s)) {
    // A managed window asks the manager, which answers with the property.
    Await(x.awaiting_zoomed, x.seen_zoomed, zoomed);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = x.xid;
    e.xclient.message_type = s.net_wm_state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = zoomed ? 1 : 0;  // _NET_WM_STATE_ADD, _REMOVE
    e.xclient.data.l[1] = static_cast<long>(s.net_wm_state_max_vert);
    e.xclient.data.l[2] = static_cast<long>(s.net_wm_state_max_horz);
    e.xclient.data.l[3] = 1;  // from an application
    XSendEvent(s.dpy, s.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    return;
  }
  // Unmanaged (or not yet mapped): the window keeps the property itself.
  std::vector<Atom> atoms;
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(s.dpy, x.xid, s.net_wm_state, 0, 32, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    for (unsigned long i = 0; format == 32 && i < count; ++i) {
      Atom a = reinterpret_cast<Atom*>(data)[i];
      if (a != s.net_wm_state_max_vert && a != s.net_wm_state_max_horz) atoms.push_back(a);
    }
    XFree(data);
  }
  if (zoomed) {
    atoms.push_back(s.net_wm_state_max_vert);
    atoms.push_back(s.net_wm_state_max_horz);
  }
  XChangeProperty(s.dpy, x.xid, s.net_wm_state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
  x.seen_zoomed = zoomed;
}

void Apply(HWND hwnd, const Wanted& want) {
  XState& s = *g_state;
  auto it = s.windows.find(hwnd);
  if (it == s.windows.end()) {
    if (!want.shown) return;
    it = s.windows.emplace(hwnd, XWin{}).first;
  }
  XWin& x = it->second;
  if (!x.xid) CreateXWindow(s, hwnd, x, want);
  x.inset = want.inset;
  x.thread_id = want.thread_id;
  x.shown = want.shown;
  SetTitle(s, x, want.title);
  const bool on_screen = want.shown && !want.iconic;
  if (on_screen && want.zoomed != x.zoomed) AskZoomed(s, x, want.zoomed);
  if (on_screen && !SameRect(x.geometry, want.geometry)) {
    x.configure_serial = NextRequest(s.dpy);
    x.geometry = want.geometry;
    XMoveResizeWindow(s.dpy, x.xid, want.geometry.left, want.geometry.top,
                      std::max<int>(1, want.geometry.right - want.geometry.left),
                      std::max<int>(1, want.geometry.bottom - want.geometry.top));
  }
  if (on_screen && !x.mapped) {
    MapOnScreen(s, x);
    x.z = want.z;
    PutPicture(s, x);
    if (want.grab) {
      XSync(s.dpy, False);
      x.grabbed = XGrabPointer(s.dpy, x.xid, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                               GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime) == GrabSuccess;
    }
  } else if (want.shown && want.iconic && !x.iconic) {
    Iconify(s, x);
  } else if (!want.shown && (x.mapped || x.iconic)) {
    if (x.grabbed) XUngrabPointer(s.dpy, CurrentTime);
    x.grabbed = false;
    XWithdrawWindow(s.dpy, x.xid, s.screen);
    x.mapped = false;
    x.iconic = false;
    // A withdrawn window has no state with the manager; nothing asked of it is answered.
    x.seen_iconic = false;
    x.awaiting_iconic[0] = x.awaiting_iconic[1] = false;
    x.awaiting_zoomed[0] = x.awaiting_zoomed[1] = false;
  }
  if (x.mapped && want.z > x.z) XRaiseWindow(s.dpy, x.xid);
  if (x.mapped && want.z == 0 && x.z != 0) XLowerWindow(s.dpy, x.xid);
  x.z = want.z;
  if (x.mapped && want.active && s.focused != hwnd) {
    s.focused = hwnd;
    s.focus_serial = NextRequest(s.dpy);
    XSetInputFocus(s.dpy, x.xid, RevertToParent, CurrentTime);
  }
}

void Destroy(HWND hwnd) {
  XState& s = *g_state;
  auto it = s.windows.find(hwnd);
  if (it == s.windows.end()) return;
  if (it->second.grabbed) XUngrabPointer(s.dpy, CurrentTime);
  if (it->second.xid) {
    s.by_xid.erase(it->second.xid);
    XDestroyWindow(s.dpy, it->second.xid);
  }
  if (s.focused == hwnd) s.focused = nullptr;
  s.windows.erase(it);
}

// The virtual key and character of an X key.
UINT VirtualKey(KeySym sym) {
  if (sym >= XK_a && sym <= XK_z) return static_cast<UINT>('A' + (sym - XK_a));
  if (sym >= XK_A && sym <= XK_Z) return static_cast<UINT>(sym);
  if (sym >= XK_0 && sym <= XK_9) return static_cast<UINT>(sym);
  if (sym >= XK_F1 && sym <= XK_F12) return static_cast<UINT>(VK_F1 + (sym - XK_F1));
  switch (sym) {
    case XK_Return: case XK_KP_Enter: return VK_RETURN;
    case XK_BackSpace: return VK_BACK;
    case XK_Tab: case XK_ISO_Left_Tab: return VK_TAB;
    case XK_Escape: return VK_ESCAPE;
    case XK_space: return VK_SPACE;
    case XK_Left: return VK_LEFT;
    case XK_Right: return VK_RIGHT;
    case XK_Up: return VK_UP;
    case XK_Down: return VK_DOWN;
    case XK_Home: return VK_HOME;
    case XK_End: return VK_END;
    case XK_Prior: return VK_PRIOR;
    case XK_Next: return VK_NEXT;
    case XK_Delete: return VK_DELETE;
    case XK_Insert: return VK_INSERT;
    case XK_Shift_L: return VK_LSHIFT;
    case XK_Shift_R: return VK_RSHIFT;
    case XK_Control_L: return VK_LCONTROL;
    case XK_Control_R: return VK_RCONTROL;
    case XK_Alt_L: return VK_LMENU;
    case XK_Alt_R: return VK_RMENU;
    default: return 0;
  }
}

wchar_t KeyCharacter(KeySym sym) {
  if (sym >= 0x20 && sym <= 0x7e) return static_cast<wchar_t>(sym);
  if (sym >= 0xa0 && sym <= 0xff) return static_cast<wchar_t>(sym);  // Latin-1 keysyms are their code points
  if ((sym & 0xff000000) == 0x01000000) return static_cast<wchar_t>(sym & 0x00ffffff);
  switch (sym) {
    case XK_Return: case XK_KP_Enter: return L'\r';
    case XK_BackSpace: return L'\b';
    case XK_Tab: return L'\t';
    case XK_Escape: return 0x1b;
    default: return 0;
  }
}

void KeyInput(UINT vk, wchar_t ch, bool down) {
  if (vk) keybd_event(static_cast<BYTE>(vk), 0, down ? 0 : KEYEVENTF_KEYUP, 0);
  if (!down || !ch) return;
  HWND target = GetFocus();
  if (!target) target = GetActiveWindow();
  if (target) PostMessageW(target, WM_CHAR, static_cast<WPARAM>(ch), 1);
}

// How the window manager shows the window: as an icon (WM_STATE IconicState, or
// _NET_WM_STATE_HIDDEN), maximised (_NET_WM_STATE_MAXIMIZED_VERT and _HORZ).
void ReadManagerState(XState& s, Window xid, bool* iconic, bool* zoomed) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  *iconic = *zoomed = false;
  if (XGetWindowProperty(s.dpy, xid, s.wm_state, 0, 2, False, s.wm_state, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    *iconic = format == 32 && count >= 1 && reinterpret_cast<long*>(data)[0] == IconicState;
    XFree(data);
  }
  data = nullptr;
  if (XGetWindowProperty(s.dpy, xid, s.net_wm_state, 0, 32, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    bool vert = false, horz = false;
    for (unsigned long i = 0; format == 32 && i < count; ++i) {
      const Atom a = reinterpret_cast<Atom*>(data)[i];
      if (a == s.net_wm_state_hidden) *iconic = true;
      vert = vert || a == s.net_wm_state_max_vert;
      horz = horz || a == s.net_wm_state_max_horz;
    }
    *zoomed = vert && horz;
    XFree(data);
  }
}

// On the window's thread: the window takes the state the manager shows, through the system
// command a click on its caption buttons (or the taskbar) would send.
void FollowManager(HWND hwnd, bool iconic, bool zoomed) {
  if (!FindWindowInfo(hwnd) || !IsWindowVisible(hwnd)) return;
  if (iconic) {
    if (!IsIconic(hwnd)) SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (zoomed) {
    if (!IsZoomed(hwnd)) SendMessageW(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  } else if (IsIconic(hwnd) || IsZoomed(hwnd)) {
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  }
}

// A state the manager shows is either its answer to a request of ours (a late one is asked again
// when the window has changed since) or a change by the person (or another client) through it,
// which the window follows.
void ManagerStateChanged(XState& s, HWND hwnd, XWin& x) {
  bool iconic, zoomed;
  ReadManagerState(s, x.xid, &iconic, &zoomed);
  if (!x.shown) {  // withdrawn: whatever the manager still does is no state of the window
    x.seen_iconic = iconic;
    x.seen_zoomed = zoomed;
    return;
  }
  bool follow = false;
  if (iconic != x.seen_iconic) {
    x.seen_iconic = iconic;
    if (x.awaiting_iconic[iconic]) {
      x.awaiting_iconic[iconic] = false;
      if (x.iconic != iconic) {
        if (x.iconic) {
          x.mapped = true;  // mapped again by the manager
          Iconify(s, x);
        } else {
          MapOnScreen(s, x);
          PutPicture(s, x);
        }
      }
    } else if (x.iconic != iconic) {
      x.iconic = iconic;
      x.mapped = !iconic;
      follow = true;
    }
  }
  if (zoomed != x.seen_zoomed) {
    x.seen_zoomed = zoomed;
    if (x.awaiting_zoomed[zoomed]) {
      x.awaiting_zoomed[zoomed] = false;
      if (x.zoomed != zoomed) AskZoomed(s, x, x.zoomed);
    } else if (x.zoomed != zoomed) {
      x.zoomed = zoomed;
      follow = true;
    }
  }
  if (follow)
    ToWindowThread(x.thread_id, [hwnd, iconic = x.iconic, zoomed = x.zoomed] { FollowManager(hwnd, iconic, zoomed); });
}

// True for a window of this process: one of ours, or one whose top-level window carries our
// _NET_WM_PID (the web engine's).
bool OfThisProcess(XState& s, Window w) {
  while (w && w != s.root) {
    if (s.by_xid.count(w)) return true;
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(s.dpy, w, s.net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
      const bool ours = format == 32 && count == 1 && reinterpret_cast<long*>(data)[0] == static_cast<long>(getpid());
      XFree(data);
      if (ours) return true;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(s.dpy, w, &root, &parent, &children, &n)) return false;
    if (children) XFree(children);
    w = parent;
  }
  return false;
}

void HandleEvent(XState& s, XEvent& e) {
  auto by = s.by_xid.find(e.xany.window);
  if (by == s.by_xid.end()) return;
  HWND hwnd = by->second;
  XWin& x = s.windows[hwnd];
  const DWORD thread = x.thread_id;
  switch (e.type) {
    case Expose:
      if (e.xexpose.count == 0) PutPicture(s, x);
      break;
    case MapNotify:
      if (s.focused == hwnd) {
        s.focus_serial = NextRequest(s.dpy);
        XSetInputFocus(s.dpy, x.xid, RevertToParent, CurrentTime);
      }
      break;
    case ConfigureNotify: {
      if (e.xconfigure.serial < x.configure_serial) break;  // a state before our last request
      int rx = e.xconfigure.x, ry = e.xconfigure.y;
      if (!e.xconfigure.send_event) {
        Window child;
        XTranslateCoordinates(s.dpy, x.xid, s.root, 0, 0, &rx, &ry, &child);
      }
      RECT g{rx, ry, rx + e.xconfigure.width, ry + e.xconfigure.height};
      if (SameRect(g, x.geometry)) break;
      x.geometry = g;
      // A manager that maximises or restores may configure before it sets the state: the state
      // goes first, so that the window keeps its normal place to restore to.
      ManagerStateChanged(s, hwnd, x);
      // Moved or sized by the window manager (or the person through it).
      ToWindowThread(thread, [hwnd, g] {
        auto w = FindWindowInfo(hwnd);
        if (!w) return;
        RECT r;
        {
          std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
          if (w->show_state == 1 || !w->visible) return;
          r = ManagerFramed(*w) ? RECT{g.left - w->nc_inset.left, g.top - w->nc_inset.top, g.right + w->nc_inset.right,
                            g.bottom + w->nc_inset.bottom}
                     : g;
          if (SameRect(r, w->rect)) return;
        }
        SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      });
      break;
    }
    case ClientMessage:
      if (e.xclient.message_type == s.wm_protocols && static_cast<Atom>(e.xclient.data.l[0]) == s.wm_delete) {
        ToWindowThread(thread, [hwnd] {
          if (FindWindowInfo(hwnd)) SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        });
      } else if (e.xclient.message_type == s.net_wm_state && e.xclient.format == 32 && !x.iconic) {
        // Another client asks for (un)maximising. A manager answers that with the property; without
        // one, nobody else would, and the window does it itself.
        const Atom a = static_cast<Atom>(e.xclient.data.l[1]), b = static_cast<Atom>(e.xclient.data.l[2]);
        const auto is_max = [&](Atom m) { return m == s.net_wm_state_max_vert || m == s.net_wm_state_max_horz; };
        const long action = e.xclient.data.l[0];
        if (!(is_max(a) || is_max(b)) || action < 0 || action > 2 || ManagerRunning(s)) break;
        const bool zoomed = action == 2 ? !x.zoomed : action == 1;
        if (zoomed == x.zoomed) break;
        ToWindowThread(thread, [hwnd, zoomed] { FollowManager(hwnd, false, zoomed); });
      }
      break;
    case PropertyNotify:
      if (e.xproperty.atom == s.wm_state || e.xproperty.atom == s.net_wm_state) ManagerStateChanged(s, hwnd, x);
      break;
    case FocusOut: {
      if (e.xfocus.serial < s.focus_serial || e.xfocus.detail == NotifyPointer || e.xfocus.detail == NotifyInferior ||
          e.xfocus.mode == NotifyGrab || e.xfocus.mode == NotifyUngrab)
        break;
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(s.dpy, &focus, &revert);
      // Our own windows take the focus from each other through FocusIn, and a hidden window's
      // focus falls back to the root; a window of anyone else is another program taking the
      // activation.
      if (focus == PointerRoot || focus == None || focus == s.root || OfThisProcess(s, focus)) break;
      s.focused = nullptr;
      ToWindowThread(thread, [] { DeactivateApplication(); });
      break;
    }
    case FocusIn:
      if (e.xfocus.serial < s.focus_serial || e.xfocus.detail == NotifyPointer) break;
      s.focused = hwnd;
      ToWindowThread(thread, [hwnd] {
        if (FindWindowInfo(hwnd) && GetActiveWindow() != hwnd) SetActiveWindow(hwnd);
      });
      break;
    case MotionNotify: {
      // Only the latest of moves that follow one another matters (never past a button).
      while (XPending(s.dpy)) {
        XEvent next;
        XPeekEvent(s.dpy, &next);
        if (next.type != MotionNotify || next.xany.window != e.xany.window) break;
        XNextEvent(s.dpy, &e);
      }
      POINT pt{e.xmotion.x_root, e.xmotion.y_root};
      ToWindowThread(thread, [pt] { orvik::win::testing::MouseMove(pt); });
      break;
    }
    case ButtonPress:
    case ButtonRelease: {
      POINT pt{e.xbutton.x_root, e.xbutton.y_root};
      const bool down = e.type == ButtonPress;
      const unsigned button = e.xbutton.button;
      if (button == 4 || button == 5) {
        if (down) ToWindowThread(thread, [pt, button] { InputWheel(pt, button == 4 ? WHEEL_DELTA : -WHEEL_DELTA); });
        break;
      }
      const DWORD time = static_cast<DWORD>(e.xbutton.time);
      if (button == 1 && down) {
        ToWindowThread(thread, [pt, time] { InputLeftDown(pt, time); });
        break;
      }
      ToWindowThread(thread, [pt, button, down] { InputButton(pt, static_cast<int>(button), down); });
      break;
    }
    case KeyPress:
    case KeyRelease: {
      char text[8];
      KeySym sym = 0;
      XLookupString(&e.xkey, text, sizeof text, &sym, nullptr);
      const UINT vk = VirtualKey(sym);
      const wchar_t ch = (e.xkey.state & ControlMask) ? 0 : KeyCharacter(sym);
      const bool down = e.type == KeyPress;
      ToWindowThread(thread, [vk, ch, down] { KeyInput(vk, ch, down); });
      break;
    }
    default:
      break;
  }
}

void Run() {
  XState& s = *g_state;
  for (;;) {
    pollfd fds[2] = {{ConnectionNumber(s.dpy), POLLIN, 0}, {s.wake[0], POLLIN, 0}};
    if (!XPending(s.dpy)) poll(fds, 2, -1);
    if (fds[1].revents & POLLIN) {
      char buf[64];
      (void)!read(s.wake[0], buf, sizeof buf);
    }
    std::deque<std::function<void()>> commands;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      commands.swap(s.commands);
    }
    for (auto& c : commands) c();
    while (XPending(s.dpy)) {
      XEvent e;
      XNextEvent(s.dpy, &e);
      HandleEvent(s, e);
    }
    XFlush(s.dpy);
  }
}

bool Open() {
  const char* off = std::getenv("ORVIK_X_WINDOWS");
  if (off && std::strcmp(off, "0") == 0) return false;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  int screen = DefaultScreen(dpy);
  Visual* visual = DefaultVisual(dpy, screen);
  // The pictures are 32-bit BGRA: the display must take them as they are.
  if (DefaultDepth(dpy, screen) < 24 || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
      visual->blue_mask != 0xff) {
    XCloseDisplay(dpy);
    return false;
  }
  auto* s = new XState;
  if (pipe2(s->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    XCloseDisplay(dpy);
    delete s;
    return false;
  }
  XSetErrorHandler(IgnoreErrors);  // requests on windows the manager or the person closed fail harmlessly
  s->dpy = dpy;
  s->screen = screen;
  s->root = RootWindow(dpy, screen);
  s->gc = XCreateGC(dpy, s->root, 0, nullptr);
  s->wm_protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  s->wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  s->motif_hints = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
  s->net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  s->utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  s->wm_state = XInternAtom(dpy, "WM_STATE", False);
  s->net_wm_state = XInternAtom(dpy, "_NET_WM_STATE", False);
  s->net_wm_state_hidden = XInternAtom(dpy, "_NET_WM_STATE_HIDDEN", False);
  s->net_wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
  s->net_wm_state_max_vert = XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  s->net_wm_state_max_horz = XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  // Requests about our windows that other clients send to the root (_NET_WM_STATE).
  XSelectInput(dpy, s->root, SubstructureNotifyMask);
  g_state = s;
  std::thread(Run).detach();
  return true;
}

bool IsShownTopLevel(const WindowInfo& w) { return !(w.style & WS_CHILD) && !w.message_only; }

// A window whose system caption is kept is framed by the window manager (its X window is the
// client area); one that draws its own frame, or has none, is shown whole and undecorated.
bool ManagerFramed(const WindowInfo& w) { return (w.style & WS_CAPTION) == WS_CAPTION && w.nc_inset.top > 0; }

}  // namespace

bool XDisplayActive() {
  static const bool active = Open();
  return active;
}

void XWindowChanged(HWND hwnd) {
  auto w = FindWindowInfo(hwnd);
  if (!w || !IsShownTopLevel(*w) || w->destroying) return;
  // The display is opened (and its thread started) when the first window shows, not before.
  if (!g_state && !w->visible) return;
  if (!XDisplayActive()) return;
  HWND active = GetActiveWindow();
  Wanted want;
  {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    want.shown = w->visible;
    want.iconic = w->show_state == 1;
    want.zoomed = w->show_state == 2;
    want.decorated = ManagerFramed(*w);
    want.active = active == hwnd;
    want.geometry = w->rect;
    if (want.decorated) {
      want.geometry = {w->rect.left + w->nc_inset.left, w->rect.top + w->nc_inset.top,
                       w->rect.right - w->nc_inset.right, w->rect.bottom - w->nc_inset.bottom};
      want.inset = {w->nc_inset.left, w->nc_inset.top};
    }
    want.title = WideToUtf8(w->text);
    want.owner = w->parent;
    want.z = w->z;
    want.thread_id = w->thread_id;
    want.grab = w->class_name == L"#32768";
  }
  Post([hwnd, want] { Apply(hwnd, want); });
}

void XWindowPainted(HWND hwnd) {
  if (!g_state) return;  // nothing shown on the display yet
  auto w = FindWindowInfo(hwnd);
  while (w && (w->style & WS_CHILD) && w->parent) {
    auto parent = FindWindowInfo(w->parent);
    if (!parent) break;
    w = parent;
  }
  if (!w || !IsShownTopLevel(*w) || !w->visible) return;
  HWND top = w->hwnd;
  {
    std::lock_guard<std::mutex> lock(g_state.load()->mutex);
    if (!g_state.load()->present_pending.insert(top).second) return;
  }
  // Composed on the window's thread, which draws the surfaces; shown by the X thread.
  bool posted = orvik::win::internal::PostTaskToThread(
      w->thread_id,
      [top] {
        {
          std::lock_guard<std::mutex> lock(g_state.load()->mutex);
          g_state.load()->present_pending.erase(top);
        }
        cairo_surface_t* composed = ComposeWindowPicture(top);
        if (!composed) return;
        Picture picture(composed, cairo_surface_destroy);
        Post([top, picture] {
          auto it = g_state.load()->windows.find(top);
          if (it == g_state.load()->windows.end()) return;
          it->second.picture = picture;
          PutPicture(*g_state, it->second);
        });
      },
      0);
  if (!posted) {
    std::lock_guard<std::mutex> lock(g_state.load()->mutex);
    g_state.load()->present_pending.erase(top);
  }
}

void XWindowDestroyed(HWND hwnd) {
  if (!g_state) return;
  {
    std::lock_guard<std::mutex> lock(g_state.load()->mutex);
    g_state.load()->present_pending.erase(hwnd);
  }
  Post([hwnd] { Destroy(hwnd); });
}

}  // namespace orvik_win_internal
