// Browsers through the CEF classes on the web engine: the client's handlers see the page's
// loads, requests, redirects and console, and the browser's picture is the laid-out page.
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "include/cef_download_handler.h"
#include "include/cef_permission_handler.h"
#include "include/cef_scheme.h"
#include <windows.h>
#include "page_test_support.h"
#include "testing/cef_page_test_control.h"
#include "loopback_https_server.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "testing/loopback_http_server.h"

using namespace page_test;
using orvik::testing::Eventually;
using orvik::testing::LoopbackHttpServer;

namespace {

// Serves fixed pages by path.
class PageHandler : public CefResourceHandler {
 public:
  // Maps a path to its MIME type and body. One handler answers one request: Open chooses the page,
  // GetResponseHeaders announces it and Read hands it out.
  explicit PageHandler(std::map<std::string, std::pair<std::string, std::string>> pages) : pages_(std::move(pages)) {}
  bool Open(CefRefPtr<CefRequest> request, bool& handle_request, CefRefPtr<CefCallback>) override {
    std::string url = request->GetURL().ToString();
    std::string path = url.substr(url.find('/', url.find("//") + 2));
    // The query plays no part in the lookup. Without a '?' find returns npos, and substr keeps the
    // whole path.
    auto it = pages_.find(path.substr(0, path.find('?')));
    found_ = it != pages_.end();
    if (found_) {
      type_ = it->second.first;
      body_ = it->second.second;
    }
    // With handle_request set and true returned, the answer is ready at once and the callback is
    // not needed.
    handle_request = true;
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString&) override {
    // An unknown path is answered and not failed: status 404, plain text and a length of 0,
    // because body_ stayed empty.
    response->SetStatus(found_ ? 200 : 404);
    response->SetMimeType(found_ ? type_ : "text/plain");
    // The exact length is announced, so Read has to deliver just as many bytes in total.
    length = static_cast<int64_t>(body_.size());
  }
  bool Read(void* out, int bytes_to_read, int& bytes_read, CefRefPtr<CefResourceReadCallback>) override {
    // Takes what is left or what fits, whichever is less. A body of 10 bytes read through a buffer
    // of 8 gives 8, then 2, then 0 with false, which ends the response. offset_ grows by n alone
    // and so cannot pass the end, which keeps the subtraction from wrapping around.
    size_t n = std::min(body_.size() - offset_, static_cast<size_t>(bytes_to_read));
    std::memcpy(out, body_.data() + offset_, n);
    offset_ += n;
    bytes_read = static_cast<int>(n);
    return n > 0;
  }
  void Cancel() override {}

 private:
  std::map<std::string, std::pair<std::string, std::string>> pages_;
  bool found_ = false;
  std::string type_, body_;
  // Not reset anywhere, so a handler cannot serve its body twice.
  size_t offset_ = 0;
  IMPLEMENT_REFCOUNTING(PageHandler);
};

class PageFactory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                       CefRefPtr<CefRequest>) override {
    // A new handler for each request, since the read position belongs to one response. The page
    // fetches /data.json through this same factory, and the number in it comes back in the console
    // text and leads to the title "Done".
    return new PageHandler(
        {{"/index.html",
          {"text/html",
           "<!doctype html><html><head><title>Start</title><style>body{margin:0;background:#fff}"
           "#box{position:absolute;left:20px;top:10px;width:60px;height:40px;background:#00ff00}</style></head>"
           "<body><div id=box></div><script>\n"
           "fetch('/data.json').then(r => r.json()).then(j => {\n"
           "  console.warn('loaded ' + j.n + ' at ' + location.origin);\n"
           "  document.title = 'Done';\n"
           "});\n"
           "</script></body></html>"}},
         {"/data.json", {"application/json", "{\"n\": 3}"}}});
  }
  IMPLEMENT_REFCOUNTING(PageFactory);
};

// Records the handler chain's calls.
class Chain : public CefResourceRequestHandler {
 public:
  // The entry tells whether a browser was given and whether the call came on the IO thread.
  // Expected texts without " no-browser" so check that the request is tied to its browser.
  ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request,
                                   CefRefPtr<CefCallback>) override {
    Log().Add("C:BeforeResourceLoad " + request->GetURL().ToString() + (browser ? "" : " no-browser") +
              (CefCurrentlyOn(TID_IO) ? " on-io" : ""));
    // The word counts anywhere in the address, so "/blocked" and "/blocked-frame" are both
    // cancelled. The rest goes on without the callback.
    return request->GetURL().ToString().find("blocked") != std::string::npos ? RV_CANCEL : RV_CONTINUE;
  }
  void OnResourceRedirect(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request,
                          CefRefPtr<CefResponse>, CefString& new_url) override {
    // Logs where the request came from and where it goes. new_url is left as it is, so the
    // redirect stands.
    Log().Add("C:Redirect " + request->GetURL().ToString() + " " + new_url.ToString());
  }
  IMPLEMENT_REFCOUNTING(Chain);
};

class EngineClient : public TestClient {
 public:
  // Asked for navigations, while Chain sees resource requests. True refuses the navigation: tests
  // use addresses with "refused" to stop it here and "blocked" to stop it in Chain.
  bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request, bool,
                      bool is_redirect) override {
    Log().Add("B:BeforeBrowse " + request->GetURL().ToString() + (is_redirect ? " redirect" : ""));
    return request->GetURL().ToString().find("refused") != std::string::npos;
  }
  // Puts the browser's identifier first, so a test can wait for the end of one particular
  // browser's process.
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status, int code,
                                 const CefString& text) override {
    Log().Add("B:Terminated " + std::to_string(browser->GetIdentifier()) + " " + std::to_string(status) + " " +
              std::to_string(code) + " " + text.ToString());
  }
};

// Grants capture to pages whose address says "allow".
class PermissionClient : public EngineClient, public CefPermissionHandler {
 public:
  CefRefPtr<CefPermissionHandler> GetPermissionHandler() override { return this; }
  // Decides by the address of the main frame and not by the origin, because the tests serve the
  // allowed and the denied page from one origin. Continue grants exactly what was requested. True
  // says that the callback is used.
  bool OnRequestMediaAccessPermission(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, const CefString& origin,
                                      uint32_t requested, CefRefPtr<CefMediaAccessCallback> callback) override {
    Log().Add("B:MediaAccess " + origin.ToString() + " " + std::to_string(requested) +
              (CefCurrentlyOn(TID_UI) ? " on-ui" : ""));
    if (browser->GetMainFrame()->GetURL().ToString().find("allow") != std::string::npos)
      callback->Continue(requested);
    else
      callback->Cancel();
    return true;
  }
  IMPLEMENT_REFCOUNTING(PermissionClient);
};

// Downloads into a folder of the test; addresses with "refuse" may not download.
class DownloadClient : public EngineClient, public CefDownloadHandler {
 public:
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  // False stops the download before OnBeforeDownload is asked, so a refused address leaves no
  // "BeforeDownload" entry.
  bool CanDownload(CefRefPtr<CefBrowser>, const CefString& url, const CefString&) override {
    return url.ToString().find("refuse") == std::string::npos;
  }
  bool OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item, const CefString& name,
                        CefRefPtr<CefBeforeDownloadCallback> callback) override {
    Log().Add("B:BeforeDownload " + name.ToString() + " " + item->GetMimeType().ToString() +
              (CefCurrentlyOn(TID_UI) ? " on-ui" : ""));
    // The target is the folder plus the name given by the response, without a dialog. A relative
    // folder gives a relative path, which one test uses to have the download cancelled.
    callback->Continue((folder / name.ToString()).string(), false);
    return true;
  }
  void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                         CefRefPtr<CefDownloadItemCallback>) override {
    // Updates in between are not logged. The byte count is part of the final entry, so a test can
    // check that the whole body arrived.
    if (item->IsComplete())
      Log().Add("B:Downloaded " + item->GetFullPath().ToString() + " " + std::to_string(item->GetReceivedBytes()));
    if (item->IsCanceled()) Log().Add("B:DownloadCancelled " + item->GetURL().ToString());
  }
  // Set by the test before the first download; OnBeforeDownload reads it.
  std::filesystem::path folder;
  IMPLEMENT_REFCOUNTING(DownloadClient);
};

// Takes a browser that is not null. The wait is for its own identifier, so the browsers of a test
// can be closed one after the other in a chosen order.
void Close(CefRefPtr<CefBrowser> browser) {
  std::string id = std::to_string(browser->GetIdentifier());
  RunOn(TID_UI, [&] { browser->GetHost()->CloseBrowser(true); });
  EXPECT_TRUE(Log().WaitFor("B:BeforeClose " + id));
}

bool ProcessGone(int pid) {
  // Signal 0 sends nothing and just checks that the process exists. A process that has exited but
  // has not been collected by its parent still passes, so its state is read as well.
  if (kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself contain ')', so the last one is looked
  // for. The state letter is two characters further: in "812 (web) Z 1" the ')' is at 8 and the Z
  // at 10.
  size_t close = text.rfind(')');
  // Z is a process that has ended and waits to be collected. An empty text also counts as gone, as
  // the entry can vanish between the two checks.
  return close == std::string::npos || (close + 2 < text.size() && text[close + 2] == 'Z');
}

// Drops the alpha byte, so 0xFF00FF00 compares as 0x00FF00.
uint32_t Rgb(uint32_t argb) { return argb & 0xFFFFFF; }

TEST_F(PageTest, SchemeHandlerPageRunsOnTheEngineWithTheHandlersInTheLoop) {
  // Registered before the page is loaded, so the first request for this host already finds the
  // factory.
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("http", "orvik-client", new PageFactory()));
  CefRefPtr<EngineClient> client = new EngineClient();
  // Set before the browser is made, so the page's first request passes the chain too.
  client->resource_request_handler = new Chain();
  CefRefPtr<CefBrowser> browser = LoadPage(client, "http://orvik-client/index.html");
  ASSERT_TRUE(browser);
  std::string id = std::to_string(browser->GetIdentifier());
  ASSERT_TRUE(Log().WaitFor("B:Title Done"));
  // Severity 3 is that of console.warn. The first 3 of the message is the number from the JSON,
  // and the origin is the host the factory is registered for.
  ASSERT_TRUE(Log().WaitFor("B:Console 3 loaded 3 at http://orvik-client"));
  // Keeps the entries about navigation and loading, and cuts each one after its second word, so
  // identifiers and status codes do not matter in the comparison.
  std::vector<std::string> order;
  for (auto& e : Log().Events())
    if (e.rfind("B:LoadingState", 0) == 0 || e.rfind("B:LoadStart", 0) == 0 || e.rfind("B:LoadEnd", 0) == 0 ||
        e.rfind("B:Address", 0) == 0 || e.rfind("B:BeforeBrowse", 0) == 0)
      order.push_back(e.substr(0, e.find(' ', e.find(' ') + 1)));
  // The client is asked before loading starts. The new address is reported before LoadStart, and
  // the loading state turns false after LoadEnd.
  EXPECT_EQ(order, (std::vector<std::string>{"B:BeforeBrowse http://orvik-client/index.html",
                                             "B:LoadingState true", "B:Address http://orvik-client/index.html",
                                             "B:LoadStart http://orvik-client/index.html",
                                             "B:LoadEnd http://orvik-client/index.html", "B:LoadingState false"}));
  // The page and its fetch went through the chain on the IO thread, for this browser.
  EXPECT_EQ(Log().Matching("C:BeforeResourceLoad"),
            (std::vector<std::string>{"C:BeforeResourceLoad http://orvik-client/index.html on-io",
                                      "C:BeforeResourceLoad http://orvik-client/data.json on-io"}));
  // Laid out and painted: the green box at its place on white.
  cef_page_testing::Picture picture;
  // An ASSERT, because the points below can be read just from a picture that was delivered.
  ASSERT_TRUE(cef_page_testing::BrowserPicture(browser, &picture));
  EXPECT_EQ(picture.width, 800);
  EXPECT_EQ(picture.height, 600);
  // The box is checked at its first pixel (20, 10) and its last one (79, 49). One step further, at
  // x = 80 and at y = 50, the page is white.
  EXPECT_EQ(Rgb(picture.At(20, 10)), 0x00FF00u);
  EXPECT_EQ(Rgb(picture.At(79, 49)), 0x00FF00u);
  EXPECT_EQ(Rgb(picture.At(80, 10)), 0xFFFFFFu);
  EXPECT_EQ(Rgb(picture.At(20, 50)), 0xFFFFFFu);
  // Scripts from the browser side run in the page.
  RunOn(TID_UI, [&] { browser->GetMainFrame()->ExecuteJavaScript("console.error('from native')", "native.js", 1); });
  // Severity 4 is that of console.error. The bar after the message shows that the message ends
  // there.
  EXPECT_TRUE(Log().WaitFor("B:Console 4 from native |"));
  // A frame's document the chain refuses fails as the frame's, on this host too; the page is loaded.
  Log().Clear();
  // The frame's relative address resolves to the page's own host, and Chain cancels it because it
  // contains "blocked".
  RunOn(TID_UI, [&] {
    browser->GetMainFrame()->ExecuteJavaScript(
        "document.body.appendChild(Object.assign(document.createElement('iframe'), {src: '/blocked-frame'}))", "", 1);
  });
  ASSERT_TRUE(Log().WaitFor("B:LoadError"));
  // The exact list holds one error, with the frame's address, so the page itself reported none.
  EXPECT_EQ(Log().Matching("B:LoadError"),
            std::vector<std::string>{"B:LoadError " + std::to_string(ERR_ABORTED) + " http://orvik-client/blocked-frame"});
  // The log was cleared after the page had loaded. No entry since then means that the frame's
  // failure did not touch the page's loading state.
  EXPECT_EQ(Log().Count("B:LoadingState"), 0);
  Close(browser);
  // The registration would outlast the test. A null factory removes it once the browser that used
  // it is closed.
  CefRegisterSchemeHandlerFactory("http", "orvik-client", nullptr);
}

TEST_F(PageTest, EngineRedirectsAndRefusalsGoThroughTheHandlers) {
  LoopbackHttpServer server;
  // "/a" leads to "/b", and "/to-refused" leads to an address that OnBeforeBrowse refuses, so a
  // refusal after a redirect is tested as well.
  server.Serve("/a", LoopbackHttpServer::Response{302, "text/html", "", {{"Location", "/b"}}});
  server.Serve("/b", LoopbackHttpServer::Response{
                         200, "text/html",
                         "<title>B</title><link rel=icon href=one.png><link rel='shortcut icon' href=/two.ico>", {}});
  server.Serve("/to-refused", LoopbackHttpServer::Response{302, "text/html", "", {{"Location", "/refused"}}});
  CefRefPtr<EngineClient> client = new EngineClient();
  client->resource_request_handler = new Chain();
  CefRefPtr<CefBrowser> browser = LoadPage(client, server.Url("/a"));
  EXPECT_TRUE(Log().WaitFor("B:Title B"));
  // The page names its icons as "one.png" and "/two.ico"; the handler gets both as full addresses,
  // in the order of the document.
  EXPECT_TRUE(Log().WaitFor("B:Favicons " + server.Url("/one.png") + " " + server.Url("/two.ico")));
  EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), server.Url("/b"));
  // One redirect in Chain and two questions in OnBeforeBrowse, the second one marked as a
  // redirect: the client can still refuse the new address before it is requested.
  EXPECT_EQ(Log().Matching("C:Redirect"), std::vector<std::string>{"C:Redirect " + server.Url("/a") + " " + server.Url("/b")});
  EXPECT_EQ(Log().Matching("B:BeforeBrowse"),
            (std::vector<std::string>{"B:BeforeBrowse " + server.Url("/a"), "B:BeforeBrowse " + server.Url("/b") + " redirect"}));
  Log().Clear();
  RunOn(TID_UI, [&] { browser->GetMainFrame()->LoadURL(server.Url("/to-refused")); });
  // -3 is ERR_ABORTED. This load ends at OnBeforeBrowse after the redirect, the next one at Chain
  // before anything is sent.
  EXPECT_TRUE(Log().WaitFor("B:LoadError -3 "));
  RunOn(TID_UI, [&] { browser->GetMainFrame()->LoadURL(server.Url("/blocked")); });
  EXPECT_TRUE(Log().WaitFor("B:LoadError -3 " + server.Url("/blocked")));
  // Nothing refused may have been requested: the server's list of requests shows neither address.
  for (auto& r : server.requests()) {
    EXPECT_NE(r.path, "/refused");
    EXPECT_NE(r.path, "/blocked");
  }
  Close(browser);
}

TEST_F(PageTest, AFormAnIframeFromAnotherOriginAndAnAsyncScriptRun) {
  // Two servers have two ports, and thus two origins.
  LoopbackHttpServer server, other;
  // The document reloads itself once: without a query it goes to "/frame?again" after 50 ms, and
  // with the query it stays. That gives exactly two documents in the frame.
  other.Serve("/frame", LoopbackHttpServer::Response{
                            200, "text/html",
                            "<script>console.log('frame ' + (top === window ? 'top' : 'child'));"
                            "if (!location.search) setTimeout(() => location = '/frame?again', 50)</script>",
                            {}});
  server.Serve("/page", LoopbackHttpServer::Response{
                            200, "text/html",
                            "<form id=f><input name=q value=typed></form><iframe src='" +
                                other.Url("/frame").replace(0, 16, "http://localhost") +
                                "'></iframe><script>(async () => { await new Promise(r => setTimeout(r, 5));"
                                " console.log('async ' + document.forms.f.q.value); })();</script>",
                            {}});
  CefRefPtr<EngineClient> client = new EngineClient();
  client->resource_request_handler = new Chain();
  CefRefPtr<CefBrowser> browser = LoadPage(client, server.Url("/page"));
  EXPECT_TRUE(Log().WaitFor("B:Console 2 async typed"));
  // Both documents of the frame have to say "child", hence the count of 2.
  EXPECT_TRUE(Log().WaitFor("B:Console 2 frame child", 2));
  // The frame's requests went through the handlers; its navigations leave the page's load alone.
  std::string frame_url = other.Url("/frame").replace(0, 16, "http://localhost");
  EXPECT_TRUE(Log().WaitFor("C:BeforeResourceLoad " + frame_url + "?again on-io"));
  // One true and one false for the page. The frame's second navigation adds no pair of its own.
  EXPECT_EQ(Log().Matching("B:LoadingState"),
            (std::vector<std::string>{"B:LoadingState true " + std::to_string(browser->GetIdentifier()),
                                      "B:LoadingState false " + std::to_string(browser->GetIdentifier())}));
  EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), server.Url("/page"));
  Close(browser);
}

TEST_F(PageTest, InputToTheBrowsersWindowReachesThePage) {
  LoopbackHttpServer server;
  CefRefPtr<EngineClient> client = new EngineClient();
  CefRefPtr<CefBrowser> browser =
      LoadHtml(server, "/input",
               "<body style='margin:0'><input id=t style='position:absolute;left:0;top:0;width:300px;"
               "height:30px'><button id=b style='position:absolute;left:0;top:100px;width:200px;"
               "height:50px' onclick=\"console.log('clicked ' + t.value)\">go</button>"
               "<script>t.addEventListener('keydown', e => { if (e.key === 'Enter') "
               "console.log('enter ' + t.value) })</script></body>",
               client);
  HWND window = browser->GetHost()->GetWindowHandle();
  ASSERT_NE(window, nullptr);
  auto at = [](int x, int y) { return static_cast<LPARAM>((y << 16) | x); };
  // Click into the text field, type, press Enter, then click the button.
  PostMessageW(window, WM_LBUTTONDOWN, 0, at(10, 10));
  PostMessageW(window, WM_LBUTTONUP, 0, at(10, 10));
  // Text goes in as WM_CHAR, Enter as WM_KEYDOWN, because the page listens for keydown to report
  // Enter.
  for (char c : std::string("hi!")) PostMessageW(window, WM_CHAR, static_cast<WPARAM>(c), 0);
  PostMessageW(window, WM_KEYDOWN, 0x0D, 0);
  // The field's whole text at the moment of Enter shows that the characters arrived, and in order.
  // The wait also keeps the next click from coming before them.
  EXPECT_TRUE(Log().WaitFor("B:Console 2 enter hi!"));
  // The point (50, 120) is inside the button, which covers x 0 to 199 and y 100 to 149.
  PostMessageW(window, WM_MOUSEMOVE, 0, at(50, 120));
  PostMessageW(window, WM_LBUTTONDOWN, 0, at(50, 120));
  PostMessageW(window, WM_LBUTTONUP, 0, at(50, 120));
  EXPECT_TRUE(Log().WaitFor("B:Console 2 clicked hi!"));
  Close(browser);
}

TEST_F(PageTest, SecurePagesComeThroughTheServiceWhichRaisesCertificateErrors) {
  // The page's script logs its protocol, so any console output means that the document was let in.
  orvik::testing::LoopbackHttpsServer server("127.0.0.1", "<title>Secure</title><script>console.log(location.protocol)</script>");
  std::string url = server.Url("/page");
  CefRefPtr<EngineClient> client = new EngineClient();
  client->resource_request_handler = new Chain();
  CefRefPtr<CefBrowser> refused = LoadPage(client, url);
  // -202 is ERR_CERT_AUTHORITY_INVALID. The client is told of the certificate first, and as it
  // does not accept it, the load fails with the same number.
  EXPECT_TRUE(Log().WaitFor("B:CertError -202 " + url));
  EXPECT_TRUE(Log().WaitFor("B:LoadError -202 " + url));
  EXPECT_EQ(Log().Count("B:Console"), 0);
  // The same client now accepts. A second browser loads the address while the refused one stays
  // open.
  client->accept_certificates = true;
  CefRefPtr<CefBrowser> accepted = LoadPage(client, url);
  EXPECT_TRUE(Log().WaitFor("B:Console 2 https:"));
  EXPECT_TRUE(Log().WaitFor("B:Title Secure"));
  EXPECT_EQ(accepted->GetMainFrame()->GetURL().ToString(), url);
  // Once for each browser. The log was not cleared in between, so the refused load counts too.
  EXPECT_EQ(Log().Count("C:BeforeResourceLoad " + url + " on-io"), 2);
  Close(refused);
  Close(accepted);
}

// The renderer application (renderer_app_module.cc) runs in the page's web process.
TEST_F(PageTest, TheRendererApplicationRunsInTheWebProcessAndMessagesCrossBothWays) {
  LoopbackHttpServer server;
  CefRefPtr<EngineClient> client = new EngineClient();
  // nativeAdd is a function of the renderer application. The second call gives it a wrong
  // argument, and its error has to arrive in the page as one that can be caught.
  CefRefPtr<CefBrowser> browser =
      LoadHtml(server, "/app",
               "<script>console.log('sum ' + nativeAdd(2, 3));"
               "try { nativeAdd('x'); } catch (e) { console.log('thrown ' + e.message); }</script>",
               client);
  std::string id = std::to_string(browser->GetIdentifier());
  EXPECT_TRUE(Log().WaitFor("B:Console 2 sum 5"));
  EXPECT_TRUE(Log().WaitFor("B:Console 2 thrown nativeAdd takes two integers"));
  ASSERT_TRUE(Log().WaitFor("B:Message context-created"));
  CefRefPtr<CefProcessMessage> created;
  {
    // The lock is limited to this block, so it is released before the waits further down. Holding
    // it there would keep the client from storing the messages that the test waits for.
    std::lock_guard<std::mutex> lock(client->mutex);
    for (auto& m : client->messages)
      if (m->GetName() == "context-created") created = m;
  }
  ASSERT_TRUE(created);
  // The message carries the page's address, the browser's identifier and the sender's process id,
  // in this order.
  EXPECT_EQ(created->GetArgumentList()->GetString(0).ToString(), server.Url("/app"));
  EXPECT_EQ(created->GetArgumentList()->GetInt(1), browser->GetIdentifier());
  // In a process of its own: the page's web process.
  EXPECT_EQ(created->GetArgumentList()->GetInt(2), cef_page_testing::WebProcessId(browser));
  // The renderer application must not run in the test's own process.
  EXPECT_NE(created->GetArgumentList()->GetInt(2), getpid());
  RunOn(TID_UI, [&] {
    // The way back: the message goes through the main frame to the renderer side, and "pong" is
    // its answer.
    CefRefPtr<CefProcessMessage> ping = CefProcessMessage::Create("ping");
    ping->GetArgumentList()->SetString(0, "payload");
    browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, ping);
  });
  EXPECT_TRUE(Log().WaitFor("B:Message pong"));
  Close(browser);
}

// An editing command of the renderer-side frame runs in the page.
TEST_F(PageTest, TheRendererSideFramesEditingCommandsRunInThePage) {
  LoopbackHttpServer server;
  CefRefPtr<EngineClient> client = new EngineClient();
  // The command arrives at a time the page cannot know, so the page looks at its selection every
  // 10 ms and stops at the first text that is not empty.
  CefRefPtr<CefBrowser> browser =
      LoadHtml(server, "/text",
               "<p>some words</p><script>const t = setInterval(() => {"
               " const s = getSelection().toString().trim();"
               " if (s) { console.log('selected ' + s); clearInterval(t); } }, 10);</script>",
               client);
  // The context's message shows that the renderer side of the frame is running, so the command
  // sent next has someone to receive it.
  ASSERT_TRUE(Log().WaitFor("B:Message context-created"));
  RunOn(TID_UI, [&] {
    browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("select-all"));
  });
  EXPECT_TRUE(Log().WaitFor("B:Console 2 selected some words"));
  Close(browser);
}

TEST_F(PageTest, UncaughtErrorsAreReportedAndTheTopPageMayCloseItsWindow) {
  LoopbackHttpServer server;
  // Each case has a script element of its own, since a syntax error stops just the element it is
  // in. The frame at the end tries to close the window from inside.
  server.Serve("/errors", LoopbackHttpServer::Response{
                              200, "text/html",
                              "<script>let = ;</script><script>Promise.reject(new Error('nobody'));</script>"
                              "<script>alert('x'); console.log('after dialogs ' + confirm('y') + ' ' + prompt('z'))</script>"
                              "<iframe srcdoc='<script>window.close()</script>'></iframe>",
                              {}});
  server.Serve("/closing", LoopbackHttpServer::Response{200, "text/html", "<script>window.close()</script>", {}});
  CefRefPtr<EngineClient> client = new EngineClient();
  CefRefPtr<CefBrowser> browser = LoadPage(client, server.Url("/errors"));
  EXPECT_TRUE(Log().WaitFor("B:Console 4 Uncaught SyntaxError"));
  // A rejected promise without a handler is reported like an uncaught error, with severity 4.
  EXPECT_TRUE(Log().WaitFor("B:Console 4 Uncaught (in promise) Error: nobody"));
  // Dialogs nobody answers do not hold the page.
  EXPECT_TRUE(Log().WaitFor("B:Console 2 after dialogs false null"));
  // A frame's window.close() closes nothing.
  EXPECT_EQ(Log().Count("B:DoClose"), 0);
  // The top page closes itself. DoClose is asked first and BeforeClose follows. The browser is
  // then gone, so the test ends without closing it.
  RunOn(TID_UI, [&] { browser->GetMainFrame()->LoadURL(server.Url("/closing")); });
  EXPECT_TRUE(Log().WaitFor("B:DoClose " + std::to_string(browser->GetIdentifier())));
  EXPECT_TRUE(Log().WaitFor("B:BeforeClose " + std::to_string(browser->GetIdentifier())));
}

TEST_F(PageTest, WindowOpenAsksTheLifeSpanHandlerBeforeMakingAPopup) {
  LoopbackHttpServer server;
  // The timer calls window.open after the script has run, with a name and a size that have to
  // reach the handler.
  server.Serve("/opener", LoopbackHttpServer::Response{200, "text/html",
                                                       "<script>setTimeout(() => window.open('/popup', 'pop', 'width=300,height=200'), 1)</script>", {}});
  server.Serve("/popup", LoopbackHttpServer::Response{200, "text/html", "<title>Popup</title>", {}});
  CefRefPtr<EngineClient> refusing = new EngineClient();
  // This client turns popups down, the next one lets them through, and both load the same opener.
  refusing->cancel_popups = true;
  CefRefPtr<CefBrowser> refused = LoadPage(refusing, server.Url("/opener"));
  // window.open's target name and features reach the handler.
  const std::string asked = "B:BeforePopup 1 " + server.Url("/popup") + " pop disp=" +
                            std::to_string(CEF_WOD_NEW_POPUP) + " 300x200";
  ASSERT_TRUE(Log().WaitFor(asked));
  CefRefPtr<EngineClient> client = new EngineClient();
  CefRefPtr<CefBrowser> opener = LoadPage(client, server.Url("/opener"));
  // The refused opener has already logged this text once, so the second one is waited for.
  ASSERT_TRUE(Log().WaitFor(asked, 2));
  ASSERT_TRUE(Log().WaitFor("B:Title Popup"));
  // The client's browsers are numbered in the order they are made: 0 is the opener, 1 the popup.
  // The popup's browser may be noted a little after its title, hence the polling.
  ASSERT_TRUE(Eventually([&] { return client->Browser(1) != nullptr; }));
  CefRefPtr<CefBrowser> popup = client->Browser(1);
  EXPECT_TRUE(popup->IsPopup());
  EXPECT_EQ(popup->GetHost()->GetOpenerIdentifier(), opener->GetIdentifier());
  // The refusing client was asked but got no second browser.
  EXPECT_EQ(refusing->Browser(1), nullptr);
  // The popup shares its opener's web process, and the opener reaches it.
  EXPECT_EQ(cef_page_testing::WebProcessId(popup), cef_page_testing::WebProcessId(opener));
  EXPECT_EQ(popup->GetMainFrame()->GetURL().ToString(), server.Url("/popup"));
  // Only the allowed popup reached the server.
  int popups = 0;
  // Adds 1 for each request for the popup's page. The refused window must not have sent one.
  for (auto& r : server.requests()) popups += r.path == "/popup";
  EXPECT_EQ(popups, 1);
  Close(popup);
  Close(opener);
  Close(refused);

  // A window its opener closes at once closes, even before its browser is made; the next stays.
  server.Serve("/closer", LoopbackHttpServer::Response{
                              200, "text/html",
                              "<script>setTimeout(() => { window.open('/gone', 'gone').close();"
                              " setTimeout(() => window.open('/popup', 'next'), 100); }, 1)</script>", {}});
  // The popup opened before also had the title "Popup"; without clearing, the wait below would be
  // met by it.
  Log().Clear();
  CefRefPtr<EngineClient> closing = new EngineClient();
  CefRefPtr<CefBrowser> closer = LoadPage(closing, server.Url("/closer"));
  ASSERT_TRUE(Log().WaitFor("B:Title Popup"));
  // The closing page and the second window. The first window has to be gone, whether or not it
  // ever got a browser.
  EXPECT_TRUE(Eventually([] { return cef_page_testing::OpenBrowserCount() == 2; }));
  // The window that stays was opened last, so it is the last entry, however many came before it.
  Close(closing->Browser(closing->browsers.size() - 1));
  Close(closer);
}

// Rounds of window.open under one name: each round makes a new popup, which the client, the
// opener's script or the popup itself closes; the last popup outlives its opener.
TEST_F(PageTest, PopupsOfOneNameOpenAndCloseInRoundsAndOutliveTheirOpener) {
  LoopbackHttpServer server;
  // round(i) sets the title after window.open has returned, so "asked i" in the log marks the end
  // of the call. `w` keeps the window for the rounds in which the opener closes it.
  server.Serve("/rounds", LoopbackHttpServer::Response{200, "text/html",
                                                       "<title>Rounds</title><script>let w = null;"
                                                       "function round(i) {"
                                                       "  w = window.open('/child?' + i, 'same', 'width=240,height=120');"
                                                       "  document.title = 'asked ' + i; }</script>",
                                                       {}});
  // slice(1) drops the '?', so "/child?3" gets the title "Child 3" and each round can be told
  // apart.
  server.Serve("/child", LoopbackHttpServer::Response{200, "text/html",
                                                      "<script>document.title = 'Child ' + location.search.slice(1);"
                                                      "</script>",
                                                      {}});
  CefRefPtr<EngineClient> client = new EngineClient();
  CefRefPtr<CefBrowser> opener = LoadPage(client, server.Url("/rounds"));
  // Taken once, while the opener is alone; each popup has to run in this same process.
  const int opener_pid = cef_page_testing::WebProcessId(opener);
  // Who ends the popup of a round: the client, the opener's script, the popup's own script, or
  // nobody.
  enum class Closer { kClient, kOpenerScript, kItself, kNobody };
  const Closer closers[] = {Closer::kClient, Closer::kOpenerScript, Closer::kItself,
                            Closer::kOpenerScript, Closer::kClient, Closer::kNobody};
  CefRefPtr<CefBrowser> popup;
  // Counts from 1, because index 0 of the client's browsers is the opener. Closed popups keep
  // their index, so round i finds its popup at i and its closer at i - 1.
  for (int i = 1; i <= static_cast<int>(std::size(closers)); ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    const std::string n = std::to_string(i);
    RunOn(TID_UI, [&] { opener->GetMainFrame()->ExecuteJavaScript("round(" + n + ")", "", 0); });
    ASSERT_TRUE(Log().WaitFor("B:Title asked " + n));
    // The handler was asked while window.open ran, so before the opener's next event.
    std::vector<std::string> events = Log().Events();
    // The events before "asked n" must hold n questions about popups, counted from the first round
    // on. A question asked later, after window.open had returned, would leave one too few.
    auto asked = std::find(events.begin(), events.end(), "B:Title asked " + n);
    auto popups = std::count_if(events.begin(), asked, [](const std::string& e) { return e.rfind("B:BeforePopup", 0) == 0; });
    EXPECT_EQ(popups, i);
    ASSERT_TRUE(Log().WaitFor("B:Title Child " + n));
    ASSERT_TRUE(Eventually([&] { return client->Browser(i) != nullptr; }));
    popup = client->Browser(i);
    EXPECT_TRUE(popup->IsPopup());
    EXPECT_EQ(popup->GetHost()->GetOpenerIdentifier(), opener->GetIdentifier());
    EXPECT_EQ(cef_page_testing::WebProcessId(popup), opener_pid);
    // The identifier is taken before the popup closes.
    const std::string closed = "B:BeforeClose " + std::to_string(popup->GetIdentifier());
    // CloseBrowser(false) is the ordinary close, which is not forced. Both scripts use the page's
    // own window.close, once from outside and once from inside the popup.
    switch (closers[i - 1]) {
      case Closer::kClient: RunOn(TID_UI, [&] { popup->GetHost()->CloseBrowser(false); }); break;
      case Closer::kOpenerScript: RunOn(TID_UI, [&] { opener->GetMainFrame()->ExecuteJavaScript("w.close()", "", 0); }); break;
      case Closer::kItself: RunOn(TID_UI, [&] { popup->GetMainFrame()->ExecuteJavaScript("window.close()", "", 0); }); break;
      // Inside a switch, continue goes on with the loop. It skips the wait for a close that will
      // not come and leaves the popup open for the checks after the loop.
      case Closer::kNobody: continue;
    }
    ASSERT_TRUE(Log().WaitFor(closed));
    // The popup has to be gone before the next round, since window.open reuses a window that still
    // has the name.
    EXPECT_TRUE(Eventually([] { return cef_page_testing::OpenBrowserCount() == 1; }));
  }
  // One question for each round, six in all.
  EXPECT_EQ(Log().Count("B:BeforePopup"), static_cast<int>(std::size(closers)));
  for (const std::string& e : Log().Matching("B:BeforePopup"))
    EXPECT_NE(e.find(" same disp=" + std::to_string(CEF_WOD_NEW_POPUP) + " 240x120"), std::string::npos) << e;
  // The opener closes before its last popup, which still answers and closes after it.
  Close(opener);
  // `popup` still refers to the last round's window. Its script has to run although the page that
  // opened it is closed, and both used one web process.
  RunOn(TID_UI, [&] { popup->GetMainFrame()->ExecuteJavaScript("document.title = 'after the opener'", "", 0); });
  EXPECT_TRUE(Log().WaitFor("B:Title after the opener"));
  Close(popup);
  EXPECT_TRUE(Eventually([] { return cef_page_testing::OpenBrowserCount() == 0; }));
}

TEST_F(PageTest, CaptureRequestsAskThePermissionHandler) {
  LoopbackHttpServer server;
  // Asks for video and logs the outcome either way: the number of tracks, or the name of the
  // error.
  const char* page =
      "<script>navigator.mediaDevices.getUserMedia({video: true}).then("
      "s => console.log('granted ' + s.getVideoTracks().length), e => console.log('refused ' + e.name));</script>";
  // Both addresses serve the same page from one origin; just the word "allow" in the address makes
  // the client grant the request.
  server.Serve("/allow", LoopbackHttpServer::Response{200, "text/html", page, {}});
  server.Serve("/deny", LoopbackHttpServer::Response{200, "text/html", page, {}});
  CefRefPtr<PermissionClient> client = new PermissionClient();
  CefRefPtr<CefBrowser> allowed = LoadPage(client.get(), server.Url("/allow"));
  EXPECT_TRUE(Log().WaitFor("B:Console 2 granted 1"));
  CefRefPtr<CefBrowser> denied = LoadPage(client.get(), server.Url("/deny"));
  EXPECT_TRUE(Log().WaitFor("B:Console 2 refused NotAllowedError"));
  std::string origin = server.Url("");
  // Two equal entries, one for each page: video capture alone was requested, by the same origin,
  // and the handler was asked on the UI thread.
  EXPECT_EQ(Log().Matching("B:MediaAccess"),
            std::vector<std::string>(2, "B:MediaAccess " + origin + " " +
                                            std::to_string(CEF_MEDIA_PERMISSION_DEVICE_VIDEO_CAPTURE) + " on-ui"));
  Close(allowed);
  Close(denied);
}

TEST_F(PageTest, ResponsesThatCannotBeShownAreDownloadedWhereTheHandlerSays) {
  orvik::testing::TempDir dir;
  LoopbackHttpServer server;
  const std::string bytes(3000, 'z');
  // Both addresses answer alike, so a difference in the outcome can come just from CanDownload.
  for (const char* path : {"/report.bin", "/refuse.bin"})
    server.Serve(
        path,
        LoopbackHttpServer::Response{
            200, "application/octet-stream", bytes, {{"Content-Disposition", "attachment; filename=\"report.bin\""}}});
  CefRefPtr<DownloadClient> client = new DownloadClient();
  client->folder = dir.path();
  CefRefPtr<CefBrowser> browser = LoadHtml(server, "/page", "<title>Page</title>", client.get());
  // The refused download is started first, without a wait. The list checked below, taken after the
  // second download is complete, shows that it never reached OnBeforeDownload.
  RunOn(TID_UI, [&] { browser->GetMainFrame()->LoadURL(server.Url("/refuse.bin")); });
  RunOn(TID_UI, [&] { browser->GetMainFrame()->LoadURL(server.Url("/report.bin")); });
  std::string target = (dir.path() / "report.bin").string();
  // The file is read just after this entry, when the download has reported all 3000 bytes.
  ASSERT_TRUE(Log().WaitFor("B:Downloaded " + target + " 3000"));
  EXPECT_EQ(Log().Matching("B:BeforeDownload"),
            std::vector<std::string>{"B:BeforeDownload report.bin application/octet-stream on-ui"});
  std::ifstream in(target, std::ios::binary);
  // Compares the content, as the byte count alone would not show wrong data.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), bytes);
  // The page stays.
  EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), server.Url("/page"));
  Close(browser);
}

TEST_F(PageTest, AnErrorResponseAFramesResponseOrAPathTheEngineCannotTakeIsNoDownload) {
  orvik::testing::TempDir dir;
  LoopbackHttpServer server;
  // The type alone would make this a download; the status 404 must prevent it.
  server.Serve("/missing.bin", LoopbackHttpServer::Response{404, "application/octet-stream", "gone", {}});
  server.Serve("/report.bin", LoopbackHttpServer::Response{200, "application/octet-stream", "zzz", {}});
  // A frame inside the page does not download.
  server.Serve("/page", LoopbackHttpServer::Response{200, "text/html", "<iframe src='/report.bin'></iframe>", {}});
  CefRefPtr<DownloadClient> client = new DownloadClient();
  client->folder = "relative";  // the handler gives a path that is not absolute
  CefRefPtr<CefBrowser> browser = LoadPage(client.get(), server.Url("/page"));
  // A page's load waits for the frames in it, so by now the frame's response has been dealt with.
  ASSERT_TRUE(Log().WaitFor("B:LoadEnd " + server.Url("/page") + " 200 main"));
  EXPECT_TRUE(Log().Matching("B:BeforeDownload").empty());
  RunOn(TID_UI, [&] { browser->GetMainFrame()->LoadURL(server.Url("/missing.bin")); });
  // The error response ends the navigation with -3, ERR_ABORTED, and asks for no download.
  ASSERT_TRUE(Log().WaitFor("B:LoadError -3 " + server.Url("/missing.bin")));
  RunOn(TID_UI, [&] { browser->GetMainFrame()->LoadURL(server.Url("/report.bin")); });
  // The handler is asked and answers with "relative/report.bin". A path that is not absolute is
  // not taken, and the download is reported as cancelled.
  ASSERT_TRUE(Log().WaitFor("B:DownloadCancelled " + server.Url("/report.bin")));
  // Of the three responses of this type just the last one got as far as the handler.
  EXPECT_EQ(Log().Matching("B:BeforeDownload"),
            std::vector<std::string>{"B:BeforeDownload report.bin application/octet-stream on-ui"});
  // A cancelled download must not have made the folder in the current directory.
  EXPECT_FALSE(std::filesystem::exists("relative"));
  EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), server.Url("/page"));
  Close(browser);
}

TEST_F(PageTest, ClosingABrowserEndsItsWebProcessAndAKilledOneIsReported) {
  CefRefPtr<EngineClient> client = new EngineClient();
  CefRefPtr<CefBrowser> b1 = LoadPage(client, "about:blank");
  CefRefPtr<CefBrowser> b2 = LoadPage(client, "about:blank");
  // Both ids are read while the browsers are open. They differ, so ending one process cannot be
  // taken for the end of the other.
  int p1 = cef_page_testing::WebProcessId(b1);
  int p2 = cef_page_testing::WebProcessId(b2);
  ASSERT_GT(p1, 0);
  ASSERT_GT(p2, 0);
  EXPECT_NE(p1, p2);
  Close(b1);
  // The process ends after the close has been reported, so its end is polled.
  EXPECT_TRUE(Eventually([&] { return ProcessGone(p1); }));
  // SIGKILL cannot be caught, so the web process has no chance to leave in an orderly way and must
  // be reported as crashed.
  kill(p2, SIGKILL);
  EXPECT_TRUE(Log().WaitFor("B:Terminated " + std::to_string(b2->GetIdentifier()) + " " +
                            std::to_string(TS_PROCESS_CRASHED) + " 0 crashed"));
  // The browser outlives its web process and still has to be closed. After that none may be open.
  Close(b2);
  EXPECT_EQ(cef_page_testing::OpenBrowserCount(), 0u);
}

}  // namespace

namespace {

// Tells load events and errors of the main frame and the frames inside it apart.
class FrameClient : public EngineClient {
 public:
  // Adds an entry that tells the main frame from the others and then calls the base class, so the
  // ordinary "LoadError" entries still appear.
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode code, const CefString& text,
                   const CefString& url) override {
    Log().Add("B:FrameError " + std::to_string(code) + " " + url.ToString() + (frame->IsMain() ? " main" : " child"));
    EngineClient::OnLoadError(browser, frame, code, text, url);
  }
  // The context-created messages by frame identifier.
  std::map<std::string, CefRefPtr<CefListValue>> Contexts() {
    std::lock_guard<std::mutex> lock(mutex);
    // A later message replaces an earlier one with the same frame identifier, so a frame that has
    // loaded a second document is found with its newest context.
    std::map<std::string, CefRefPtr<CefListValue>> out;
    for (auto& m : messages)
      if (m->GetName() == "context-created") out[m->GetArgumentList()->GetString(3).ToString()] = m->GetArgumentList();
    return out;
  }
  IMPLEMENT_REFCOUNTING(FrameClient);
};

TEST_F(PageTest, FramesInsideThePageAreFramesWithContextsLoadsAndErrorsOfTheirOwn) {
  LoopbackHttpServer server, other;
  // Ends with a '/', as "/" was asked for, so names are appended without one: "grand", not
  // "/grand".
  const std::string other_host = other.Url("/").replace(0, 16, "http://localhost");
  // Reloads itself once with a query, so this frame goes through two documents and two contexts.
  other.Serve("/grand", LoopbackHttpServer::Response{
                            200, "text/html",
                            "<script>if (!location.search) setTimeout(() => location = '/grand?again', 50)</script>", {}});
  server.Serve("/child", LoopbackHttpServer::Response{
                             200, "text/html", "<iframe name=grand src='" + other_host + "grand'></iframe>", {}});
  // Refused by the handler chain: the frame's document fails, the page does not.
  const std::string unreachable = server.Url("/blocked-frame");
  // Three levels and a failure: the page holds "child", which holds "grand" from another origin,
  // and beside them a frame without a name whose request Chain cancels.
  server.Serve("/top", LoopbackHttpServer::Response{
                           200, "text/html",
                           "<iframe name=child src='/child'></iframe><iframe src='" + unreachable + "'></iframe>", {}});
  CefRefPtr<FrameClient> client = new FrameClient();
  client->resource_request_handler = new Chain();
  CefRefPtr<CefBrowser> browser = LoadPage(client, server.Url("/top"));
  // Waiting for the second document of the innermost frame means that its first one has already
  // been replaced.
  ASSERT_TRUE(Log().WaitFor("B:LoadStart " + other_host + "grand?again child"));
  ASSERT_TRUE(Log().WaitFor("B:LoadEnd " + other_host + "grand?again 200 child"));
  ASSERT_TRUE(Log().WaitFor("B:FrameError "));
  // One error for the whole page, from the cancelled frame and marked as a child's.
  EXPECT_EQ(Log().Matching("B:FrameError"),
            std::vector<std::string>{"B:FrameError " + std::to_string(ERR_ABORTED) + " " + unreachable +
                                     " child"});
  EXPECT_EQ(Log().Count("B:LoadEnd " + server.Url("/child") + " 200 child"), 1);
  EXPECT_EQ(Log().Count("B:LoadStart " + server.Url("/top") + " main"), 1);
  // The page's loading state is the main frame's alone.
  EXPECT_EQ(Log().Count("B:LoadingState"), 2);

  CefRefPtr<CefFrame> main, child, grand;
  // The three frames are fetched in one go on the UI thread, once loading has settled.
  RunOn(TID_UI, [&] {
    main = browser->GetMainFrame();
    child = browser->GetFrameByName("child");
    grand = browser->GetFrameByName("grand");
  });
  ASSERT_TRUE(child && grand);
  EXPECT_FALSE(child->IsMain());
  EXPECT_EQ(child->GetParent()->GetIdentifier(), main->GetIdentifier());
  EXPECT_EQ(grand->GetParent()->GetIdentifier(), child->GetIdentifier());
  EXPECT_EQ(child->GetURL().ToString(), server.Url("/child"));
  EXPECT_EQ(grand->GetURL().ToString(), other_host + "grand?again");
  std::vector<CefString> names;
  browser->GetFrameNames(names);
  // The set folds equal names, so frames without one show as a single empty text. The number of
  // frames is therefore compared with the list and not with the set.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"", "child", "grand"}));
  EXPECT_EQ(browser->GetFrameCount(), names.size());
  EXPECT_EQ(browser->GetFrameByIdentifier(grand->GetIdentifier())->GetName().ToString(), "grand");

  // Each frame's own context, with the same frame on the renderer side; a frame's new document
  // releases the context of the one before.
  ASSERT_TRUE(Log().WaitFor("B:Message context-created", 4));
  // The four messages waited for are those of the page, "child" and the two documents of "grand".
  // As the map keeps the newest for each frame, the address found for "grand" has to be the one
  // with the query.
  std::map<std::string, CefRefPtr<CefListValue>> contexts = client->Contexts();
  ASSERT_TRUE(contexts.count(grand->GetIdentifier().ToString()));
  CefRefPtr<CefListValue> g = contexts[grand->GetIdentifier().ToString()];
  EXPECT_EQ(g->GetString(0).ToString(), other_host + "grand?again");
  EXPECT_EQ(g->GetString(4).ToString(), "grand");
  // Argument 5 is the parent's identifier as the renderer side sees it. It has to agree with the
  // browser side for both inner frames, and it is empty for the main frame.
  EXPECT_EQ(g->GetString(5).ToString(), child->GetIdentifier().ToString());
  EXPECT_TRUE(g->GetBool(6));
  EXPECT_EQ(contexts[child->GetIdentifier().ToString()]->GetString(5).ToString(), main->GetIdentifier().ToString());
  EXPECT_EQ(contexts[main->GetIdentifier().ToString()]->GetString(5).ToString(), "");
  EXPECT_TRUE(Log().WaitFor("B:Message context-released"));

  // Scripts and messages reach the frame they are for.
  RunOn(TID_UI, [&] {
    // The script reads window.name in its own frame, so the text "in child" shows that it did not
    // run in the page around it.
    child->ExecuteJavaScript("console.log('in ' + window.name)", "", 1);
    CefRefPtr<CefProcessMessage> ping = CefProcessMessage::Create("ping");
    ping->GetArgumentList()->SetString(0, "to-grand");
    grand->SendProcessMessage(PID_RENDERER, ping);
  });
  EXPECT_TRUE(Log().WaitFor("B:Console 2 in child"));
  ASSERT_TRUE(Log().WaitFor("B:Message pong"));
  {
    std::lock_guard<std::mutex> lock(client->mutex);
    // The answer is the newest message, and its argument 1 names the frame that received the ping.
    EXPECT_EQ(client->messages.back()->GetArgumentList()->GetString(1), grand->GetIdentifier());
  }

  // A new main document takes the frames of the old one with it.
  server.Serve("/plain", LoopbackHttpServer::Response{200, "text/html", "<p>plain</p>", {}});
  RunOn(TID_UI, [&] { main->LoadURL(server.Url("/plain")); });
  ASSERT_TRUE(Log().WaitFor("B:LoadEnd " + server.Url("/plain") + " 200 main"));
  // Just the new main frame is left. The references to the old frames can still be called, but
  // they say that they are no longer valid.
  RunOn(TID_UI, [&] { EXPECT_EQ(browser->GetFrameCount(), 1u); });
  EXPECT_FALSE(child->IsValid());
  EXPECT_FALSE(grand->IsValid());
  Close(browser);
}

// Logs each navigation's frame; refuses addresses with "refused".
class BrowseClient : public FrameClient {
 public:
  bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool user_gesture, bool is_redirect) override {
    std::string url = request->GetURL().ToString();
    CefRefPtr<CefFrame> parent = frame->GetParent();
    // A frame without a parent logs an empty "parent=", which marks the main frame. The gesture
    // and redirect marks are appended when they apply.
    Log().Add("B:Browse " + url + (frame->IsMain() ? " main " : " sub ") + frame->GetIdentifier().ToString() +
              " parent=" + (parent ? parent->GetIdentifier().ToString() : "") + (user_gesture ? " gesture" : "") +
              (is_redirect ? " redirect" : ""));
    // Refuses by the address alone, for the main frame and the inner ones alike.
    return url.find("refused") != std::string::npos;
  }
  IMPLEMENT_REFCOUNTING(BrowseClient);
};

TEST_F(PageTest, NavigationsInsideAFrameAskOnBeforeBrowseForThatFrame) {
  LoopbackHttpServer server;
  // Each document of the frame takes the next step itself once loaded: a script, a link, a form,
  // a redirect, and last a refused address, after which the frame says where it is.
  auto step = [](const std::string& code) {
    return "<body style='margin:0'><a id=u href='/clicked' style='position:absolute;left:0;top:0;width:100px;"
           "height:40px'>click</a><a id=l href='/link'>link</a><form action='/form'><input name=q value=1></form>"
           "<script>onload = () => setTimeout(() => { " + code + " }, 0)</script></body>";
  };
  // Without a margin and border the first frame starts at the window's corner, so a point in the
  // window is the same point in the frame. The second frame lies below it.
  server.Serve("/top", LoopbackHttpServer::Response{
                           200, "text/html",
                           "<body style='margin:0'><iframe name=f src='/one' style='border:0;position:absolute;"
                           "left:0;top:0;width:300px;height:150px'></iframe><iframe name=g src='/hop' "
                           "style='position:absolute;top:200px'></iframe></body>",
                           {}});
  // A second frame whose first document is redirected.
  server.Serve("/hop", LoopbackHttpServer::Response{302, "text/html", "", {{"Location", "/landed"}}});
  server.Serve("/landed", LoopbackHttpServer::Response{200, "text/html", "<p>landed</p>", {}});
  server.Serve("/clicked", LoopbackHttpServer::Response{200, "text/html", "<p>clicked</p>", {}});
  // The chain is /one, /script, /link, /form?q=1, /moved, /moved-here and then /refused. Each
  // document starts the next step in its own way.
  server.Serve("/one", LoopbackHttpServer::Response{200, "text/html", step("location.href = '/script'"), {}});
  server.Serve("/script", LoopbackHttpServer::Response{200, "text/html", step("document.getElementById('l').click()"), {}});
  server.Serve("/link", LoopbackHttpServer::Response{200, "text/html", step("document.forms[0].submit()"), {}});
  server.Serve("/form", LoopbackHttpServer::Response{200, "text/html", step("location.href = '/moved'"), {}});
  server.Serve("/moved", LoopbackHttpServer::Response{302, "text/html", "", {{"Location", "/moved-here"}}});
  // The timer belongs to the document. It can log "still" 300 ms later just because the refused
  // navigation left the document in place.
  server.Serve("/moved-here", LoopbackHttpServer::Response{
                                  200, "text/html",
                                  step("location.href = '/refused'; setTimeout(() => console.log('still ' + "
                                       "location.pathname), 300)"),
                                  {}});
  CefRefPtr<BrowseClient> client = new BrowseClient();
  CefRefPtr<CefBrowser> browser = LoadPage(client, server.Url("/top"));
  ASSERT_TRUE(Log().WaitFor("B:FrameError " + std::to_string(ERR_ABORTED) + " " + server.Url("/refused") + " child"));
  // Refused: the frame keeps its document; the request was never made.
  ASSERT_TRUE(Log().WaitFor("B:Console 2 still /moved-here"));
  for (auto& r : server.requests()) EXPECT_NE(r.path, "/refused");
  // The second frame loads on its own and may finish later than the first, so it is waited for
  // separately.
  ASSERT_TRUE(Log().WaitFor("B:LoadEnd " + server.Url("/landed") + " 200 child"));
  CefRefPtr<CefFrame> main, frame, second;
  RunOn(TID_UI, [&] {
    main = browser->GetMainFrame();
    frame = browser->GetFrameByName("f");
    second = browser->GetFrameByName("g");
  });
  ASSERT_TRUE(frame && second);
  const std::string main_id = main->GetIdentifier().ToString(), frame_id = frame->GetIdentifier().ToString();
  std::vector<std::string> browsed, second_browsed;
  // Sorts the entries by frame. The two frames load at the same time, so their entries can mix,
  // but the order within each frame is fixed. The loop works on copies because it shortens them.
  for (std::string seen : Log().Matching("B:Browse")) {
    // " gesture" is eight characters long. The mark is removed here, as this part checks just
    // which frame is asked; the click further down checks the mark itself.
    if (size_t at = seen.find(" gesture"); at != std::string::npos) seen.erase(at, 8);
    bool of_second = seen.find("/hop") != std::string::npos || seen.find("/landed") != std::string::npos;
    (of_second ? second_browsed : browsed).push_back(seen);
  }
  const std::string second_id = second->GetIdentifier().ToString();
  // The redirect asks again, for the same frame and with the mark.
  EXPECT_EQ(second_browsed,
            (std::vector<std::string>{"B:Browse " + server.Url("/hop") + " sub " + second_id + " parent=" + main_id,
                                      "B:Browse " + server.Url("/landed") + " sub " + second_id + " parent=" +
                                          main_id + " redirect"}));
  // The page's own load is the main frame's; the frame's first document a new frame's inside it;
  // then each step of the frame's asks for the frame itself.
  ASSERT_EQ(browsed.size(), 8u);
  EXPECT_EQ(browsed[0], "B:Browse " + server.Url("/top") + " main " + main_id + " parent=");
  // The common end of the entries for the first frame: an inner frame, with its identifier and
  // that of its parent.
  const std::string mine = " sub " + frame_id + " parent=" + main_id;
  EXPECT_EQ(browsed[1], "B:Browse " + server.Url("/one") + mine);
  // Six steps after the page and the first document. Submitting the form adds its field as "?q=1".
  // The last entry shows that the refused address was asked about before it was turned down.
  EXPECT_EQ(std::vector<std::string>(browsed.begin() + 2, browsed.end()),
            (std::vector<std::string>{
                "B:Browse " + server.Url("/script") + mine, "B:Browse " + server.Url("/link") + mine,
                "B:Browse " + server.Url("/form?q=1") + mine, "B:Browse " + server.Url("/moved") + mine,
                "B:Browse " + server.Url("/moved-here") + mine + " redirect",
                "B:Browse " + server.Url("/refused") + mine}));
  // The page went on: one load of the main frame's, never stopped.
  EXPECT_EQ(main->GetURL().ToString(), server.Url("/top"));
  // One true and one false, from the page's first load; none of the steps inside the frame changed
  // the page's state.
  EXPECT_EQ(Log().Count("B:LoadingState"), 2);
  EXPECT_EQ(Log().Count("B:FrameError"), 1);
  EXPECT_NE(frame_id, second_id);

  // The user's click on a link inside the frame: a user gesture.
  Log().Clear();
  HWND window = browser->GetHost()->GetWindowHandle();
  ASSERT_NE(window, nullptr);
  // y and x are both 20, packed as 20 * 65536 + 20 = 1310740. The link to "/clicked" covers the
  // top left 100 x 40 pixels of the frame.
  const LPARAM at = static_cast<LPARAM>((20 << 16) | 20);
  PostMessageW(window, WM_MOUSEMOVE, 0, at);
  PostMessageW(window, WM_LBUTTONDOWN, 0, at);
  PostMessageW(window, WM_LBUTTONUP, 0, at);
  ASSERT_TRUE(Log().WaitFor("B:LoadEnd " + server.Url("/clicked") + " 200 child"));
  // A real click, so this entry keeps its mark, and it names the same frame as the steps before.
  EXPECT_EQ(Log().Matching("B:Browse"), std::vector<std::string>{"B:Browse " + server.Url("/clicked") + mine + " gesture"});

  // The main frame's own navigations still ask for the main frame.
  Log().Clear();
  // The address contains "refused", so OnBeforeBrowse turns it down, this time for the main frame.
  RunOn(TID_UI, [&] { main->LoadURL(server.Url("/refused-page")); });
  ASSERT_TRUE(Log().WaitFor("B:FrameError " + std::to_string(ERR_ABORTED) + " " + server.Url("/refused-page") + " main"));
  EXPECT_EQ(Log().Matching("B:Browse"),
            std::vector<std::string>{"B:Browse " + server.Url("/refused-page") + " main " + main_id + " parent="});
  // A refused navigation never started loading.
  EXPECT_EQ(Log().Count("B:LoadingState"), 0);

  // A new page's frames are new frames, though the frames of the page before were left with it.
  server.Serve("/second", LoopbackHttpServer::Response{200, "text/html", "<iframe name=h src='/landed'></iframe>", {}});
  // Cleared so that the list below holds just the navigations of the new page.
  Log().Clear();
  RunOn(TID_UI, [&] { main->LoadURL(server.Url("/second")); });
  // The page's end of load comes after that of its frame, so both entries are there.
  ASSERT_TRUE(Log().WaitFor("B:LoadEnd " + server.Url("/second") + " 200 main"));
  CefRefPtr<CefFrame> third;
  RunOn(TID_UI, [&] { third = browser->GetFrameByName("h"); });
  ASSERT_TRUE(third);
  // The main frame keeps its identifier across pages, while the inner frame is logged with that of
  // the newly found frame.
  EXPECT_EQ(Log().Matching("B:Browse"),
            (std::vector<std::string>{"B:Browse " + server.Url("/second") + " main " + main_id + " parent=",
                                      "B:Browse " + server.Url("/landed") + " sub " +
                                          third->GetIdentifier().ToString() + " parent=" + main_id}));
  Close(browser);
}

}  // namespace

namespace {

TEST_F(PageTest, FailedLoadsOnTheEngineReportTheNetworkError) {
  // Each case pairs an address with the network error expected for it.
  for (const FailingUrl& c : FailingUrls()) {
    SCOPED_TRACE(c.url);
    // Entries of the case before would otherwise be in the exact list.
    Log().Clear();
    CefRefPtr<FrameClient> client = new FrameClient();
    CefRefPtr<CefBrowser> browser = LoadPage(client, c.url);
    // One error, for the main frame, with the address that was asked for.
    EXPECT_EQ(Log().Matching("B:FrameError"),
              std::vector<std::string>{"B:FrameError " + std::to_string(c.error) + " " + c.url + " main"});
    // Closed within the loop, so no browser of one case is open during the next.
    Close(browser);
  }
}

}  // namespace
