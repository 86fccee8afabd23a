// The web engine under the stand-in: real pages laid out and painted on the X display, each view
// in a web process of its own with the extension answering, every request through the proxy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "testing/eventually.h"
#include "testing/loopback_http_server.h"
#include "webkit_engine.h"
#include "webkit_proxy.h"

using namespace cef_page::webkit;
using orvik::testing::LoopbackHttpServer;

namespace {

// Events of a view, from the engine thread.
struct Events {
  std::mutex mutex;
  std::vector<std::string> lines;
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  }
  bool Has(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
  ViewEvents Make() {
    ViewEvents e;
    e.on_load_finished = [this](const std::string& url) { Add("finished " + url); };
    e.on_load_committed = [this](const std::string& url, int) { Add("committed " + url); };
    e.on_load_failed = [this](const std::string& url, int code, const std::string&) {
      Add("failed " + std::to_string(code) + " " + url);
    };
    e.on_title = [this](const std::string& title) { Add("title " + title); };
    e.on_console = [this](int level, const std::string& text, const std::string&, int) {
      Add("console " + std::to_string(level) + " " + text);
    };
    e.on_web_process_terminated = [this](WebProcessEnd reason) {
      Add("terminated " + std::to_string(static_cast<int>(reason)));
    };
    return e;
  }
};

bool ProcessGone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  return close == std::string::npos || (close + 2 < text.size() && text[close + 2] == 'Z');
}

// Requests the proxy saw, and its answers: pages of the test by URL, else 404.
class Network {
 public:
  Network()
      : proxy_([this](const ProxyRequest& r) { return Answer(r); }) {}
  bool Start() { return proxy_.Start(); }
  NetworkProxy& proxy() { return proxy_; }
  void Serve(const std::string& url, const std::string& type, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[url] = {type, body};
  }
  std::vector<ProxyRequest> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  ProxyResponse Answer(const ProxyRequest& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(r);
    ProxyResponse response;
    auto it = pages_.find(r.url);
    if (r.url.find("unreachable") != std::string::npos) {
      response.drop = true;
      return response;
    }
    if (it == pages_.end()) {
      response.status = 404;
      return response;
    }
    response.headers.emplace_back("Content-Type", it->second.first);
    response.body = it->second.second;
    return response;
  }
  std::mutex mutex_;
  std::map<std::string, std::pair<std::string, std::string>> pages_;
  std::vector<ProxyRequest> requests_;
  NetworkProxy proxy_;
};

Network* g_network = nullptr;

// The engine over the suite's network service, with nothing else set.
EngineOptions ProxiedOptions() {
  EngineOptions options;
  options.proxy_url = g_network->proxy().url();
  return options;
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_network = new Network();
    ASSERT_TRUE(g_network->Start());
    ASSERT_TRUE(Start(ProxiedOptions()));
  }
  void TearDown() override {
    Stop();
    delete g_network;
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment());

uint32_t Rgb(uint32_t argb) { return argb & 0xFFFFFF; }

TEST(WebKitEngineTest, PagesAreLaidOutPaintedAndRunTheirScripts) {
  g_network->Serve("http://orvik-client/index.html", "text/html",
                   "<!doctype html><html><head><title>Start</title>"
                   "<style>body{margin:0;background:#fff} #box{position:absolute;left:40px;top:30px;"
                   "width:100px;height:50px;background:#ff0000}</style></head><body>"
                   "<div id=box></div><form id=f><input name=q value=typed></form>"
                   "<iframe src='http://other.test/frame.html' style='position:absolute;left:0;top:200px;"
                   "width:200px;height:100px;border:0'></iframe>"
                   "<script>(async () => { const r = await fetch('/data.json'); const j = await r.json();"
                   " document.title = 'Got ' + j.n + ' ' + document.getElementById('box').offsetWidth;"
                   " console.warn('origin ' + location.origin); })();</script></body></html>");
  g_network->Serve("http://orvik-client/data.json", "application/json", "{\"n\": 7}");
  g_network->Serve("http://other.test/frame.html", "text/html",
                   "<body style='margin:0;background:#0000ff'><script>console.log('frame ' + "
                   "(window.top === window ? 'top' : 'child'))</script></body>");
  Events events;
  std::shared_ptr<View> view = View::Create(640, 480, events.Make());
  ASSERT_TRUE(view);
  view->LoadUrl("http://orvik-client/index.html");
  ASSERT_TRUE(orvik::testing::Eventually([&] { return events.Has("title Got 7 100"); }));
  EXPECT_TRUE(orvik::testing::Eventually([&] { return events.Has("console 2 origin http://orvik-client"); }));
  EXPECT_TRUE(orvik::testing::Eventually([&] { return events.Has("console 0 frame child"); }));
  EXPECT_TRUE(orvik::testing::Eventually([&] { return events.Has("finished http://orvik-client/index.html"); }));
  std::string value;
  ASSERT_TRUE(view->RunJavaScript("document.forms.f.q.value", &value));
  EXPECT_EQ(value, "typed");

  // The picture: the red box, the white page around it, the blue frame below.
  Picture picture;
  ASSERT_TRUE(orvik::testing::Eventually([&] {
    return view->Snapshot(&picture) && picture.width == 640 && picture.height == 480 &&
           Rgb(picture.At(100, 250)) == 0x0000FF;
  }));
  EXPECT_EQ(Rgb(picture.At(40, 30)), 0xFF0000u);
  EXPECT_EQ(Rgb(picture.At(139, 79)), 0xFF0000u);
  EXPECT_EQ(Rgb(picture.At(140, 30)), 0xFFFFFFu);
  EXPECT_EQ(Rgb(picture.At(39, 30)), 0xFFFFFFu);
  EXPECT_EQ(Rgb(picture.At(500, 400)), 0xFFFFFFu);

  // Each request came through the proxy, marked with the page that asked.
  std::string page = std::to_string(view->PageId());
  std::vector<std::string> seen;
  for (auto& r : g_network->requests())
    if (r.Header("X-Orvik-Page") == page) seen.push_back(r.url);
  for (const char* url : {"http://orvik-client/index.html", "http://orvik-client/data.json",
                          "http://other.test/frame.html"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), url), seen.end()) << url;
  view->Close();
}

TEST(WebKitEngineTest, EachViewHasAWebProcessThatEndsWithIt) {
  Events e1, e2;
  std::shared_ptr<View> v1 = View::Create(320, 240, e1.Make());
  std::shared_ptr<View> v2 = View::Create(320, 240, e2.Make());
  v1->LoadHtml("<p>one</p>", "http://orvik-client/");
  v2->LoadHtml("<p>two</p>", "http://orvik-client/");
  ASSERT_TRUE(orvik::testing::Eventually([&] { return e1.Has("finished http://orvik-client/"); }));
  ASSERT_TRUE(orvik::testing::Eventually([&] { return e2.Has("finished http://orvik-client/"); }));
  pid_t p1 = v1->WebProcessId();
  pid_t p2 = v2->WebProcessId();
  ASSERT_GT(p1, 0);
  ASSERT_GT(p2, 0);
  EXPECT_NE(p1, getpid());
  EXPECT_NE(p1, p2);
  // Messages reach the extension and come back.
  std::string reply;
  ASSERT_TRUE(v1->SendToPage("echo", std::string("a\0b", 3), &reply));
  EXPECT_EQ(reply, std::string("a\0b", 3));
  v1->Close();
  EXPECT_TRUE(orvik::testing::Eventually([&] { return ProcessGone(p1); }));
  EXPECT_FALSE(ProcessGone(p2));
  EXPECT_FALSE(v1->SendToPage("echo", "x", &reply));
  v2->Close();
  EXPECT_TRUE(orvik::testing::Eventually([&] { return ProcessGone(p2); }));
}

TEST(WebKitEngineTest, LoadFailuresAndAKilledWebProcessAreReported) {
  Events events;
  std::shared_ptr<View> view = View::Create(320, 240, events.Make());
  view->LoadUrl("http://orvik-client/missing.html");
  // The proxy answered 404: the page loads (an error page of the server's).
  ASSERT_TRUE(orvik::testing::Eventually([&] { return events.Has("finished http://orvik-client/missing.html"); }));
  view->LoadHtml("<p>x</p>", "http://orvik-client/");
  ASSERT_TRUE(orvik::testing::Eventually([&] { return events.Has("finished http://orvik-client/"); }));
  // A network failure is reported, and the engine leaves the last page as it was: no error page
  // of its own comes in under whatever the client shows.
  view->LoadUrl("http://orvik-client/unreachable.html");
  ASSERT_TRUE(orvik::testing::Eventually([&] {
    for (auto& line : events.All())
      if (line.rfind("failed ", 0) == 0 && line.find("unreachable.html") != std::string::npos) return true;
    return false;
  }));
  std::string shown;
  ASSERT_TRUE(view->RunJavaScript("location.href + ' ' + document.body.innerText", &shown));
  EXPECT_EQ(shown, "http://orvik-client/ x");
  view->LoadHtml("<p>y</p>", "http://orvik-client/after");
  ASSERT_TRUE(orvik::testing::Eventually([&] { return events.Has("finished http://orvik-client/after"); }));
  EXPECT_FALSE(events.Has("committed http://orvik-client/unreachable.html"));
  pid_t pid = view->WebProcessId();
  ASSERT_GT(pid, 0);
  kill(pid, SIGKILL);
  // A killed web process counts as crashed.
  EXPECT_TRUE(orvik::testing::Eventually([&] {
    return events.Has("terminated " + std::to_string(static_cast<int>(WebProcessEnd::kCrashed)));
  }));
  view->Close();
}

// A popup's first document may load before anybody takes the popup: its events wait for the
// taker and come in the engine's order.
TEST(WebKitEngineTest, APopupTakenAfterItsFirstLoadGetsThatLoadsEventsInOrder) {
  Events opener_events;
  ViewEvents e = opener_events.Make();
  std::mutex mutex;
  std::shared_ptr<View> popup;
  std::atomic<bool> loaded{false};
  e.on_popup = [&](const std::string&, const std::string&, const std::string&, bool,
                   std::function<void(ViewEvents::PopupTaker)> answer) {
    answer([&](std::shared_ptr<View> view) {
      // The engine's own signal, seen after the view's handler.
      g_signal_connect(view->web_view(), "load-changed",
                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                         if (event == WEBKIT_LOAD_FINISHED) static_cast<std::atomic<bool>*>(flag)->store(true);
                       }),
                       &loaded);
      std::lock_guard<std::mutex> lock(mutex);
      popup = view;
    });
  };
  std::shared_ptr<View> opener = View::Create(320, 240, std::move(e));
  ASSERT_TRUE(opener);
  opener->LoadHtml("<script>var w = window.open('about:blank', '_blank', 'width=300,height=200');"
                   "w.document.title = 'Popup'; console.log('opened ' + !!w);</script>",
                   "http://orvik-client/");
  ASSERT_TRUE(orvik::testing::Eventually([&] { return opener_events.Has("console 0 opened true"); }));
  ASSERT_TRUE(orvik::testing::Eventually([&] { return loaded.load(); }));
  std::shared_ptr<View> taken;
  {
    std::lock_guard<std::mutex> lock(mutex);
    taken = popup;
  }
  ASSERT_TRUE(taken);

  Events popup_events;
  ViewEvents pe = popup_events.Make();
  pe.on_load_started = [&](const std::string& url) { popup_events.Add("started " + url); };
  taken->Attach(std::move(pe));
  const std::vector<std::string> lines = popup_events.All();
  auto at = [&](const std::string& prefix) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }) -
           lines.begin();
  };
  // The engine starts the load before the view has its address.
  const auto started = at("started "), committed = at("committed about:blank"), finished = at("finished about:blank");
  ASSERT_LT(finished, static_cast<std::ptrdiff_t>(lines.size())) << ::testing::PrintToString(lines);
  EXPECT_LT(started, committed) << ::testing::PrintToString(lines);
  EXPECT_LT(committed, finished) << ::testing::PrintToString(lines);
  EXPECT_TRUE(orvik::testing::Eventually([&] { return popup_events.Has("title Popup"); }));
  taken->Close();
  opener->Close();
}

}  // namespace

namespace {

TEST(WebKitEngineTest, StoppingClosesTheViewsAndTheEngineStartsAgain) {
  Events events;
  std::shared_ptr<View> view = View::Create(320, 240, events.Make());
  view->LoadHtml("<p>x</p>", "http://orvik-client/");
  ASSERT_TRUE(orvik::testing::Eventually([&] { return events.Has("finished http://orvik-client/"); }));
  pid_t pid = view->WebProcessId();
  ASSERT_GT(pid, 0);
  Stop();
  EXPECT_FALSE(IsRunning());
  EXPECT_TRUE(orvik::testing::Eventually([&] { return ProcessGone(pid); }));
  EXPECT_FALSE(View::Create(320, 240, {}));
  ASSERT_TRUE(Start(ProxiedOptions()));
  Events again;
  std::shared_ptr<View> second = View::Create(320, 240, again.Make());
  ASSERT_TRUE(second);
  second->LoadHtml("<p>y</p>", "http://orvik-client/");
  EXPECT_TRUE(orvik::testing::Eventually([&] { return again.Has("finished http://orvik-client/"); }));
  second->Close();
}

}  // namespace
