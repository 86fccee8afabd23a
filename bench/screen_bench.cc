// The desktop executable on an X display of its own (starts Xvfb itself; run as bench/screen_bench):
//
// 1. A page change until the main window's X window shows it: the page changes its colour on a
//    timer and tells the server when (wall clock); the time runs from then until a pixel of the
//    root window has the colour. Compare with page_engine_bench's engine snapshot time.
// 2. An X click (XTest) until the page's mousedown handler runs: the handler sends its wall-clock
//    time to the server.
// Medians and 95th percentiles.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/executable_run.h"
#include "testing/loopback_http_server.h"
#include "testing/temp_dir.h"
#include "testing/xvfb_server.h"

using orvik::testing::LoopbackHttpServer;
using Clock = std::chrono::steady_clock;

namespace {

const char kPage[] =
    "<html><body style='margin:0;background:rgb(10,200,30)'>"
    "<div id=hit style='position:absolute;left:0;top:0;width:300px;height:200px;background:#888'></div><script>\n"
    "const now = () => performance.timeOrigin + performance.now();\n"
    "let n = 0;\n"
    "setTimeout(() => setInterval(() => {\n"
    "  const colour = n++ % 2 ? '336699' : '996633';\n"
    "  document.body.style.background = '#' + colour;\n"
    "  fetch('/changed?' + colour + '&' + now());\n"
    "}, 150), 1000);\n"
    "hit.onmousedown = () => fetch('/clicked?' + now());\n"
    "</script></body></html>";

double WallMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

unsigned Pixel(Display* x, int px, int py) {
  XImage* image = XGetImage(x, DefaultRootWindow(x), px, py, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  unsigned p = static_cast<unsigned>(XGetPixel(image, 0, 0)) & 0xffffff;
  XDestroyImage(image);
  return p;
}

struct Held {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<unsigned, double>> changes;  // colour and page time of each change (wall clock)
  std::vector<double> clicks_ms;                     // page times of the clicks (wall clock)
};

}  // namespace

int main() {
  pid_t server = 0;
  const std::string number = orvik::testing::StartXvfb("1920x1080x24", &server);
  if (number.empty()) return 1;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  unsetenv("ORVIK_X_WINDOWS");  // the application's windows on this display of its own
  Display* x = XOpenDisplay(nullptr);
  if (!x) return 1;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

  auto held = std::make_shared<Held>();
  LoopbackHttpServer page;
  page.Serve("/index.html", LoopbackHttpServer::Response{200, "text/html", kPage, {}});
  page.Serve("/changed", [held](const LoopbackHttpServer::Request& r) {
    const std::string query = r.target.substr(r.target.find('?') + 1);
    std::lock_guard<std::mutex> lock(held->mutex);
    held->changes.push_back({static_cast<unsigned>(std::strtoul(query.substr(0, 6).c_str(), nullptr, 16)),
                             std::atof(query.substr(7).c_str())});
    return LoopbackHttpServer::Response{200, "text/plain", "", {}};
  });
  page.Serve("/clicked", [held](const LoopbackHttpServer::Request& r) {
    std::lock_guard<std::mutex> lock(held->mutex);
    held->clicks_ms.push_back(std::atof(r.target.substr(r.target.find('?') + 1).c_str()));
    held->cv.notify_all();
    return LoopbackHttpServer::Response{200, "text/plain", "", {}};
  });

  orvik::testing::TempDir root;
  std::filesystem::create_directories(root.path() / "LocalAppData");
  pid_t app = orvik::testing::SpawnExecutable(ORVIK_HYBRID_EXECUTABLE, {"--url=" + page.Url("/index.html")},
                                              root.path(), "screen-bench");
  // The main window: the page's grey box 8 pixels in from its left and 32 down (below the title bar).
  int wx = -1, wy = -1;
  for (int i = 0; i < 60000 && wx < 0; ++i) {
    for (int y = 0; y < 1080 && wx < 0; y += 4)
      for (int xx = 0; xx < 1920; xx += 4)
        if (Pixel(x, xx, y) == 0x888888) {
          wx = xx;
          wy = y;
          break;
        }
    if (wx < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (wx < 0) {
    std::fprintf(stderr, "the page never showed\n");
    return 1;
  }
  const int probe_x = wx + 400, probe_y = wy + 100;  // green body, right of the box

  // Each change of the probe's colour, seen on the display, against the page's time of it.
  std::vector<std::pair<unsigned, double>> seen;
  unsigned last = Pixel(x, probe_x, probe_y);
  const Clock::time_point watch_end = Clock::now() + std::chrono::seconds(12);
  while (Clock::now() < watch_end && seen.size() < 60) {
    unsigned now = Pixel(x, probe_x, probe_y);
    if (now != last && (now == 0x336699 || now == 0x996633)) seen.push_back({now, WallMs()});
    last = now;
  }
  std::vector<double> changes;
  {
    std::lock_guard<std::mutex> lock(held->mutex);
    for (auto [colour, at] : seen) {
      double made = 0;
      for (auto [c, t] : held->changes)
        if (c == colour && t <= at) made = std::max(made, t);
      if (made > 0 && at - made < 1000) changes.push_back(at - made);
    }
  }
  if (changes.size() < 20) {
    std::fprintf(stderr, "only %zu changes seen\n", changes.size());
    return 1;
  }

  std::vector<double> clicks;
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    XTestFakeMotionEvent(x, -1, wx + 50, wy + 50, CurrentTime);
    std::size_t before;
    {
      std::lock_guard<std::mutex> lock(held->mutex);
      before = held->clicks_ms.size();
    }
    const double sent = WallMs();
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XFlush(x);
    std::unique_lock<std::mutex> lock(held->mutex);
    if (!held->cv.wait_for(lock, std::chrono::seconds(10), [&] { return held->clicks_ms.size() > before; })) {
      std::fprintf(stderr, "click %d not seen\n", i);
      return 1;
    }
    clicks.push_back(held->clicks_ms.back() - sent);
    lock.unlock();
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XFlush(x);
  }

  std::printf("%-52s median %7.2f ms  p95 %7.2f ms\n", "page change until the X window shows it",
              Percentile(changes, 0.5), Percentile(changes, 0.95));
  std::printf("%-52s median %7.2f ms  p95 %7.2f ms\n", "X click until the page's handler runs",
              Percentile(clicks, 0.5), Percentile(clicks, 0.95));
  kill(app, SIGTERM);
  orvik::testing::WaitForExit(app);
  return 0;
}
