// Run under Xvfb: xvfb-run -a -s "-screen 0 1920x1080x24" bench/page_engine_bench
//
// 1. Message round trip to the web process and back: the engine's raw message beside a process
//    message in the stand-in's checked byte form (encoded, decoded and answered in the web process).
// 2. Load of a small page through the network service from a scheme handler beside the same page
//    from a plain loopback HTTP server reached directly.
// 3. A 1280x720 picture: the engine's own snapshot beside the view's picture copied out, and the
//    time from a change of the page until the window has its new picture.
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_scheme.h"
#include "include/cef_values.h"
#include "page_wire.h"
#include "testing/loopback_http_server.h"
#include "webkit_engine.h"
#include "webkit_network.h"
#include "webkit_proxy.h"
#include "webkit_view.h"

using namespace cef_page::webkit;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

const char kPage[] =
    "<!doctype html><html><head><title>Small</title><style>body{margin:0;background:#fff}"
    "p{font:16px sans-serif}</style></head><body><p>A small page with a paragraph of text.</p>"
    "<script>document.title = 'Ready';</script></body></html>";

class PageHandler : public CefResourceHandler {
 public:
  bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback>) override {
    handle_request = true;
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString&) override {
    response->SetStatus(200);
    response->SetMimeType("text/html");
    length = sizeof kPage - 1;
  }
  bool Read(void* out, int bytes_to_read, int& bytes_read, CefRefPtr<CefResourceReadCallback>) override {
    size_t left = sizeof kPage - 1 - offset_;
    size_t n = std::min(left, static_cast<size_t>(bytes_to_read));
    std::memcpy(out, kPage + offset_, n);
    offset_ += n;
    bytes_read = static_cast<int>(n);
    return n > 0;
  }
  void Cancel() override {}

 private:
  size_t offset_ = 0;
  IMPLEMENT_REFCOUNTING(PageHandler);
};

class PageFactory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                       CefRefPtr<CefRequest>) override {
    return new PageHandler();
  }
  IMPLEMENT_REFCOUNTING(PageFactory);
};

// Round trips chained on the engine thread; the time of each.
std::vector<double> RoundTrips(void* web_view, const std::string& name, const std::string& bytes, int count,
                               const std::function<bool(const std::string&)>& check) {
  struct Run {
    std::vector<double> times;
    int left;
    Clock::time_point start;
    std::promise<void> done;
  };
  auto run = std::make_shared<Run>();
  run->left = count;
  auto step = std::make_shared<std::function<void()>>();
  *step = [run, step, web_view, name, bytes, check] {
    run->start = Clock::now();
    SendToPageAsync(web_view, name, bytes, [run, step, check](bool ok, const std::string& reply) {
      if (!ok || !check(reply)) {
        std::fprintf(stderr, "round trip failed\n");
        run->done.set_value();
        return;
      }
      run->times.push_back(Ms(Clock::now() - run->start));
      if (--run->left == 0) {
        run->done.set_value();
        *step = nullptr;
        return;
      }
      (*step)();
    });
  };
  std::future<void> done = run->done.get_future();
  PostToEngine([step] { (*step)(); });
  done.wait();
  return run->times;
}

double LoadTime(View& view, const std::string& url, std::mutex& mutex, std::condition_variable& cv, int& finished) {
  int before;
  {
    std::lock_guard<std::mutex> lock(mutex);
    before = finished;
  }
  Clock::time_point start = Clock::now();
  view.LoadUrl(url);
  std::unique_lock<std::mutex> lock(mutex);
  cv.wait(lock, [&] { return finished > before; });
  return Ms(Clock::now() - start);
}

}  // namespace

int main() {
  // The embedded browser's threads (for the scheme handler on the IO thread), its UI thread here.
  // The benchmark drives views of the engine itself, with a proxy of its own.
  std::promise<bool> started;
  std::thread ui([&started] {
    CefSettings settings;
    settings.no_sandbox = 1;
    bool ok = CefInitialize(CefMainArgs(), settings, nullptr, nullptr);
    started.set_value(ok);
    if (!ok) return;
    CefRunMessageLoop();
    CefShutdown();
  });
  if (!started.get_future().get()) return 1;
  CefRegisterSchemeHandlerFactory("http", "orvik-client", new PageFactory());

  // The embedded browser started the engine with its own network service: the benchmark runs it
  // again over a proxy of its own.
  StopEngine();
  NetworkProxy proxy(AnswerRequest);
  if (!proxy.Start()) return 1;
  if (!Start({proxy.url(), "", {"127.0.0.1"}, ""})) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  orvik::testing::LoopbackHttpServer server;
  server.Serve("/small.html", orvik::testing::LoopbackHttpServer::Response{200, "text/html", kPage, {}});

  std::mutex mutex;
  std::condition_variable cv;
  int finished = 0;
  ViewEvents events;
  events.on_load_finished = [&](const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    ++finished;
    cv.notify_all();
  };
  std::shared_ptr<View> view = View::Create(1280, 720, events);
  LoadTime(*view, server.Url("/small.html"), mutex, cv, finished);  // the web process starts

  // 1. Round trips.
  const int kTrips = 2000;
  std::string payload(64, 'x');
  std::vector<double> raw = RoundTrips(view->web_view(), "echo", payload, kTrips,
                                       [&](const std::string& r) { return r == payload; });
  cef_page::PageMessage message;
  message.type = cef_page::PageMessage::Type::kProcessMessage;
  message.browser_id = 1;
  message.frame_id = "1-1";
  message.message = CefProcessMessage::Create("bridge-call");
  message.message->GetArgumentList()->SetInt(0, 42);
  message.message->GetArgumentList()->SetString(1, payload);
  std::vector<double> wire;
  {
    // Each trip encodes, crosses, is decoded and answered in the web process, and is decoded here.
    std::string bytes = cef_page::EncodePageMessage(message);
    wire = RoundTrips(view->web_view(), "wire", bytes, kTrips, [](const std::string& r) {
      cef_page::PageMessage back;
      return cef_page::DecodePageMessage(r, &back) && back.message &&
             back.message->GetArgumentList()->GetInt(0) == 42;
    });
    // The encoding on the sending side, timed apart and added.
    Clock::time_point t = Clock::now();
    for (int i = 0; i < kTrips; ++i) bytes = cef_page::EncodePageMessage(message);
    double encode = Ms(Clock::now() - t) / kTrips;
    for (double& w : wire) w += encode;
  }

  // 2. Page loads.
  const int kLoads = 40;
  std::vector<double> direct, handler;
  for (int i = 0; i < kLoads; ++i) {
    direct.push_back(LoadTime(*view, server.Url("/small.html?" + std::to_string(i)), mutex, cv, finished));
    handler.push_back(LoadTime(*view, "http://orvik-client/small.html?" + std::to_string(i), mutex, cv, finished));
  }

  // 3. Pictures.
  const int kPictures = 100;
  std::vector<double> engine_shots, pictures;
  for (int i = 0; i < kPictures; ++i) {
    std::promise<double> shot;
    std::future<double> f = shot.get_future();
    PostToEngine([&] {
      auto* start = new Clock::time_point(Clock::now());
      auto* p = &shot;
      struct Ctx {
        Clock::time_point* start;
        std::promise<double>* p;
      };
      webkit_web_view_get_snapshot(
          WEBKIT_WEB_VIEW(view->web_view()), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
          [](GObject* object, GAsyncResult* result, gpointer data) {
            auto* ctx = static_cast<Ctx*>(data);
            cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
            double ms = Ms(Clock::now() - *ctx->start);
            if (s) cairo_surface_destroy(s);
            ctx->p->set_value(ms);
            delete ctx->start;
            delete ctx;
          },
          new Ctx{start, p});
    });
    engine_shots.push_back(f.get());
    Picture picture;
    Clock::time_point t = Clock::now();
    if (!view->Snapshot(&picture) || picture.width != 1280 || picture.height != 720) {
      std::fprintf(stderr, "picture failed\n");
      return 1;
    }
    pictures.push_back(Ms(Clock::now() - t));
  }

  // 4. A page change until the view's picture for the window shows it (the page paints, then its
  //    picture is taken and handed over).
  struct Painted {
    std::mutex mutex;
    std::condition_variable cv;
    uint32_t colour = 0;
    bool seen = false;
  };
  auto painted = std::make_shared<Painted>();
  ViewWatch watch;
  watch.on_picture = [painted](std::shared_ptr<const Picture> p) {
    std::lock_guard<std::mutex> lock(painted->mutex);
    if (p->width > 10 && p->height > 10 && (p->At(10, 10) & 0xFFFFFF) == painted->colour) {
      painted->seen = true;
      painted->cv.notify_all();
    }
  };
  if (!Watch(view, std::move(watch))) {
    std::fprintf(stderr, "watch failed\n");
    return 1;
  }
  std::vector<double> changes;
  const int kChanges = 40;
  for (int i = 0; i < kChanges; ++i) {
    uint32_t colour = (i % 2) ? 0x336699u : 0x996633u;
    char code[128];
    std::snprintf(code, sizeof code, "document.documentElement.style.background = '#%06x'", colour);
    {
      std::lock_guard<std::mutex> lock(painted->mutex);
      painted->colour = colour;
      painted->seen = false;
    }
    // Changes further apart than the pictures' least interval, as a user's are.
    std::this_thread::sleep_for(std::chrono::milliseconds(kMinPictureIntervalMs + 20));
    Clock::time_point t = Clock::now();
    view->ExecuteScript(code, "");
    std::unique_lock<std::mutex> lock(painted->mutex);
    if (!painted->cv.wait_for(lock, std::chrono::seconds(10), [&] { return painted->seen; })) {
      std::fprintf(stderr, "change not painted\n");
      return 1;
    }
    changes.push_back(Ms(Clock::now() - t));
  }

  auto line = [](const char* what, double ours, double base) {
    std::printf("%-58s %8.3f ms  vs %8.3f ms  = %.2fx\n", what, ours, base, base > 0 ? ours / base : 0);
  };
  std::printf("medians\n");
  line("message round trip, checked byte form vs raw engine message", Median(wire), Median(raw));
  line("small page, scheme handler via network service vs loopback", Median(handler), Median(direct));
  line("1280x720 view picture, copied out, vs engine snapshot", Median(pictures), Median(engine_shots));
  line("page change until the window's picture shows it vs snapshot", Median(changes), Median(engine_shots));

  view->Close();
  view.reset();
  Stop();
  proxy.Stop();
  CefRegisterSchemeHandlerFactory("http", "orvik-client", nullptr);
  CefQuitMessageLoop();
  ui.join();
  return 0;
}
