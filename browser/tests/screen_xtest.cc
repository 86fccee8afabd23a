// The desktop executable on an X display of its own, seen and used through X as a person would:
// XGetImage of the root window, pointer and keys through XTest.
#include <cairo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/eventually.h"
#include "testing/executable_run.h"
#include "testing/loopback_http_server.h"
#include "testing/temp_dir.h"
#include "testing/xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using orvik::testing::Eventually;
using orvik::testing::LoopbackHttpServer;
using orvik::testing::ReadFileOrEmpty;
using orvik::testing::TempDir;

// Green, a crimson box at the top left, a text field and a button that tell the server what
// reaches them.
constexpr char kPage[] =
    "<html><head><title>screen</title></head><body style='margin:0;background:rgb(10,200,30)'>"
    "<div style='width:200px;height:100px;background:rgb(220,20,60)'></div>"
    "<input id=field style='position:absolute;left:20px;top:150px;width:200px;height:30px'>"
    "<button id=press style='position:absolute;left:20px;top:220px;width:120px;height:40px'>press</button>"
    "<script>\n"
    "const tell = (what) => fetch('/tell?' + encodeURIComponent(what));\n"
    "field.onfocus = () => tell('focused');\n"
    "field.oninput = () => tell('typed ' + field.value);\n"
    "press.onclick = () => tell('pressed ' + document.hasFocus());\n"
    "</script></body></html>";

constexpr int kFrame = 8, kCaption = 32;  // the main window's frame and title bar at 96 DPI

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string number = orvik::testing::StartXvfb("1920x1080x24", &server_);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    const char* old = std::getenv("DISPLAY");
    old_display_ = old ? old : "";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    // The application shows its windows on this display of its own, as it would on a desktop.
    unsetenv("ORVIK_X_WINDOWS");
    x_ = XOpenDisplay(nullptr);
    ASSERT_NE(x_, nullptr);
    // The application's windows come and go while the test looks at them.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::filesystem::create_directories(root_.path() / "LocalAppData");
    page_.Serve("/index.html", LoopbackHttpServer::Response{200, "text/html", kPage, {}});
    page_.Serve("/tell", LoopbackHttpServer::Response{200, "text/plain", "", {}});
  }
  void TearDown() override {
    if (app_ > 0) {
      kill(app_, SIGKILL);
      orvik::testing::WaitForExit(app_);
    }
    if (x_) XCloseDisplay(x_);
    if (server_ > 0) {
      kill(server_, SIGTERM);
      orvik::testing::WaitForExit(server_);
    }
    setenv("DISPLAY", old_display_.c_str(), 1);
  }

  // Starts the application on the page and waits until its main window shows it.
  void Start() {
    app_ = orvik::testing::SpawnExecutable(ORVIK_HYBRID_EXECUTABLE, {"--url=" + page_.Url("/index.html")},
                                           root_.path(), "browser-screen-tests");
    ASSERT_GT(app_, 0);
    ASSERT_TRUE(Eventually([&] { return ShowsPage(); }, std::chrono::seconds(60))) << SavedScreen() << Log();
  }

  std::string Log() const {
    return ReadFileOrEmpty(root_.path() / "LocalAppData" / "orvik-desktop" / "logs" / "ActivityLog.log");
  }
  // What the page told the server, in order.
  std::string Told() const {
    std::string out;
    for (const auto& r : page_.requests())
      if (r.path == "/tell") out += r.target.substr(r.target.find('?') + 1) + "\n";
    return out;
  }
  bool WasTold(const std::string& what) const { return Told().find(what + "\n") != std::string::npos; }

  // The largest viewable top-level X window of the application's class.
  bool MainWindow(Window* out, Geometry* g) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &n);
    int best = 0;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(x_, children[i], &a) || a.map_state != IsViewable) continue;
      XClassHint hint{};
      if (!XGetClassHint(x_, children[i], &hint)) continue;
      const bool ours = hint.res_class && std::string(hint.res_class) == "orvik";
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      if (!ours || a.width * a.height <= best) continue;
      best = a.width * a.height;
      *out = children[i];
      *g = {a.x, a.y, a.width, a.height};
    }
    if (children) XFree(children);
    return best > 0;
  }
  Geometry Main() {
    Window w = 0;
    Geometry g;
    MainWindow(&w, &g);
    return g;
  }

  // Viewable top-level X windows, bottom to top: override-redirect ones (menus) or managed ones.
  std::vector<std::pair<Window, Geometry>> Windows(bool override_redirect) {
    std::vector<std::pair<Window, Geometry>> out;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &n);
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(x_, children[i], &a) || a.map_state != IsViewable) continue;
      if ((a.override_redirect != 0) != override_redirect) continue;
      out.push_back({children[i], {a.x, a.y, a.width, a.height}});
    }
    if (children) XFree(children);
    return out;
  }
  Window Named(const std::string& name) {
    for (auto& [w, g] : Windows(false)) {
      char* text = nullptr;
      XFetchName(x_, w, &text);
      const bool match = text && name == text;
      if (text) XFree(text);
      if (match) return w;
    }
    return 0;
  }

  // With ORVIK_TEST_PICTURES set, the display's picture is kept there as PNG (for a failure).
  std::string SavedScreen(const std::string& name = "screen") {
    const char* folder = std::getenv("ORVIK_TEST_PICTURES");
    if (!folder) return "";
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), 0, 0, 1920, 1080, AllPlanes, ZPixmap);
    if (!image) return "";
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(image->data),
                                                             CAIRO_FORMAT_RGB24, 1920, 1080, image->bytes_per_line);
    const std::string path = std::string(folder) + "/" + name + ".png";
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
    XDestroyImage(image);
    std::string names;
    for (bool o : {false, true})
      for (auto& [w, g] : Windows(o)) {
        char* text = nullptr;
        XFetchName(x_, w, &text);
        names += std::string(o ? "menu " : "window ") + (text ? text : "") + " at " + std::to_string(g.x) + "," +
                 std::to_string(g.y) + " " + std::to_string(g.width) + "x" + std::to_string(g.height) + "\n";
        if (text) XFree(text);
      }
    return "screen in " + path + "\n" + names;
  }

  unsigned Pixel(int x, int y) {
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xdeadbeef;
    unsigned p = static_cast<unsigned>(XGetPixel(image, 0, 0)) & 0xffffff;
    XDestroyImage(image);
    return p;
  }

  // The title bar above the page: crimson and green at their places below the caption.
  bool ShowsPage() {
    Geometry g = Main();
    if (g.width < 400 || g.height < 400) return false;
    const int px = g.x + kFrame, py = g.y + kCaption;
    return Pixel(px + 100, py + 50) == 0xDC143C && Pixel(px + 300, py + 50) == 0x0AC81E &&
           Pixel(px + 300, py + 300) == 0x0AC81E && Pixel(g.x + g.width / 2, g.y + kCaption / 2) == 0xFFFFFF;
  }

  void PointerTo(int x, int y) {
    XTestFakeMotionEvent(x_, -1, x, y, CurrentTime);
    XFlush(x_);
  }
  void Click(int x, int y) {
    PointerTo(x, y);
    XTestFakeButtonEvent(x_, 1, True, CurrentTime);
    XTestFakeButtonEvent(x_, 1, False, CurrentTime);
    XFlush(x_);
  }
  void Drag(int from_x, int from_y, int to_x, int to_y) {
    PointerTo(from_x, from_y);
    XTestFakeButtonEvent(x_, 1, True, CurrentTime);
    for (int i = 1; i <= 5; ++i) PointerTo(from_x + (to_x - from_x) * i / 5, from_y + (to_y - from_y) * i / 5);
    XTestFakeButtonEvent(x_, 1, False, CurrentTime);
    XFlush(x_);
  }
  void Type(const char* text) {
    for (const char* p = text; *p; ++p) {
      KeyCode code = XKeysymToKeycode(x_, static_cast<KeySym>(*p));
      XTestFakeKeyEvent(x_, code, True, CurrentTime);
      XTestFakeKeyEvent(x_, code, False, CurrentTime);
    }
    XFlush(x_);
  }

  TempDir root_;
  LoopbackHttpServer page_;
  pid_t server_ = 0;
  pid_t app_ = 0;
  Display* x_ = nullptr;
  std::string old_display_;
};

TEST_F(ScreenTest, TheMainWindowShowsThePageTakesInputAndItsCloseButtonEndsTheApplication) {
  Start();
  Geometry g = Main();
  // Nothing else on the display: the engine's own window shows nothing of itself.
  for (int y = 5; y < 1080; y += 50)
    for (int x = 5; x < 1920; x += 50) {
      if (x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height) continue;
      ASSERT_EQ(Pixel(x, y), 0u) << "at " << x << "," << y;
    }

  const int px = g.x + kFrame, py = g.y + kCaption;
  Click(px + 60, py + 165);
  ASSERT_TRUE(Eventually([&] { return WasTold("focused"); })) << Told();  // as a person sees the caret
  Type("hi");
  EXPECT_TRUE(Eventually([&] { return WasTold("typed%20hi"); })) << Told();
  Click(px + 60, py + 240);
  EXPECT_TRUE(Eventually([&] { return WasTold("pressed%20true"); })) << Told();

  // The close button at the right end of the title bar.
  Click(g.x + g.width - 20, g.y + 16);
  EXPECT_EQ(orvik::testing::WaitForExit(app_), 0);
  app_ = 0;
}

TEST_F(ScreenTest, JoiningTheBetaAsksAndShowsTheUpdateDialogThePersonCloses) {
  Start();
  Geometry g = Main();
  Click(g.x + kFrame + 20, g.y + 16);
  ASSERT_TRUE(Eventually([&] { return Windows(true).size() == 1; })) << SavedScreen();
  Geometry menu = Windows(true)[0].second;
  Click(menu.x + 40, menu.y + 2 + 7 * 24 + 4 * 9 + 12);  // "Help"
  ASSERT_TRUE(Eventually([&] { return Windows(true).size() == 2; })) << SavedScreen();
  Geometry help = Windows(true)[1].second;
  Click(help.x + 40, help.y + 2 + 12);  // "Join the orvik Beta...", the first
  ASSERT_TRUE(Eventually([&] { return Named("Join the orvik Beta?") != 0; })) << SavedScreen();

  // The box's buttons are 88 x 26, in a row ending 12 pixels from its lower-right corner, 8
  // apart: "Yes" left of "No".
  Window box = Named("Join the orvik Beta?");
  Window child;
  int bx, by;
  XTranslateCoordinates(x_, box, DefaultRootWindow(x_), 0, 0, &bx, &by, &child);
  XWindowAttributes a;
  XGetWindowAttributes(x_, box, &a);
  Click(bx + a.width - 12 - 88 - 8 - 44, by + a.height - 12 - 13);
  ASSERT_TRUE(Eventually([&] { return Named("orvik update") != 0; })) << SavedScreen() << Log();
  EXPECT_EQ(Named("Join the orvik Beta?"), 0u);

  // Drawn with its controls: the text "Update is downloading" (95, 24 to 177, 32 dialog units).
  Window update = Named("orvik update");
  int ux, uy;
  XTranslateCoordinates(x_, update, DefaultRootWindow(x_), 0, 0, &ux, &uy, &child);
  auto dark_text = [&] {
    int dark = 0;
    for (int y = uy + 40; y < uy + 54; ++y)
      for (int x = ux + 166; x < ux + 310; x += 2) dark += Pixel(x, y) < 0x808080;
    return dark;
  };
  EXPECT_TRUE(Eventually([&] { return dark_text() > 20; })) << SavedScreen("update");

  // The download cannot go anywhere here: the dialog stays until the person closes it.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = update;
  e.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(x_, update, False, NoEventMask, &e);
  XFlush(x_);
  EXPECT_TRUE(Eventually([&] { return Named("orvik update") == 0; })) << SavedScreen();
  EXPECT_TRUE(ShowsPage());
}

TEST_F(ScreenTest, SpeakerNotesOpenTheMiniRemoteWhoseCloseButtonClosesIt) {
  Start();
  Geometry g = Main();
  Click(g.x + kFrame + 20, g.y + 16);
  ASSERT_TRUE(Eventually([&] { return Windows(true).size() == 1; })) << SavedScreen();
  Geometry menu = Windows(true)[0].second;
  // "Show Speaker Notes" after "Edit", "Performance", "Reload" and two separators.
  Click(menu.x + 40, menu.y + 2 + 3 * 24 + 2 * 9 + 12);
  // A second window of the application, smaller than the main one.
  auto remote = [&] {
    std::vector<Geometry> out;
    for (auto& [w, wg] : Windows(false)) {
      XClassHint hint{};
      if (!XGetClassHint(x_, w, &hint)) continue;
      const bool ours = hint.res_class && std::string(hint.res_class) == "orvik";
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      if (ours && wg.width * wg.height < g.width * g.height) out.push_back(wg);
    }
    return out;
  };
  ASSERT_TRUE(Eventually([&] { return remote().size() == 1; }, std::chrono::seconds(30))) << SavedScreen() << Log();
  Geometry r = remote()[0];
  // Its own title bar with the close button at the right end, above its page (whose "Next"
  // button is blue, below the caption at the left).
  EXPECT_TRUE(Eventually([&] {
    const unsigned next = Pixel(r.x + 122, r.y + 70);
    return Pixel(r.x + r.width / 2, r.y + 12) == 0xFFFFFF && (next & 0xff) > ((next >> 16) & 0xff) + 60;
  })) << SavedScreen("remote");
  Click(r.x + r.width - kFrame - 20, r.y + 16);
  EXPECT_TRUE(Eventually([&] { return remote().empty(); })) << SavedScreen();
  EXPECT_TRUE(ShowsPage());
}

TEST_F(ScreenTest, TheMenuButtonOpensTheMenuAndAboutShowsTheAboutDialog) {
  Start();
  Geometry g = Main();
  // The menu button at the left end of the title bar; the menu opens where it was pressed.
  Click(g.x + kFrame + 20, g.y + 16);
  ASSERT_TRUE(Eventually([&] { return Windows(true).size() == 1; })) << SavedScreen();
  Geometry menu = Windows(true)[0].second;
  // "Help" comes after seven items (24 pixels each, from y = 2; "Performance" among them) and four
  // separators (9 pixels).
  const int help_top = 2 + 7 * 24 + 4 * 9;
  Click(menu.x + 40, menu.y + help_top + 12);
  ASSERT_TRUE(Eventually([&] { return Windows(true).size() == 2; })) << SavedScreen();
  Geometry help = Windows(true)[1].second;
  Click(help.x + 40, help.y + 2 + 24 * 6 + 12);  // "About Us", the seventh (after the beta's item)
  ASSERT_TRUE(Eventually([&] { return Named("About") != 0; })) << SavedScreen();
  EXPECT_TRUE(Windows(true).empty());
  // Its OK button (234, 9 dialog units: 409, 15 pixels) answers it.
  Window about = Named("About");
  Window child;
  int ax, ay;
  XTranslateCoordinates(x_, about, DefaultRootWindow(x_), 0, 0, &ax, &ay, &child);
  Click(ax + 409 + 40, ay + 15 + 12);
  EXPECT_TRUE(Eventually([&] { return Named("About") == 0; })) << SavedScreen();
}

TEST_F(ScreenTest, TheCaptionMovesTheWindowAndItsLowerRightEdgeSizesItWithThePage) {
  Start();
  Geometry g = Main();
  Drag(g.x + g.width / 2, g.y + 16, g.x + g.width / 2 + 100, g.y + 16 + 60);
  ASSERT_TRUE(Eventually([&] {
    Geometry now = Main();
    return now.x == g.x + 100 && now.y == g.y + 60;
  }));
  EXPECT_TRUE(Eventually([&] { return ShowsPage(); }));

  g = Main();
  Drag(g.x + g.width - 2, g.y + g.height - 2, g.x + g.width - 2 - 120, g.y + g.height - 2 - 80);
  ASSERT_TRUE(Eventually([&] {
    Geometry now = Main();
    return now.width == g.width - 120 && now.height == g.height - 80;
  }));
  // The page follows: its green reaches the new lower-right corner, and nothing is left of the
  // window outside it.
  EXPECT_TRUE(Eventually([&] {
    Geometry now = Main();
    return Pixel(now.x + now.width - kFrame - 20, now.y + now.height - kFrame - 20) == 0x0AC81E &&
           Pixel(g.x + g.width - 30, g.y + g.height - 30) == 0;
  }));
}

}  // namespace
