// Windows of the UI stand-in on an X display of their own, seen and driven through X as a person
// (and a window manager) would: XGetImage of the root window, XTest input, requests of another client.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "testing/eventually.h"
#include "testing/xvfb_server.h"

// Last: Xlib's macros (None, Bool, KeyPress) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using orvik::testing::Eventually;

pid_t g_server = 0;
Display* g_x = nullptr;  // the test's own connection: the person's (and the manager's) side

// Starts Xvfb on a free display number; the stand-in opens it when its first window shows.
void StartServer() {
  const std::string number = orvik::testing::StartXvfb("1280x800x24", &g_server);
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  setenv("DISPLAY", (":" + number).c_str(), 1);
  unsetenv("ORVIK_X_WINDOWS");  // this display is the suite's own: its windows go on it
  XInitThreads();  // the person's thread opens a connection of its own and shares the test's
  g_x = XOpenDisplay(nullptr);
  ASSERT_NE(g_x, nullptr);
}

// Runs this thread's messages and tasks (the stand-in's answers to X come as tasks).
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

template <typename Condition>
bool Until(Condition condition) {
  return Eventually([&] {
    Pump();
    return condition();
  });
}

std::uint32_t RootPixel(int x, int y) {
  XImage* image = XGetImage(g_x, DefaultRootWindow(g_x), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0xdeadbeef;
  std::uint32_t p = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xffffff;
  XDestroyImage(image);
  return p;
}

// The top-level X windows that are mapped, with their names.
std::vector<std::pair<Window, std::string>> MappedWindows() {
  std::vector<std::pair<Window, std::string>> out;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  XQueryTree(g_x, DefaultRootWindow(g_x), &root, &parent, &children, &n);
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(g_x, children[i], &a) || a.map_state != IsViewable) continue;
    char* name = nullptr;
    XFetchName(g_x, children[i], &name);
    out.push_back({children[i], name ? name : ""});
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return out;
}

Window XWindowNamed(const std::string& name) {
  for (auto& [w, n] : MappedWindows())
    if (n == name) return w;
  return 0;
}

void PointerTo(int x, int y) {
  XTestFakeMotionEvent(g_x, -1, x, y, CurrentTime);
  XFlush(g_x);
}
void Button(bool down) {
  XTestFakeButtonEvent(g_x, 1, down ? True : False, CurrentTime);
  XFlush(g_x);
}
void Key(KeySym sym, bool down) {
  XTestFakeKeyEvent(g_x, XKeysymToKeycode(g_x, sym), down ? True : False, CurrentTime);
  XFlush(g_x);
}

// A frameless window as the product's main window is: it draws its own caption (the top 30
// pixels answer HTCAPTION) and answers the lower-right corner as its sizing edge.
struct Record {
  std::vector<UINT> messages;
  std::vector<POINT> clicks;
  std::wstring chars;
  std::vector<std::pair<UINT, bool>> keys;  // key and whether Shift was down
  std::vector<std::pair<UINT, WPARAM>> states;  // WM_SIZE, WM_ACTIVATE and WM_ACTIVATEAPP with their wparam
  COLORREF fill = RGB(255, 0, 0);
};
Record* g_record = nullptr;

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (g_record) g_record->messages.push_back(msg);
  if (g_record && (msg == WM_SIZE || msg == WM_ACTIVATE || msg == WM_ACTIVATEAPP))
    g_record->states.push_back({msg, msg == WM_ACTIVATE ? LOWORD(wp) : wp});
  switch (msg) {
    case WM_NCHITTEST: {
      RECT r;
      GetWindowRect(hwnd, &r);
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      if (pt.x >= r.right - 8 && pt.y >= r.bottom - 8) return HTBOTTOMRIGHT;
      if (pt.y < r.top + 30) return HTCAPTION;
      return HTCLIENT;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      HBRUSH brush = CreateSolidBrush(g_record ? g_record->fill : RGB(255, 0, 0));
      FillRect(dc, &ps.rcPaint, brush);
      DeleteObject(brush);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      if (g_record) g_record->clicks.push_back({GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      return 0;
    case WM_KEYDOWN:
      if (g_record) g_record->keys.push_back({static_cast<UINT>(wp), (GetKeyState(VK_SHIFT) & 0x8000) != 0});
      return 0;
    case WM_CHAR:
      if (g_record) g_record->chars += static_cast<wchar_t>(wp);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

class XDisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartServer();
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = L"XDisplayTestWindow";
    RegisterClassExW(&wc);
    wc.style = CS_DBLCLKS;
    wc.lpszClassName = L"XDisplayTestDoubleClicks";
    RegisterClassExW(&wc);
  }
  void SetUp() override { g_record = &record_; }
  void TearDown() override {
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
    Until([] { return MappedWindows().empty(); });
    g_record = nullptr;
  }

  void Make(const wchar_t* title, int x, int y, int w, int h, const wchar_t* window_class = L"XDisplayTestWindow") {
    hwnd_ = CreateWindowExW(0, window_class, title, WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr, nullptr,
                            nullptr, nullptr);
    ASSERT_TRUE(hwnd_);
    SetForegroundWindow(hwnd_);
    SetActiveWindow(hwnd_);
  }

  RECT Rect() const {
    RECT r{};
    GetWindowRect(hwnd_, &r);
    return r;
  }

  bool Saw(UINT msg, WPARAM wp) const {
    return std::find(record_.states.begin(), record_.states.end(), std::pair<UINT, WPARAM>{msg, wp}) !=
           record_.states.end();
  }
  int Count(UINT msg) const { return static_cast<int>(std::count(record_.messages.begin(), record_.messages.end(), msg)); }

  Record record_;
  HWND hwnd_ = nullptr;
};

// A press and release of the left button at (x, y).
void ClickAt(int x, int y) {
  PointerTo(x, y);
  Button(true);
  Button(false);
}

TEST_F(XDisplayTest, AShownWindowIsAnXWindowWithItsTitlePictureAndPlace) {
  Make(L"orvik \u00e9", 100, 120, 300, 200);
  ASSERT_TRUE(Until([] { return RootPixel(150, 200) == 0xff0000; }));
  EXPECT_EQ(RootPixel(99, 200), 0u);  // left of the window: the bare root
  Window xw = XWindowNamed("orvik \xc3\xa9");
  ASSERT_NE(xw, 0u) << "no X window with the caption";
  // A frameless window asks the manager for no decoration.
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  XGetWindowProperty(g_x, xw, XInternAtom(g_x, "_MOTIF_WM_HINTS", False), 0, 5, False, AnyPropertyType, &type,
                     &format, &count, &after, &data);
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(reinterpret_cast<long*>(data)[2], 0);
  XFree(data);

  // A repaint shows; so do a move, hiding and showing again.
  record_.fill = RGB(0, 0, 255);
  InvalidateRect(hwnd_, nullptr, TRUE);
  EXPECT_TRUE(Until([] { return RootPixel(150, 200) == 0x0000ff; }));
  SetWindowPos(hwnd_, nullptr, 500, 400, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_TRUE(Until([] { return RootPixel(550, 450) == 0x0000ff && RootPixel(150, 200) == 0; }));
  ShowWindow(hwnd_, SW_HIDE);
  EXPECT_TRUE(Until([] { return MappedWindows().empty() && RootPixel(550, 450) == 0; }));
  ShowWindow(hwnd_, SW_SHOW);
  EXPECT_TRUE(Until([] { return RootPixel(550, 450) == 0x0000ff; }));
  SetWindowTextW(hwnd_, L"renamed");
  EXPECT_TRUE(Until([] { return XWindowNamed("renamed") != 0; }));
  DestroyWindow(hwnd_);
  EXPECT_TRUE(Until([] { return MappedWindows().empty(); }));
}

TEST_F(XDisplayTest, TheCaptionDragsAndTheCornerSizesThroughXInput) {
  Make(L"drag", 100, 100, 300, 200);
  ASSERT_TRUE(Until([] { return RootPixel(200, 200) == 0xff0000; }));
  // Caption: 100 right, 50 down.
  PointerTo(150, 110);
  Button(true);
  for (int i = 1; i <= 4; ++i) PointerTo(150 + 25 * i, 110 + 12 * i + (i == 4 ? 2 : 0));
  Button(false);
  ASSERT_TRUE(Until([&] { return Rect().left == 200 && Rect().top == 150; }));
  EXPECT_TRUE(Until([] { return RootPixel(480, 330) == 0xff0000 && RootPixel(150, 160) == 0; }));
  // Lower-right corner (496, 346): 60 wider, 40 taller; the picture follows.
  PointerTo(496, 346);
  Button(true);
  PointerTo(526, 366);
  PointerTo(556, 386);
  Button(false);
  ASSERT_TRUE(Until([&] { return Rect().right == 560 && Rect().bottom == 390; }));
  EXPECT_TRUE(Until([] { return RootPixel(550, 380) == 0xff0000; }));
}

TEST_F(XDisplayTest, ClicksAndKeysReachTheWindowAsWindowsInput) {
  Make(L"input", 100, 100, 300, 200);
  ASSERT_TRUE(Until([] { return RootPixel(200, 200) == 0xff0000; }));
  PointerTo(160, 190);
  Button(true);
  Button(false);
  ASSERT_TRUE(Until([&] { return !record_.clicks.empty(); }));
  EXPECT_EQ(record_.clicks[0].x, 60);
  EXPECT_EQ(record_.clicks[0].y, 90);
  // The X window has the focus once the window is active.
  ASSERT_TRUE(Until([&] {
    Window focus;
    int revert;
    XGetInputFocus(g_x, &focus, &revert);
    return focus == XWindowNamed("input");
  }));
  Key(XK_a, true);
  Key(XK_a, false);
  Key(XK_Shift_L, true);
  Key(XK_b, true);
  Key(XK_b, false);
  Key(XK_Shift_L, false);
  Key(XK_Return, true);
  Key(XK_Return, false);
  ASSERT_TRUE(Until([&] { return record_.chars.size() == 3; }));
  EXPECT_EQ(record_.chars, L"aB\r");
  std::vector<std::pair<UINT, bool>> expected{{'A', false}, {VK_SHIFT, true}, {'B', true}, {VK_RETURN, false}};
  EXPECT_EQ(record_.keys, expected);
}

TEST_F(XDisplayTest, TheManagersMovesAndCloseComeBackAsWindowsMessages) {
  Make(L"managed", 100, 100, 300, 200);
  ASSERT_TRUE(Until([] { return XWindowNamed("managed") != 0; }));
  Window xw = XWindowNamed("managed");
  // Another client moves and sizes the window, as a window manager does.
  XMoveResizeWindow(g_x, xw, 40, 60, 320, 240);
  XFlush(g_x);
  ASSERT_TRUE(Until([&] { return Rect().left == 40 && Rect().top == 60 && Rect().right == 360 && Rect().bottom == 300; }));
  EXPECT_NE(std::find(record_.messages.begin(), record_.messages.end(), WM_WINDOWPOSCHANGED), record_.messages.end());
  EXPECT_NE(std::find(record_.messages.begin(), record_.messages.end(), WM_SIZE), record_.messages.end());

  // The manager's close button: WM_DELETE_WINDOW ends in WM_CLOSE, whose default destroys the window.
  record_.messages.clear();
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = xw;
  e.xclient.message_type = XInternAtom(g_x, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(g_x, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(g_x, xw, False, NoEventMask, &e);
  XFlush(g_x);
  ASSERT_TRUE(Until([&] { return !IsWindow(hwnd_); }));
  EXPECT_NE(std::find(record_.messages.begin(), record_.messages.end(), WM_CLOSE), record_.messages.end());
  EXPECT_TRUE(Until([] { return MappedWindows().empty(); }));
}

// The window manager's side of minimising: the window unmapped and its state property set.
void SetIconic(Window xw, bool iconic, bool through_net_state) {
  if (iconic) XUnmapWindow(g_x, xw);
  if (through_net_state) {
    Atom hidden = XInternAtom(g_x, "_NET_WM_STATE_HIDDEN", False);
    XChangeProperty(g_x, xw, XInternAtom(g_x, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&hidden), iconic ? 1 : 0);
  } else {
    Atom wm_state = XInternAtom(g_x, "WM_STATE", False);
    long state[2] = {iconic ? IconicState : NormalState, 0};
    XChangeProperty(g_x, xw, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state), 2);
  }
  if (!iconic) XMapWindow(g_x, xw);
  XSync(g_x, False);  // done before the application's next request
}

TEST_F(XDisplayTest, TheManagersMinimiseAndRestoreComeBackAsSizeMessages) {
  Make(L"iconic", 100, 100, 300, 200);
  ASSERT_TRUE(Until([] { return RootPixel(200, 200) == 0xff0000; }));
  const Window xw = XWindowNamed("iconic");
  for (bool net_state : {false, true}) {
    SCOPED_TRACE(net_state ? "_NET_WM_STATE" : "WM_STATE");
    record_.states.clear();
    SetIconic(xw, true, net_state);
    ASSERT_TRUE(Until([&] { return IsIconic(hwnd_) != FALSE; }));
    EXPECT_TRUE(Saw(WM_SIZE, SIZE_MINIMIZED));
    SetIconic(xw, false, net_state);
    ASSERT_TRUE(Until([&] { return !IsIconic(hwnd_); }));
    EXPECT_TRUE(Saw(WM_SIZE, SIZE_RESTORED));
    EXPECT_TRUE(Until([] { return RootPixel(200, 200) == 0xff0000; }));
  }
  // The application minimises and restores itself and the manager follows: its answers do not
  // come back as further changes. (The move after them comes back after anything they caused.)
  record_.states.clear();
  ShowWindow(hwnd_, SW_MINIMIZE);
  SetIconic(xw, true, false);
  ShowWindow(hwnd_, SW_RESTORE);
  SetIconic(xw, false, false);
  XMoveResizeWindow(g_x, xw, 120, 100, 300, 200);
  XFlush(g_x);
  ASSERT_TRUE(Until([&] { return Rect().left == 120; }));
  EXPECT_FALSE(IsIconic(hwnd_));
  EXPECT_EQ(std::count(record_.states.begin(), record_.states.end(), std::pair<UINT, WPARAM>{WM_SIZE, SIZE_MINIMIZED}),
            1);
}

Atom A(const char* name) { return XInternAtom(g_x, name, False); }

// The window's _NET_WM_STATE, as a manager sets it (or as the window keeps it without one).
void SetNetState(Display* x, Window xw, std::vector<Atom> atoms) {
  XChangeProperty(x, xw, XInternAtom(x, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
}
std::vector<Atom> NetState(Window xw) {
  std::vector<Atom> out;
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(g_x, xw, A("_NET_WM_STATE"), 0, 32, False, XA_ATOM, &type, &format, &count, &after, &data);
  for (unsigned long i = 0; data && i < count; ++i) out.push_back(reinterpret_cast<Atom*>(data)[i]);
  if (data) XFree(data);
  return out;
}

// A client's request about the window's state, sent to the root as window managers expect it
// (0 remove, 1 add, 2 toggle).
void AskNetState(Window xw, long action) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = xw;
  e.xclient.message_type = A("_NET_WM_STATE");
  e.xclient.format = 32;
  e.xclient.data.l[0] = action;
  e.xclient.data.l[1] = static_cast<long>(A("_NET_WM_STATE_MAXIMIZED_VERT"));
  e.xclient.data.l[2] = static_cast<long>(A("_NET_WM_STATE_MAXIMIZED_HORZ"));
  e.xclient.data.l[3] = 2;  // from a pager
  XSendEvent(g_x, DefaultRootWindow(g_x), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(g_x, False);
}

TEST_F(XDisplayTest, MaximisingByTheManagerOrAnotherClientComesBackAndRestoresToTheNormalPlace) {
  const RECT normal{100, 100, 400, 300};
  Make(L"zoom", 100, 100, 300, 200);
  ASSERT_TRUE(Until([] { return RootPixel(200, 200) == 0xff0000; }));
  const Window xw = XWindowNamed("zoom");
  const Atom vert = A("_NET_WM_STATE_MAXIMIZED_VERT"), horz = A("_NET_WM_STATE_MAXIMIZED_HORZ");
  auto manager_sets = [&](bool zoomed) {
    // Its configure before its state, in one grab as managers do it.
    XGrabServer(g_x);
    if (zoomed)
      XMoveResizeWindow(g_x, xw, 0, 0, 1280, 800);
    else
      XMoveResizeWindow(g_x, xw, 100, 100, 300, 200);
    SetNetState(g_x, xw, zoomed ? std::vector<Atom>{vert, horz} : std::vector<Atom>{});
    XUngrabServer(g_x);
    XSync(g_x, False);
  };
  struct Case {
    const char* name;
    std::function<void()> maximise, restore;
  } cases[] = {
      {"the manager's state", [&] { manager_sets(true); }, [&] { manager_sets(false); }},
      {"another client's request, no manager running", [&] { AskNetState(xw, 1); }, [&] { AskNetState(xw, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record_.states.clear();
    c.maximise();
    ASSERT_TRUE(Until([&] { return IsZoomed(hwnd_) != FALSE; }));
    EXPECT_TRUE(Saw(WM_SIZE, SIZE_MAXIMIZED));
    // The X side says so too (without a manager, the window keeps the property itself).
    EXPECT_TRUE(Until([&] {
      auto atoms = NetState(xw);
      return std::count(atoms.begin(), atoms.end(), vert) == 1 && std::count(atoms.begin(), atoms.end(), horz) == 1;
    }));
    c.restore();
    ASSERT_TRUE(Until([&] { return !IsZoomed(hwnd_) && Rect().left == normal.left && Rect().right == normal.right; }));
    EXPECT_TRUE(Saw(WM_SIZE, SIZE_RESTORED));
    EXPECT_EQ(Rect().top, normal.top);
    EXPECT_EQ(Rect().bottom, normal.bottom);
    EXPECT_TRUE(Until([] { return RootPixel(200, 200) == 0xff0000 && RootPixel(500, 500) == 0; }));
  }
}

// Another client as the window manager: it redirects the root, maps and configures at once what
// asks for it, and keeps the state requests (WM_CHANGE_STATE, _NET_WM_STATE) until the test has
// it answer them, as a busy manager answers late.
class Manager {
 public:
  Manager() : x_(XOpenDisplay(nullptr)) {
    XSelectInput(x_, DefaultRootWindow(x_), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(x_, False);
  }
  ~Manager() { XCloseDisplay(x_); }  // and the redirect goes with it

  // Serves what arrived; the state requests kept, and the configure requests since the last one.
  const std::vector<XClientMessageEvent>& Serve() {
    while (XPending(x_)) {
      XEvent e;
      XNextEvent(x_, &e);
      if (e.type == MapRequest) {
        SetWmState(e.xmaprequest.window, NormalState);
        XMapWindow(x_, e.xmaprequest.window);
      } else if (e.type == ConfigureRequest) {
        const XConfigureRequestEvent& r = e.xconfigurerequest;
        XWindowChanges c{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
        XConfigureWindow(x_, r.window, static_cast<unsigned>(r.value_mask), &c);
        ++configures_since_kept;
      } else if (e.type == ClientMessage) {
        kept_.push_back(e.xclient);
        configures_since_kept = 0;
      }
    }
    XFlush(x_);
    return kept_;
  }
  // Answers the oldest request kept.
  void AnswerOne() {
    XClientMessageEvent m = kept_.front();
    kept_.erase(kept_.begin());
    if (m.message_type == XInternAtom(x_, "WM_CHANGE_STATE", False) && m.data.l[0] == IconicState) {
      XUnmapWindow(x_, m.window);
      SetWmState(m.window, IconicState);
    } else if (m.message_type == XInternAtom(x_, "_NET_WM_STATE", False)) {
      SetNetState(x_, m.window, m.data.l[0] == 1 ? std::vector<Atom>{static_cast<Atom>(m.data.l[1]),
                                                                      static_cast<Atom>(m.data.l[2])}
                                                  : std::vector<Atom>{});
    }
    XSync(x_, False);
  }
  Display* x() const { return x_; }
  int configures_since_kept = 0;

 private:
  void SetWmState(Window w, long state) {
    Atom wm_state = XInternAtom(x_, "WM_STATE", False);
    long data[2] = {state, 0};
    XChangeProperty(x_, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data), 2);
  }
  Display* x_;
  std::vector<XClientMessageEvent> kept_;
};

TEST_F(XDisplayTest, AManagersLateAnswerToAnOlderRequestDoesNotUndoTheWindowsState) {
  Manager manager;
  Make(L"late", 100, 100, 300, 200);
  ASSERT_TRUE(Until([&] {
    manager.Serve();
    return RootPixel(200, 200) == 0xff0000;
  }));
  const Window xw = XWindowNamed("late");
  record_.states.clear();
  // Minimised and restored before the manager gets to the minimise: the restore (a raise, as the
  // window is still mapped) is with it too when it iconifies.
  ShowWindow(hwnd_, SW_MINIMIZE);
  ShowWindow(hwnd_, SW_RESTORE);
  ASSERT_TRUE(Until([&] { return manager.Serve().size() == 1 && manager.configures_since_kept > 0; }));
  manager.AnswerOne();
  // The window stays restored and is mapped again.
  EXPECT_TRUE(Until([&] {
    manager.Serve();
    return RootPixel(200, 200) == 0xff0000;
  }));
  EXPECT_FALSE(IsIconic(hwnd_));
  EXPECT_EQ(std::count(record_.states.begin(), record_.states.end(), std::pair<UINT, WPARAM>{WM_SIZE, SIZE_MINIMIZED}),
            1);

  // The window's own maximise is asked of the manager.
  ShowWindow(hwnd_, SW_MAXIMIZE);
  ASSERT_TRUE(Until([&] { return manager.Serve().size() == 1; }));
  const XClientMessageEvent asked = manager.Serve()[0];
  EXPECT_EQ(asked.message_type, A("_NET_WM_STATE"));
  EXPECT_EQ(asked.window, xw);
  EXPECT_EQ(asked.data.l[0], 1);
  EXPECT_EQ(static_cast<Atom>(asked.data.l[1]), A("_NET_WM_STATE_MAXIMIZED_VERT"));
  EXPECT_EQ(static_cast<Atom>(asked.data.l[2]), A("_NET_WM_STATE_MAXIMIZED_HORZ"));
}

TEST_F(XDisplayTest, FocusTakenByAnotherProgramDeactivatesUntilAClickBringsItBack) {
  Make(L"focus", 100, 100, 300, 200);
  ASSERT_TRUE(Until([&] {
    Window focus;
    int revert;
    XGetInputFocus(g_x, &focus, &revert);
    return focus == XWindowNamed("focus");
  }));
  const Window ours = XWindowNamed("focus");
  ASSERT_EQ(GetActiveWindow(), hwnd_);
  record_.states.clear();

  // Another program's window takes the focus.
  Window other = XCreateSimpleWindow(g_x, DefaultRootWindow(g_x), 600, 100, 200, 200, 0, 0, 0x00ff00);
  XStoreName(g_x, other, "another program");
  XMapWindow(g_x, other);
  XFlush(g_x);
  ASSERT_TRUE(Until([] { return RootPixel(700, 200) == 0x00ff00; }));
  XSetInputFocus(g_x, other, RevertToParent, CurrentTime);
  XFlush(g_x);
  ASSERT_TRUE(Until([] { return GetActiveWindow() == nullptr; }));
  EXPECT_TRUE(Saw(WM_ACTIVATE, WA_INACTIVE));
  EXPECT_TRUE(Saw(WM_ACTIVATEAPP, FALSE));
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_EQ(GetForegroundWindow(), nullptr);

  // A click on our window activates it again and takes the X focus back.
  record_.states.clear();
  ClickAt(200, 200);
  ASSERT_TRUE(Until([&] { return GetActiveWindow() == hwnd_; }));
  EXPECT_TRUE(Saw(WM_ACTIVATEAPP, TRUE));
  EXPECT_TRUE(Until([&] {
    Window focus;
    int revert;
    XGetInputFocus(g_x, &focus, &revert);
    return focus == ours;
  }));
  XDestroyWindow(g_x, other);
  XFlush(g_x);
}

TEST_F(XDisplayTest, DoubleClicksReachClassesThatAskAndTheCaptionMaximisesAndRestores) {
  // Without CS_DBLCLKS a double click in the client area is two presses.
  Make(L"plain", 100, 100, 300, 200);
  ASSERT_TRUE(Until([] { return RootPixel(200, 200) == 0xff0000; }));
  ClickAt(200, 200);
  ClickAt(200, 200);
  ASSERT_TRUE(Until([&] { return record_.clicks.size() == 2; }));
  EXPECT_EQ(Count(WM_LBUTTONDBLCLK), 0);

  // A double click on the caption maximises the window and another restores it (DefWindowProc).
  ClickAt(200, 110);
  ClickAt(200, 110);
  ASSERT_TRUE(Until([&] { return IsZoomed(hwnd_) != FALSE; }));
  EXPECT_EQ(Count(WM_NCLBUTTONDBLCLK), 1);
  ClickAt(200, 10);
  ClickAt(200, 10);
  ASSERT_TRUE(Until([&] { return !IsZoomed(hwnd_); }));
  EXPECT_EQ(Rect().left, 100);
  DestroyWindow(hwnd_);
  ASSERT_TRUE(Until([] { return MappedWindows().empty(); }));

  // With CS_DBLCLKS: presses apart are not a double click; the second press of a pair is.
  record_ = Record{};
  Make(L"double", 100, 100, 300, 200, L"XDisplayTestDoubleClicks");
  ASSERT_TRUE(Until([] { return RootPixel(200, 200) == 0xff0000; }));
  ClickAt(200, 200);
  ClickAt(210, 200);
  ClickAt(210, 200);
  ASSERT_TRUE(Until([&] { return Count(WM_LBUTTONDBLCLK) == 1; }));
  EXPECT_EQ(record_.clicks.size(), 2u);
}

}  // namespace

namespace boxes {

// Where a box's button is on the screen: the box's X window is its client area, its buttons
// 88 x 26 in a row ending 12 pixels from the lower-right corner, 8 apart.
POINT ButtonCentre(Window box, int from_right) {
  Window root;
  int x, y;
  unsigned w, h, border, depth;
  XGetGeometry(g_x, box, &root, &x, &y, &w, &h, &border, &depth);
  Window child;
  XTranslateCoordinates(g_x, box, DefaultRootWindow(g_x), 0, 0, &x, &y, &child);
  int right = x + static_cast<int>(w) - 12 - from_right * (88 + 8);
  return {right - 44, y + static_cast<int>(h) - 12 - 13};
}

// Acts on the box named `caption` from another thread, as the person at the display.
template <typename Act>
std::thread Person(const char* caption, Act act) {
  return std::thread([caption, act] {
    Display* x = XOpenDisplay(nullptr);
    Window box = 0;
    Eventually([&] {
      XLockDisplay(g_x);
      box = XWindowNamed(caption);
      XUnlockDisplay(g_x);
      return box != 0;
    });
    if (box) act(x, box);
    XCloseDisplay(x);
  });
}

TEST_F(XDisplayTest, AMessageBoxWaitsForThePersonWhoClicksNo) {
  std::uint32_t text_pixels = 0;
  auto person = Person("Question", [&](Display* x, Window box) {
    // The text is drawn (dark pixels where it starts); then a click on "No".
    Eventually([&] {
      XImage* image = XGetImage(x, box, 12, 12, 200, 16, AllPlanes, ZPixmap);
      if (!image) return false;
      text_pixels = 0;
      for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 200; ++i) text_pixels += (XGetPixel(image, i, j) & 0xff) < 0x80;
      XDestroyImage(image);
      return text_pixels > 20;
    });
    XLockDisplay(g_x);
    POINT no = ButtonCentre(box, 0);
    XUnlockDisplay(g_x);
    XTestFakeMotionEvent(x, -1, no.x, no.y, CurrentTime);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XFlush(x);
  });
  int answer = MessageBoxW(nullptr, L"Download the new version now?", L"Question", MB_YESNO | MB_ICONQUESTION);
  person.join();
  EXPECT_EQ(answer, IDNO);
  EXPECT_GT(text_pixels, 20u);
  EXPECT_TRUE(Until([] { return MappedWindows().empty(); }));
}

TEST_F(XDisplayTest, EnterAndEscapeAnswerABoxFromTheKeyboard) {
  struct Case {
    UINT type;
    KeySym key;
    int answer;
  } cases[] = {
      {MB_YESNO, XK_Return, IDYES},
      {MB_YESNO | 0x100 /* second button default */, XK_Return, IDNO},
      {MB_OKCANCEL, XK_Escape, IDCANCEL},
      {MB_OK, XK_Escape, IDOK},
  };
  for (const Case& c : cases) {
    auto person = Person("Keys", [&](Display* x, Window box) {
      Eventually([&] {
        Window focus;
        int revert;
        XGetInputFocus(x, &focus, &revert);
        return focus == box;
      });
      XTestFakeKeyEvent(x, XKeysymToKeycode(x, c.key), True, CurrentTime);
      XTestFakeKeyEvent(x, XKeysymToKeycode(x, c.key), False, CurrentTime);
      XFlush(x);
    });
    EXPECT_EQ(MessageBoxW(nullptr, L"Go on?", L"Keys", c.type), c.answer) << c.type << " " << c.key;
    person.join();
    Until([] { return MappedWindows().empty(); });
  }
}

}  // namespace boxes

namespace menus {

// The mapped X window whose top left corner is at (x, y).
Window XWindowAt(Display* x, int left, int top) {
  Window root, parent, *children = nullptr, found = 0;
  unsigned n = 0;
  XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n);
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.x == left && a.y == top)
      found = children[i];
  }
  if (children) XFree(children);
  return found;
}

TEST_F(XDisplayTest, APopupMenuIsAWindowChosenFromWithThePointerOrTheKeys) {
  Make(L"owner", 100, 100, 300, 200);
  ASSERT_TRUE(Until([] { return RootPixel(200, 120) == 0xff0000; }));
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 11, L"One");
  AppendMenuW(menu, MF_STRING | MF_GRAYED, 12, L"Two");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, 13, L"Three");
  // Items 24 pixels high from y = 2, the separator 9: "Three" spans 59 to 83 below the menu's top.
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> clicks;  // relative to the menu's top left
    std::vector<KeySym> keys;
    UINT command;
  } cases[] = {
      {"click on an item", {{40, 70}}, {}, 13},
      {"a greyed item does nothing, a click elsewhere dismisses", {{40, 38}, {500, 500}}, {}, 0},
      {"keys skip the greyed item and the separator", {}, {XK_Down, XK_Down, XK_Return}, 13},
      {"escape dismisses", {}, {XK_Escape}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread person([&] {
      Display* x = XOpenDisplay(nullptr);
      Window shown = 0;
      Eventually([&] { return (shown = XWindowAt(x, 150, 150)) != 0; });
      for (auto [dx, dy] : c.clicks) {
        XTestFakeMotionEvent(x, -1, 150 + dx, 150 + dy, CurrentTime);
        XTestFakeButtonEvent(x, 1, True, CurrentTime);
        XTestFakeButtonEvent(x, 1, False, CurrentTime);
      }
      for (KeySym k : c.keys) {
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, k), True, CurrentTime);
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, k), False, CurrentTime);
      }
      XFlush(x);
      XCloseDisplay(x);
    });
    UINT command = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD, 150, 150, 0, hwnd_, nullptr));
    person.join();
    EXPECT_EQ(command, c.command);
    EXPECT_TRUE(Until([] { return menus::XWindowAt(g_x, 150, 150) == 0; }));
  }
  DestroyMenu(menu);
}

}  // namespace menus
