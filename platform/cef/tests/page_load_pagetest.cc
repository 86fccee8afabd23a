// Loading pages: scheme handlers, the client's resource handlers and HTTP; event order; frames.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "include/cef_app.h"
#include "include/cef_scheme.h"
#include "page_document.h"
#include "page_test_support.h"
#include "testing/cef_page_test_control.h"
#include "loopback_https_server.h"
#include "testing/eventually.h"
#include "testing/loopback_http_server.h"
#include "win/testing/shell_testing.h"

using namespace page_test;
using orvik::testing::LoopbackHttpServer;

namespace {

// Serves a fixed table of paths; records the thread of each call.
class TableHandler : public CefResourceHandler {
 public:
  // With `async` set, Open and Read both report "not yet" and finish through their callbacks from
  // another thread; otherwise they finish before returning.
  TableHandler(std::map<std::string, std::string> pages, bool async)
      : pages_(std::move(pages)), async_(async) {}
  bool Open(CefRefPtr<CefRequest> request, bool& handle_request,
            CefRefPtr<CefCallback> callback) override {
    Log().Add(std::string("H:Open") + (CefCurrentlyOn(TID_IO) ? " on-io" : " off-io"));
    std::string url = request->GetURL().ToString();
    std::string path = url.substr(url.find('/', url.find("//") + 2));
    auto it = pages_.find(path);
    found_ = it != pages_.end();
    // An unknown path is still handled: it gets the body "missing" with status 404 rather than a
    // failed load.
    body_ = found_ ? it->second : "missing";
    if (!async_) {
      // Returning true with handle_request set means the response can start at once. Returning
      // true with it cleared, as below, leaves the request waiting for the callback.
      handle_request = true;
      return true;
    }
    // Decides later, from another thread.
    handle_request = false;
    // The thread captures the counted callback and not the handler, so it does not depend on the
    // handler's lifetime.
    std::thread([callback] { callback->Continue(); }).detach();
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString&) override {
    response->SetStatus(found_ ? 200 : 404);
    // The type is guessed from the body: anything with a "<" is a page. The scripts in the tables
    // must therefore contain no "<", or they would be sent as HTML.
    response->SetMimeType(body_.find("<") != std::string::npos ? "text/html" : "text/javascript");
    // A length of -1 means unknown, so the end of the body is found by Read returning false with
    // no bytes.
    length = -1;
  }
  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override {
    // A 16-byte script such as "order.push('a');" goes out as 7, 7 and 2 bytes, and a fourth call
    // finds nothing left and ends the response.
    size_t left = body_.size() - offset_;
    if (left == 0) {
      bytes_read = 0;
      return false;
    }
    // Small chunks, the asynchronous ones continued from another thread.
    size_t n = std::min<size_t>({left, static_cast<size_t>(bytes_to_read), 7});
    std::memcpy(data_out, body_.data() + offset_, n);
    // The offset must move before the thread below starts, because Continue can bring the next
    // Read before this call has returned.
    offset_ += n;
    if (async_) {
      // Zero bytes together with true means the data comes later. The bytes are already in
      // data_out; Continue tells how many.
      bytes_read = 0;
      std::thread([callback, n] { callback->Continue(static_cast<int>(n)); }).detach();
      return true;
    }
    bytes_read = static_cast<int>(n);
    return true;
  }
  void Cancel() override { Log().Add("H:Cancel"); }

 private:
  std::map<std::string, std::string> pages_;
  bool async_;
  bool found_ = false;
  std::string body_;
  size_t offset_ = 0;
  IMPLEMENT_REFCOUNTING(TableHandler);
};

// Creates a new handler per request, since a handler carries the state of one response: its body,
// its offset and whether the path was found. Each gets its own copy of the table.
class TableFactory : public CefSchemeHandlerFactory {
 public:
  TableFactory(std::map<std::string, std::string> pages, bool async) : pages_(std::move(pages)), async_(async) {}
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                       CefRefPtr<CefRequest>) override {
    return new TableHandler(pages_, async_);
  }

 private:
  std::map<std::string, std::string> pages_;
  bool async_;
  IMPLEMENT_REFCOUNTING(TableFactory);
};

// One script is referenced relative to the page and one from the root, and both must resolve under
// /scripts/. The template block is data, so its push must not run. The closing script stands on
// the seventh line of the page, which is where the expected ":7" in the console event comes from.
const std::map<std::string, std::string> kOrderPages = {
    {"/index.html",
     "<html><head><title>Order</title>\n"
     "<script>var order = ['inline1'];</script>\n"
     "<script src=\"scripts/a.js\"></script>\n"
     "<script>order.push('inline2');</script>\n"
     "<script src=\"/scripts/b.js\"></script>\n"
     "<script type=\"text/template\">order.push('never');</script>\n"
     "</head><body><script>console.log('order ' + order.join(','));</script></body></html>"},
    {"/scripts/a.js", "order.push('a');"},
    {"/scripts/b.js", "order.push('b');"},
};

// Runs the same page through both ways of answering. External scripts must hold up the inline ones
// after them even when their bytes arrive late and in pieces, so the order is inline1,a,inline2,b
// in both passes.
TEST_F(PageTest, SchemeHandlerServesPageAndScriptsRunInDocumentOrder) {
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "asynchronous handler" : "synchronous handler");
    Log().Clear();
    // Registered in mixed case while the page is requested, and the factory later removed, in
    // lower case: the domain must match regardless of case.
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("http", "Pages.Test", new TableFactory(kOrderPages, async)));
    CefRefPtr<TestClient> client = new TestClient();
    CefRefPtr<CefBrowser> browser = LoadPage(client, "http://pages.test/index.html");
    ASSERT_TRUE(Log().WaitFor("B:Title Order"));
    EXPECT_EQ(Log().Matching("B:Console"),
              std::vector<std::string>{"B:Console 2 order inline1,a,inline2,b |http://pages.test/index.html:7"});
    // The page and its two scripts (the engine may ask for the site's icon too), all on IO.
    EXPECT_GE(Log().Count("H:Open on-io"), 3);
    EXPECT_EQ(Log().Count("H:Open off-io"), 0);
    CloseAndWait(browser);
    // A null factory removes the registration, so later loads of this host do not reach the table.
    CefRegisterSchemeHandlerFactory("http", "pages.test", nullptr);
  }
}

// Checks the full sequence of events from creation to close for a plain page. The browser is
// closed before the log is read, so that the closing events are part of the comparison.
TEST_F(PageTest, LoopbackPageRaisesEventsInTheBrowsersOrder) {
  LoopbackHttpServer server;
  server.Serve("/page", {200, "text/html",
                         "<title>Hello page</title><link rel=\"shortcut icon\" href=\"/fav.ico\">"
                         "<script>console.log('ran')</script>", {}});
  CefRefPtr<TestClient> client = new TestClient();
  CefRefPtr<CefDictionaryValue> extra = CefDictionaryValue::Create();
  extra->SetString("k", "main-extra");
  std::string url = server.Url("/page");
  CefRefPtr<CefBrowser> browser = LoadPage(client, url, extra);
  std::string id = std::to_string(browser->GetIdentifier());
  // Title and context events are waited for separately, because the end of the load does not
  // promise that they have been logged.
  ASSERT_TRUE(Log().WaitFor("B:Title Hello page"));
  ASSERT_TRUE(Log().WaitFor("R:ContextCreated"));
  CloseAndWait(browser);

  // Browser and renderer events are compared as two lists; how the two interleave is not asserted.
  std::vector<std::string> browser_events, renderer_events;
  // What the page's document tells comes while it loads, in an order of its own.
  auto from_document = [](const std::string& e) {
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    for (const char* prefix : {"B:Message ", "B:Title ", "B:Favicons ", "B:Console "})
      if (e.rfind(prefix, 0) == 0) return true;
    return false;
  };
  for (auto& e : Log().Events()) {
    if (e.rfind("R:", 0) == 0) renderer_events.push_back(e);
    if (e.rfind("B:", 0) == 0 && !from_document(e)) browser_events.push_back(e);
  }
  EXPECT_EQ(Log().Matching("B:Favicons"), std::vector<std::string>{"B:Favicons " + server.Url("/fav.ico")});
  EXPECT_EQ(Log().Matching("B:Console"), std::vector<std::string>{"B:Console 2 ran |" + url + ":1"});
  // The list is exact, so an extra or repeated event fails the test too. Focus is asked for and
  // gained between the start and the end of the load.
  EXPECT_EQ(browser_events, (std::vector<std::string>{
                                "B:AfterCreated " + id, "B:LoadingState true " + id,
                                "B:Address " + url, "B:LoadStart " + url + " main",
                                "B:SetFocus 0", "B:GotFocus",
                                "B:LoadEnd " + url + " 200 main", "B:LoadingState false " + id,
                                "B:DoClose " + id, "B:BeforeClose " + id}));
  EXPECT_EQ(renderer_events, (std::vector<std::string>{
                                 "R:BrowserCreated " + id + " extra=main-extra",
                                 "R:ContextCreated " + url + " main"}));
  // The single request is the page itself: the icon is announced to the client by its address, but
  // the server is not asked for it.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].headers["user-agent"].find("Mozilla/5.0"), std::string::npos);
  EXPECT_FALSE(server.requests()[0].headers["accept-language"].empty());
}

// A load that fails before any response is committed must give one error with the right code, and
// neither a load start nor a script context. The log is cleared per address so that the counts
// belong to that one load.
TEST_F(PageTest, FailedLoadsReportTheNetworkError) {
  for (const FailingUrl& c : FailingUrls()) {
    SCOPED_TRACE(c.url);
    Log().Clear();
    CefRefPtr<TestClient> client = new TestClient();
    CefRefPtr<CefBrowser> browser = LoadPage(client, c.url);
    EXPECT_EQ(Log().Matching("B:LoadError"),
              std::vector<std::string>{"B:LoadError " + std::to_string(c.error) + " " + c.url});
    EXPECT_EQ(Log().Count("B:LoadStart"), 0);
    EXPECT_EQ(Log().Count("R:ContextCreated"), 0);
    CloseAndWait(browser);
  }
}

// The main page sets a global before its iframe loads. The child reports "undefined" for it, which
// shows that it runs in a context of its own, and its query string must survive in
// location.search.
TEST_F(PageTest, IframesGetTheirOwnFramesAndContexts) {
  LoopbackHttpServer server;
  server.Serve("/main", {200, "text/html",
                         "<title>Main</title><script>var who = 'main';</script>"
                         "<iframe name=\"kid\" src=\"/child?n=1\"></iframe>", {}});
  server.Serve("/child", {200, "text/html",
                          "<script>console.log('child sees ' + typeof who + ' ' + location.search);</script>", {}});
  CefRefPtr<TestClient> client = new TestClient();
  CefRefPtr<CefBrowser> browser = LoadPage(client, server.Url("/main"));
  std::string main = server.Url("/main"), child = server.Url("/child?n=1");
  // Contexts appear parent first, while the loads below end child first, because the main frame
  // waits for its iframe.
  EXPECT_EQ(Log().Matching("R:ContextCreated"),
            (std::vector<std::string>{"R:ContextCreated " + main + " main",
                                      "R:ContextCreated " + child + " child"}));
  ASSERT_EQ(Log().Count("B:Console"), 1);
  // Compared only up to the " |", so the source and line of the message are left open.
  EXPECT_EQ(Log().Matching("B:Console")[0].rfind("B:Console 2 child sees undefined ?n=1 |", 0), 0u);
  // The child's load ends before the main frame's.
  EXPECT_EQ(Log().Matching("B:LoadEnd"),
            (std::vector<std::string>{"B:LoadEnd " + child + " 200 child",
                                      "B:LoadEnd " + main + " 200 main"}));
  EXPECT_EQ(browser->GetFrameCount(), 2u);
  ASSERT_TRUE(browser->GetFrameByName("kid"));
  EXPECT_EQ(browser->GetFrameByName("kid")->GetURL().ToString(), child);
  std::vector<CefString> ids;
  browser->GetFrameIdentifiers(ids);
  ASSERT_EQ(ids.size(), 2u);
  // No order is assumed among the identifiers; each frame is looked up again and judged by whether
  // it is the main one.
  for (auto& fid : ids) {
    CefRefPtr<CefFrame> f = browser->GetFrameByIdentifier(fid);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->GetURL().ToString(), f->IsMain() ? main : child);
    if (!f->IsMain()) {
      EXPECT_EQ(f->GetParent()->GetIdentifier(), browser->GetMainFrame()->GetIdentifier());
    }
  }
  CloseAndWait(browser);
}

// Resource handlers from the client: the request can be answered or cancelled before the network.
class ChainHandler : public CefResourceRequestHandler {
 public:
  // Decides at once, so the callback for a later decision is not needed. A cancelled request
  // reaches the client as load error -3.
  ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                   CefRefPtr<CefRequest> request, CefRefPtr<CefCallback>) override {
    Log().Add("C:BeforeResourceLoad " + request->GetURL().ToString() + (CefCurrentlyOn(TID_IO) ? " on-io" : ""));
    return request->GetURL().ToString().find("blocked") != std::string::npos ? RV_CANCEL : RV_CONTINUE;
  }
  void OnProtocolExecution(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request,
                           bool& allow) override {
    // One scheme is let through to the operating system. Any other external address, such as the
    // mailto one in the test, is held back.
    allow = request->GetURL().ToString().rfind("spotify:", 0) == 0;
  }
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                   CefRefPtr<CefRequest> request) override {
    // Null leaves the request to the default handling, which here means the network. The test is
    // for "served" anywhere in the address, but the table below answers 200 for the exact path
    // "/served" alone.
    if (request->GetURL().ToString().find("served") == std::string::npos) return nullptr;
    return new TableHandler({{"/served", "<script>console.log('from the client')</script>"}}, false);
  }
  IMPLEMENT_REFCOUNTING(ChainHandler);
};

TEST_F(PageTest, ClientResourceRequestHandlerServesOrCancels) {
  cef_page_testing::ScopedRecording recording;
  LoopbackHttpServer server;
  server.Serve("/net", {200, "text/html", "<script>console.log('from the network')</script>", {}});
  CefRefPtr<TestClient> client = new TestClient();
  // Set before the first load, as that load's own request must already pass through it.
  client->resource_request_handler = new ChainHandler();

  CefRefPtr<CefBrowser> b1 = LoadPage(client, server.Url("/served"));
  CefRefPtr<CefBrowser> b2 = LoadPage(client, server.Url("/blocked"));
  CefRefPtr<CefBrowser> b3 = LoadPage(client, server.Url("/net"));
  // The blocked page contributes no line. The other two scripts differ in text, so the log shows
  // which source answered.
  EXPECT_EQ(Log().Matching("B:Console"),
            (std::vector<std::string>{"B:Console 2 from the client |" + server.Url("/served") + ":1",
                                      "B:Console 2 from the network |" + server.Url("/net") + ":1"}));
  EXPECT_EQ(Log().Matching("B:LoadError"),
            std::vector<std::string>{"B:LoadError -3 " + server.Url("/blocked")});
  for (const char* path : {"/served", "/blocked", "/net"})
    EXPECT_GE(Log().Count("C:BeforeResourceLoad " + server.Url(path) + " on-io"), 1) << path;
  // The loop before this asks for one call on the IO thread per page; this one rules out calls on
  // any other thread.
  for (auto& e : Log().Matching("C:BeforeResourceLoad")) EXPECT_NE(e.find("on-io"), std::string::npos) << e;
  // Only the page left to the default handling reached the server.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/net");
  // External schemes: the client decides what goes to the operating system, whose opener gets it.
  winstub::SetShellRecording(true);
  CefRefPtr<CefBrowser> b4 = LoadPage(client, "spotify:track:1");
  CefRefPtr<CefBrowser> b5 = LoadPage(client, "mailto:someone@example.test");
  std::vector<winstub::ShellExecuteCall> shell;
  // The operating system's opener may be called after the load has already failed, so the calls
  // are polled for and gathered across attempts.
  EXPECT_TRUE(orvik::testing::Eventually([&] {
    for (auto& call : winstub::TakeShellExecuteCalls()) shell.push_back(call);
    return !shell.empty();
  }));
  winstub::ResetShell();
  ASSERT_EQ(shell.size(), 1u);
  EXPECT_EQ(shell[0].file, L"spotify:track:1");
  // Both external addresses end with this error in the browser, including the one that was passed
  // on, since neither produces a page to show.
  EXPECT_EQ(Log().Count("B:LoadError -302"), 2);
  CloseAndWait(b1);
  CloseAndWait(b2);
  CloseAndWait(b3);
  CloseAndWait(b4);
  CloseAndWait(b5);
}

// Checks the same calls before, during and after recording. The outer two runs must leave nothing
// behind, so recording has to follow the lifetime of the scoped object.
TEST_F(PageTest, CallsAreRecordedOnlyWhileATestTurnsRecordingOn) {
  CefRefPtr<TestClient> client = new TestClient();
  CefRefPtr<CefBrowser> browser = LoadPage(client, "about:blank");
  auto send = [&](int from, int to) {
    RunOn(TID_UI, [&] {
      for (int i = from; i < to; ++i) browser->GetMainFrame()->ExecuteJavaScript("x=" + std::to_string(i), "", 1);
      browser->GetHost()->WasResized();
    });
  };
  send(0, 3);
  EXPECT_TRUE(cef_page_testing::TakeRecordedCommands(browser).empty());
  {
    cef_page_testing::ScopedRecording recording;
    // Five scripts more than fit, plus the one resize, make six calls too many. The oldest six,
    // x=0 to x=5, are dropped, so the list starts at x=6 and ends with the resize.
    const int n = static_cast<int>(cef_page_testing::kMaxRecordedCommands) + 5;
    send(0, n);
    std::vector<std::string> commands = cef_page_testing::TakeRecordedCommands(browser);
    // The newest calls are kept.
    ASSERT_EQ(commands.size(), cef_page_testing::kMaxRecordedCommands);
    EXPECT_EQ(commands.front(), "ExecuteJavaScript x=6");
    EXPECT_EQ(commands.back(), "WasResized");
  }
  EXPECT_FALSE(cef_page_testing::IsRecording());
  send(0, 1);
  EXPECT_TRUE(cef_page_testing::TakeRecordedCommands(browser).empty());
  CloseAndWait(browser);
}

// Redirects come back through the handler chain: OnResourceRedirect, OnBeforeBrowse with
// is_redirect, then the new request from OnBeforeResourceLoad on.
class RedirectChain : public CefResourceRequestHandler {
 public:
  ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request,
                                   CefRefPtr<CefCallback>) override {
    Log().Add("C:BeforeResourceLoad " + Path(request->GetURL()));
    return RV_CONTINUE;
  }
  void OnResourceRedirect(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request,
                          CefRefPtr<CefResponse> response, CefString& new_url) override {
    // new_url is only read, so the redirect goes where the server sent it. The request still
    // carries the old address: the first step from /a logs "/a 302 /b".
    Log().Add("C:Redirect " + Path(request->GetURL()) + " " + std::to_string(response->GetStatus()) + " " +
              Path(new_url) + (CefCurrentlyOn(TID_IO) ? " on-io" : ""));
  }
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                   CefRefPtr<CefRequest> request) override {
    if (request->GetURL().ToString().find("/served") == std::string::npos) return nullptr;
    return new TableHandler({{"/served", "<script>console.log('served')</script>"}}, false);
  }
  // Reduces an address to its path so that expectations need no port number. An address with no
  // slash after its host comes back whole. RedirectClient uses it as well, so both logs name pages
  // alike.
  static std::string Path(const CefString& url) {
    std::string u = url.ToString();
    size_t slash = u.find('/', u.find("//") + 2);
    return slash == std::string::npos ? u : u.substr(slash);
  }
  IMPLEMENT_REFCOUNTING(RedirectChain);
};

class RedirectClient : public TestClient {
 public:
  bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request, bool,
                      bool is_redirect) override {
    std::string path = RedirectChain::Path(request->GetURL());
    Log().Add("B:BeforeBrowse " + path + (is_redirect ? " redirect" : "") + (CefCurrentlyOn(TID_UI) ? " on-ui" : ""));
    // Returning true stops the navigation. It applies to redirect targets too, so "/refused" is
    // given up before it is requested.
    return path == "/refused";
  }
};

TEST_F(PageTest, RedirectsGoBackThroughTheHandlerChain) {
  LoopbackHttpServer server;
  // The target may be a path, resolved against the redirecting address, or a complete address; the
  // test uses both.
  auto redirect = [](int status, std::string to) {
    return LoopbackHttpServer::Response{status, "text/html", "", {{"Location", std::move(to)}}};
  };
  server.Serve("/a", redirect(302, "/b"));
  server.Serve("/b", redirect(301, server.Url("/served")));
  server.Serve("/refusing", redirect(307, "/refused"));
  server.Serve("/local", redirect(302, "data:text/html,<p>x</p>"));
  server.Serve("/loop", redirect(302, "/loop"));
  server.Serve("/ping", redirect(302, "/pong"));
  server.Serve("/pong", redirect(302, "/ping"));
  // Ten redirects are followed; /hop0 starts a load of exactly ten.
  for (int i = 0; i < 10; ++i)
    server.Serve("/hop" + std::to_string(i), redirect(302, i < 9 ? "/hop" + std::to_string(i + 1) : "/served"));
  CefRefPtr<RedirectClient> client = new RedirectClient();
  client->resource_request_handler = new RedirectChain();

  CefRefPtr<CefBrowser> b1 = LoadPage(client, server.Url("/a"));
  // Each hop logs the request and then its redirect. The last address, /served, also goes through
  // OnBeforeResourceLoad but has no redirect of its own.
  EXPECT_EQ(Log().Matching("C:"),
            (std::vector<std::string>{"C:BeforeResourceLoad /a", "C:Redirect /a 302 /b on-io",
                                      "C:BeforeResourceLoad /b", "C:Redirect /b 301 /served on-io",
                                      "C:BeforeResourceLoad /served"}));
  EXPECT_EQ(Log().Matching("B:BeforeBrowse"),
            (std::vector<std::string>{"B:BeforeBrowse /a on-ui", "B:BeforeBrowse /b redirect on-ui",
                                      "B:BeforeBrowse /served redirect on-ui"}));
  EXPECT_EQ(Log().Matching("B:Console"),
            std::vector<std::string>{"B:Console 2 served |" + server.Url("/served") + ":1"});
  EXPECT_EQ(b1->GetMainFrame()->GetURL().ToString(), server.Url("/served"));
  // The redirect's target came from the client's handler, not from the network.
  ASSERT_EQ(server.requests().size(), 2u);

  // The four ways a redirect can fail: the client refuses the target, an http page points at a
  // data: address, a page points at itself, and two pages point at each other.
  struct Case {
    const char* path;
    int error;
  } cases[] = {{"/refusing", ERR_ABORTED},
               {"/local", ERR_UNSAFE_REDIRECT},
               {"/loop", ERR_TOO_MANY_REDIRECTS},
               {"/ping", ERR_TOO_MANY_REDIRECTS}};
  for (const Case& c : cases) {
    Log().Clear();
    CefRefPtr<CefBrowser> b = LoadPage(client, server.Url(c.path));
    // The space after the number matters: without it "-3" would also match the longer codes that
    // begin with the same digits.
    EXPECT_EQ(Log().Count("B:LoadError " + std::to_string(c.error) + " "), 1) << c.path;
    EXPECT_EQ(Log().Count("B:Console"), 0) << c.path;
    CloseAndWait(b);
  }
  // Refusing must come before the request, so the server has not seen this path at all.
  for (auto& r : server.requests()) EXPECT_NE(r.path, "/refused");
  Log().Clear();
  // /hop0 to /hop9 are ten pages that each redirect once, the last to /served. This is the upper
  // edge of what is followed: no error, and exactly ten redirects logged.
  CefRefPtr<CefBrowser> b2 = LoadPage(client, server.Url("/hop0"));
  EXPECT_EQ(Log().Count("B:LoadError"), 0);
  EXPECT_EQ(Log().Count("C:Redirect"), 10);
  EXPECT_EQ(b2->GetMainFrame()->GetURL().ToString(), server.Url("/served"));
  CloseAndWait(b2);
  CloseAndWait(b1);
}

TEST_F(PageTest, FocusRequestsAskTheFocusHandler) {
  CefRefPtr<TestClient> client = new TestClient();
  // Set before loading, because the navigation itself asks for the focus and must be refused for
  // the first check below to hold.
  client->refuse_focus = true;
  CefRefPtr<CefBrowser> browser = LoadPage(client, "about:blank");
  RunOn(TID_UI, [&] {
    EXPECT_FALSE(browser->GetMainFrame()->IsFocused());
    client->refuse_focus = false;
    browser->GetHost()->SetFocus(true);
    EXPECT_TRUE(browser->GetMainFrame()->IsFocused());
    browser->GetHost()->SetFocus(true);  // already focused: no second OnGotFocus
  });
  // The handler is asked three times: by the navigation, which is refused, and by both SetFocus
  // calls, even though the second finds the page focused already. The focus is gained once.
  EXPECT_EQ(Log().Matching("B:SetFocus"),
            (std::vector<std::string>{"B:SetFocus " + std::to_string(FOCUS_SOURCE_NAVIGATION),
                                      "B:SetFocus " + std::to_string(FOCUS_SOURCE_SYSTEM),
                                      "B:SetFocus " + std::to_string(FOCUS_SOURCE_SYSTEM)}));
  EXPECT_EQ(Log().Count("B:GotFocus"), 1);
  CloseAndWait(browser);
}

// The first request has no credentials and gets a 401 with a challenge. If the client supplies a
// user and password, the request is repeated with them and the same path yields the protected
// page.
TEST_F(PageTest, AuthenticationChallengesAskTheClient) {
  LoopbackHttpServer server;
  server.Serve("/secret", LoopbackHttpServer::Handler([](const LoopbackHttpServer::Request& r) {
    LoopbackHttpServer::Response resp;
    // Header names are looked up in lower case, so the server must store them that way.
    auto it = r.headers.find("authorization");
    if (it != r.headers.end() && it->second == "Basic dXNlcjpwdw==") {  // user:pw
      resp.body = "<title>inside</title>";
    } else {
      resp.status = 401;
      resp.body = "<title>denied</title>";
      resp.headers.push_back({"WWW-Authenticate", "Basic realm=\"orvik test\""});
    }
    return resp;
  }));
  std::string origin = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  std::string expected_auth = "B:Auth " + origin + " 127.0.0.1:" + std::to_string(server.port()) +
                              " orvik test basic on-io";
  // In the second pass the client has no credentials to give. The body of the 401 is then shown as
  // an ordinary page: its title arrives and the load ends with status 401, not with an error.
  for (bool answer : {true, false}) {
    SCOPED_TRACE(answer ? "answered" : "refused");
    Log().Clear();
    CefRefPtr<TestClient> client = new TestClient();
    if (answer) {
      client->auth_user = "user";
      client->auth_password = "pw";
    }
    CefRefPtr<CefBrowser> browser = LoadPage(client, server.Url("/secret"));
    // One challenge per load: accepted credentials must not be asked for again, and a refusal must
    // not lead to another question.
    EXPECT_EQ(Log().Matching("B:Auth"), std::vector<std::string>{expected_auth});
    EXPECT_TRUE(Log().WaitFor(answer ? "B:Title inside" : "B:Title denied"));
    EXPECT_EQ(Log().Matching("B:LoadEnd"),
              std::vector<std::string>{"B:LoadEnd " + server.Url("/secret") + (answer ? " 200" : " 401") + " main"});
    CloseAndWait(browser);
  }
}

TEST_F(PageTest, CertificateErrorsAskTheClientWithTheCertificate) {
  // One server serves both passes, so they differ only in the client's answer.
  orvik::testing::LoopbackHttpsServer server("orvik.test", "<title>secure page</title>");
  for (bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "passed over" : "refused");
    Log().Clear();
    CefRefPtr<TestClient> client = new TestClient();
    client->accept_certificates = accept;
    std::string url = server.Url("/page");
    CefRefPtr<CefBrowser> browser = LoadPage(client, url);
    EXPECT_EQ(Log().Matching("B:CertError"),
              std::vector<std::string>{"B:CertError " + std::to_string(ERR_CERT_AUTHORITY_INVALID) + " " + url +
                                       " orvik.test on-ui"});
    if (accept) {
      EXPECT_TRUE(Log().WaitFor("B:Title secure page"));
      EXPECT_EQ(Log().Count("B:LoadError"), 0);
    } else {
      // A refusal ends the load with the certificate's own error code, not with a general abort.
      EXPECT_EQ(Log().Matching("B:LoadError"),
                std::vector<std::string>{"B:LoadError " + std::to_string(ERR_CERT_AUTHORITY_INVALID) + " " + url});
    }
    CloseAndWait(browser);
  }
}

// A handler that never answers: closing the browser cancels the request on the IO thread.
class StalledHandler : public CefResourceHandler {
 public:
  // Claims the request but postpones the decision, and since the callback is kept and not
  // continued, the load stays pending until something cancels it.
  bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback> callback) override {
    handle_request = false;
    callback_ = callback;  // never run
    Log().Add("S:Open");
    return true;
  }
  // Logged so that the exact event list in the test would show it if the response went any further
  // than Open.
  void GetResponseHeaders(CefRefPtr<CefResponse>, int64_t&, CefString&) override { Log().Add("S:Headers"); }
  void Cancel() override { Log().Add(std::string("S:Cancel") + (CefCurrentlyOn(TID_IO) ? " on-io" : "")); }

 private:
  CefRefPtr<CefCallback> callback_;
  IMPLEMENT_REFCOUNTING(StalledHandler);
};

class StalledFactory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                       CefRefPtr<CefRequest>) override {
    return new StalledHandler();
  }
  IMPLEMENT_REFCOUNTING(StalledFactory);
};

// Covers a browser closed while its handler still owes an answer: the handler must hear of it on
// the IO thread, and no load end or script context may follow.
TEST_F(PageTest, ClosingABrowserCancelsItsPendingLoad) {
  CefRegisterSchemeHandlerFactory("http", "stalled.test", new StalledFactory());
  CefRefPtr<TestClient> client = new TestClient();
  CefRefPtr<CefBrowser> browser;
  RunOn(TID_UI, [&] {
    // The browser is created directly, as this load does not finish and there is no loaded page to
    // wait for.
    browser = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), client.get(), "http://stalled.test/",
                                                CefBrowserSettings(), nullptr, nullptr);
  });
  // Closing before Open has run would leave no pending request to cancel.
  ASSERT_TRUE(Log().WaitFor("S:Open"));
  CloseAndWait(browser);
  // The cancellation is logged on another thread and may come after the close has been seen, so it
  // is waited for.
  ASSERT_TRUE(Log().WaitFor("S:Cancel"));
  EXPECT_EQ(Log().Matching("S:"), (std::vector<std::string>{"S:Open", "S:Cancel on-io"}));
  EXPECT_EQ(Log().Count("B:LoadEnd"), 0);
  EXPECT_EQ(Log().Count("R:ContextCreated"), 0);
  CefRegisterSchemeHandlerFactory("http", "stalled.test", nullptr);
}

// A plain name replaces the last segment: "e.js" against /b/c/d gives /b/c/e.js. A bare "?r" keeps
// the path and replaces the query, and "//" keeps the scheme alone. Steps above the root stop
// there, so "./../../x" against /b/ gives /x.
TEST(PageDocumentTest, ResolvesReferencesAgainstTheBase) {
  struct Case {
    const char* base;
    const char* ref;
    const char* expected;
  } cases[] = {
      {"http://a.test/b/c/d?q", "e.js", "http://a.test/b/c/e.js"},
      {"http://a.test/b/c/d", "../e.js", "http://a.test/b/e.js"},
      {"http://a.test/b/c/d", "/e.js?x#y", "http://a.test/e.js?x#y"},
      {"http://a.test/b/c/d", "//cdn.test/x.js", "http://cdn.test/x.js"},
      {"http://a.test/b/c/d?q", "?r", "http://a.test/b/c/d?r"},
      {"http://a.test", "x.js", "http://a.test/x.js"},
      {"http://a.test/b/", "./../../x", "http://a.test/x"},
      {"http://a.test/b", "https://other.test/", "https://other.test/"},
  };
  for (const Case& c : cases) EXPECT_EQ(cef_page::ResolveUrl(c.base, c.ref), c.expected) << c.base << " + " << c.ref;
}

}  // namespace

namespace {

// The log entry marks when the top-level window is asked to close. DestroyWindow also destroys
// child windows, and so takes the browser's window with it.
LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    Log().Add("W:ParentClose");
    DestroyWindow(hwnd);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// A browser in a child window closes as on Windows: DoClose, the top-level window is asked to
// close, and destroying it destroys the browser.
TEST_F(PageTest, ClosingAChildBrowserClosesItsTopLevelWindowFirst) {
  HWND parent = nullptr;
  CefRefPtr<CefBrowser> browser;
  CefRefPtr<TestClient> client = new TestClient();
  // Windows belong to the thread that creates them, so the parent is made on the UI thread, like
  // the browser inside it. The locals are captured by reference and read once RunOn has returned.
  RunOn(TID_UI, [&] {
    WNDCLASSEXW wc{};
    // RegisterClassExW needs the structure's size filled in to accept it.
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = L"PageTestParent";
    RegisterClassExW(&wc);
    parent = CreateWindowExW(0, L"PageTestParent", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                             nullptr, nullptr, nullptr, nullptr);
    CefWindowInfo info;
    info.SetAsChild(parent, CefRect(0, 0, 640, 480));
    browser = CefBrowserHost::CreateBrowserSync(info, client.get(), "about:blank", CefBrowserSettings(),
                                                nullptr, nullptr);
  });
  ASSERT_TRUE(parent);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(Log().WaitFor("B:LoadingState false"));
  HWND child = nullptr;
  RunOn(TID_UI, [&] {
    child = browser->GetHost()->GetWindowHandle();
    EXPECT_EQ(GetParent(child), parent);
    EXPECT_FALSE(browser->GetHost()->TryCloseBrowser());  // starts the close
    EXPECT_TRUE(browser->GetHost()->TryCloseBrowser());   // and it is under way
  });
  ASSERT_TRUE(Log().WaitFor("B:BeforeClose"));
  std::string id = std::to_string(browser->GetIdentifier());
  EXPECT_EQ(Log().Matching("B:DoClose")[0], "B:DoClose " + id);
  // The other events of the load are left out, so that the three steps of closing can be compared
  // as an exact sequence.
  std::vector<std::string> order;
  for (auto& e : Log().Events())
    if (e.rfind("B:DoClose", 0) == 0 || e.rfind("W:", 0) == 0 || e.rfind("B:BeforeClose", 0) == 0) order.push_back(e);
  EXPECT_EQ(order, (std::vector<std::string>{"B:DoClose " + id, "W:ParentClose", "B:BeforeClose " + id}));
  RunOn(TID_UI, [&] {
    // Both windows are gone, while the test's own reference keeps the browser object alive. It
    // must then answer as invalid and give no window handle instead of a stale one.
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(browser->GetHost()->GetWindowHandle());
    EXPECT_FALSE(browser->IsValid());
  });
}

}  // namespace

namespace page_test {
namespace {

#if defined(__SANITIZE_THREAD__)
// GCC announces the thread sanitizer through this macro, Clang through __has_feature. The latter
// is tested in a nested #if because a compiler without it could not parse the call on the same
// line.
#define ORVIK_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVIK_UNDER_TSAN 1
#endif
#endif

// GoogleTest runs suites whose name ends in DeathTest ahead of the others, so the suffix matters.
// The PageTest fixture is not used, and the browser is opened inside the statement that is meant
// to die.
TEST(PageShutdownDeathTest, ShuttingDownWithABrowserOpenIsAFault) {
#ifdef ORVIK_UNDER_TSAN
  GTEST_SKIP() << "death tests fork a process that the thread sanitizer does not follow";
#else
  // In this style the child starts the test program afresh and runs this test up to the dying
  // statement, instead of going on from a fork of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The dying program leaves its engine's temporary files behind: not this program's.
  const std::filesystem::path temp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::set<std::filesystem::path> before;
  for (const auto& entry : std::filesystem::directory_iterator(temp)) before.insert(entry.path());
  // The last argument is a regular expression matched against the child's error output, which is
  // why the parentheses in the message are escaped.
  EXPECT_DEATH(
      {
        CefRefPtr<TestClient> client = new TestClient();
        CefRefPtr<CefBrowser> browser = LoadPage(client, "about:blank");
        RunOn(TID_UI, [] { CefShutdown(); });
      },
      "CefShutdown with 1 browser\\(s\\) still open");
  for (const auto& entry : std::filesystem::directory_iterator(temp))
    if (!before.count(entry.path())) std::filesystem::remove_all(entry.path());
#endif
}

}  // namespace
}  // namespace page_test

TEST_F(PageTest, TheResponsesPolicyHeadersReachTheEngine) {
  // Two servers on different ports are two origins, which makes the fetches below cross-origin.
  LoopbackHttpServer app, other;
  // A sandbox that allows scripts but not the page's own origin gives it an opaque one, so
  // self.origin reads "null". Without the header the server's address would be printed.
  app.Serve("/sandboxed", {200, "text/html", "<script>console.log('origin ' + self.origin)</script>",
                           {{"Content-Security-Policy", "sandbox allow-scripts"}}});
  other.Serve("/open", {200, "text/plain", "yes", {{"Access-Control-Allow-Origin", "*"}}});
  other.Serve("/closed", {200, "text/plain", "yes", {}});
  // Not for the engine: a cookie of the response stays out of the page's reach.
  other.Serve("/cookie", {200, "text/plain", "yes", {{"Access-Control-Allow-Origin", "*"}, {"Set-Cookie", "k=v"}}});
  // The replace strips a trailing slash, if there is one, so that joining a path does not double
  // it. A fetch that is not permitted rejects and prints "refused".
  const std::string probe =
      "<script>for (const p of ['/open', '/closed', '/cookie'])"
      " fetch('" + other.Url("") + "'.replace(/\\/$/, '') + p).then(r => r.text())"
      ".then(t => console.log(p + ' ' + t + ' ' + document.cookie), () => console.log(p + ' refused'));</script>";
  app.Serve("/page", {200, "text/html", probe, {}});
  CefRefPtr<TestClient> client = new TestClient();

  CefRefPtr<CefBrowser> sandboxed = LoadPage(client, app.Url("/sandboxed"));
  EXPECT_TRUE(Log().WaitFor("B:Console 2 origin null |"));
  CloseAndWait(sandboxed);

  Log().Clear();
  CefRefPtr<CefBrowser> page = LoadPage(client, app.Url("/page"));
  ASSERT_TRUE(Log().WaitFor("B:Console 2 /", 3));
  std::vector<std::string> lines;
  // Each line ends with document.cookie. When that is empty, the space before it remains, which is
  // why the expected "yes " has a trailing blank.
  for (const std::string& e : Log().Matching("B:Console 2 /")) lines.push_back(e.substr(0, e.find(" |")));
  // The three fetches run side by side and may end in any order.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"B:Console 2 /closed refused", "B:Console 2 /cookie yes ",
                                             "B:Console 2 /open yes "}));
  CloseAndWait(page);
}
