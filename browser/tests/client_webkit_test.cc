// The client handler raised by real pages on the web engine: popups opened by script and by a
// click, failed loads, downloads, capture requests, certificate errors, favicons and a killed
// web process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "browser/app_constants.h"
#include "browser/client_media_request_handler_factory.h"
#include "browser/client_handler_ssl.h"
#include "browser/tests/client_test_support.h"
#include "include/cef_parser.h"
#include "loopback_https_server.h"
#include "testing/cef_page_test_control.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"
#include "testing/loopback_http_server.h"
#include "testing/temp_dir.h"
#include "win/testing/shell_testing.h"
#include <windows.h>

using namespace client_test;
using client::StandardClientHandler;
using orvik::testing::LogCapture;
using orvik::testing::LoopbackHttpServer;

namespace {

// Web processes start and lay out under a shared X server: waits are generous.
constexpr auto kBound = std::chrono::seconds(30);

bool Until(const std::function<bool()>& condition) { return orvik::testing::Eventually(condition, kBound); }
// Waits for a window event; the events so far are shown when it never came.
::testing::AssertionResult UntilEvent(RecordingSink& sink, const std::string& event) {
  if (Until([&] { return sink.Has(event); })) return ::testing::AssertionSuccess();
  std::string seen;
  for (const auto& e : sink.Events()) seen += "\n  " + e;
  return ::testing::AssertionFailure() << "no \"" << event << "\" among:" << seen;
}

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A loopback port that refuses connections: bound, never listening, for the test's life.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { close(fd_); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

LPARAM At(int x, int y) { return static_cast<LPARAM>((y << 16) | x); }

void Click(CefRefPtr<CefBrowser> browser, int x, int y) {
  HWND window = browser->GetHost()->GetWindowHandle();
  ASSERT_NE(window, nullptr);
  PostMessageW(window, WM_MOUSEMOVE, 0, At(x, y));
  PostMessageW(window, WM_LBUTTONDOWN, 0, At(x, y));
  PostMessageW(window, WM_LBUTTONUP, 0, At(x, y));
}

class EngineTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
  }
  void TearDown() override {
    winstub::ResetShell();
    ClientTest::TearDown();
  }
  // A browser of a standard handler with a recording window on a page of the loopback server,
  // once the page has its title.
  CefRefPtr<CefBrowser> Open(const std::string& title, const std::string& body, const std::string& start_url = "x") {
    server_.Serve("/page.html", LoopbackHttpServer::Response{200, "text/html", "<title>" + title + "</title>" + body, {}});
    handler_ = new StandardClientHandler(&sink_, true, start_url);
    CefRefPtr<CefBrowser> browser = CreateBrowser(handler_, server_.Url("/page.html"), sink_);
    EXPECT_TRUE(UntilEvent(sink_, "title " + title));
    return browser;
  }
  int Requests(const std::string& path) {
    int n = 0;
    for (const auto& r : server_.requests()) n += r.path == path;
    return n;
  }
  // Records the preview pictures pages ask for, each answered with an empty picture.
  class PreviewRecorder {
   public:
    PreviewRecorder() {
      client::SetPreviewCapture([this](std::string type, int number, std::vector<uint8_t>& picture) {
        std::lock_guard<std::mutex> lock(mutex_);
        captures_.push_back(type + "/" + std::to_string(number));
        picture.assign(54, 0);
        return true;
      });
    }
    ~PreviewRecorder() { client::SetPreviewCapture(nullptr); }
    std::vector<std::string> Taken() {
      std::lock_guard<std::mutex> lock(mutex_);
      return captures_;
    }

   private:
    std::mutex mutex_;
    std::vector<std::string> captures_;
  };
  struct FrameCase {
    std::string frame;
    std::vector<std::string> captured;
    std::string attributes = "";  // of the iframe element
  };
  // Each frame address inside a page of the application's origin: the pictures taken by the end
  // of the page's load, which ends once its frames' have.
  void ExpectPicturesOfFrames(const std::vector<FrameCase>& cases, PreviewRecorder& recorder) {
    for (const auto& c : cases) {
      server_.Serve("/framed.html",
                    LoopbackHttpServer::Response{200, "text/html", "<iframe " + c.attributes + " src='" + c.frame + "'></iframe>", {}});
      RecordingSink sink;
      CefRefPtr<CefBrowser> browser =
          CreateBrowser(new StandardClientHandler(&sink, true, "x"), server_.Url("/framed.html"), sink);
      EXPECT_TRUE(UntilEvent(sink, "loading 0")) << c.frame;
      EXPECT_EQ(recorder.Taken(), c.captured) << c.frame;
      CloseBrowser(browser, sink);
    }
  }
  LoopbackHttpServer server_;
  RecordingSink sink_;
  CefRefPtr<StandardClientHandler> handler_;
};

TEST_F(EngineTest, PopupsFromScriptsAndClicksGoToTheShellOrAWindowOfTheirKind) {
  winstub::SetShellRecording(true, 42);
  CefRefPtr<CefBrowser> opener =
      Open("opener",
           "<body style='margin:0'><a id=out href='https://example.com/doc' target=_blank "
           "style='position:absolute;left:0;top:0;width:200px;height:60px;display:block'>out</a>"
           "<a href='file:///etc/passwd' target=_blank "
           "style='position:absolute;left:0;top:100px;width:200px;height:60px;display:block'>file</a></body>");
  // A click on a link for a new window of an outside page: the shell opens it, no browser is made.
  Click(opener, 20, 20);
  std::vector<winstub::ShellExecuteCall> calls;
  ASSERT_TRUE(Until([&] {
    calls = winstub::TakeShellExecuteCalls();
    return !calls.empty();
  }));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].file, L"https://example.com/doc");
  EXPECT_EQ(calls[0].show_command, SW_SHOW);
  // A file link goes nowhere; a script popup for the application's mini remote gets its window.
  Click(opener, 20, 120);
  RunOn(TID_UI, [&] {
    opener->GetMainFrame()->ExecuteJavaScript(
        "window.open('http://orvik-client/mini-remote/index.html?theme=dark', 'remote', 'width=300,height=200')", "",
        0);
  });
  CefRefPtr<client::RootWindow> window;
  CefRefPtr<CefBrowser> popup;
  ASSERT_TRUE(Until([&] {
    bool found = false;
    RunOn(TID_UI, [&] {
      window = context_->manager->FindWindowByKind(orvik::WindowKindMiniRemote);
      popup = window ? window->GetBrowser() : nullptr;
      found = popup != nullptr;
    });
    return found;
  }));
  EXPECT_TRUE(popup->IsPopup());
  EXPECT_EQ(popup->GetHost()->GetOpenerIdentifier(), opener->GetIdentifier());
  EXPECT_TRUE(StandardClientHandler::FromBrowser(popup->GetHost()->GetClient()));
  EXPECT_TRUE(Until([&] { return popup->GetMainFrame()->GetURL().ToString().find("mini-remote") != std::string::npos; }));
  EXPECT_TRUE(winstub::TakeShellExecuteCalls().empty());
  EXPECT_EQ(cef_page_testing::OpenBrowserCount(), 2u);
  EXPECT_EQ(context_->manager->WindowCount(), 1u);
  RunOn(TID_UI, [&] { window->CloseWindow(true); });
  EXPECT_TRUE(Until([&] { return cef_page_testing::OpenBrowserCount() == 1; }));
  CloseBrowser(opener, sink_);
}

// Keeps the addresses its browsers navigate to.
class NavigationHandler : public StandardClientHandler {
 public:
  using StandardClientHandler::StandardClientHandler;
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool user_gesture, bool is_redirect) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      urls_.push_back(request->GetURL().ToString());
    }
    return StandardClientHandler::OnBeforeBrowse(browser, frame, request, user_gesture, is_redirect);
  }
  bool Navigated(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(urls_.begin(), urls_.end(), url) != urls_.end();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

// The engine shows its own error page over a navigation started from the load error, so only
// the handler's answer (the offline page asked for) is checked here.
TEST_F(EngineTest, ARefusedConnectionOrARedirectToItAsksForTheOfflinePageWithTheWayBack) {
  RefusingPort port;
  server_.Serve("/old", LoopbackHttpServer::Response{302, "text/html", "", {{"Location", port.Url("/gone")}}});
  struct Case {
    std::string main_url;
    std::string address;
  } cases[] = {{port.Url("/my app"), port.Url("/")}, {server_.Url("/old"), server_.Url("/old")}};
  for (const auto& c : cases) {
    context_->main_url = c.main_url;
    RecordingSink sink;
    CefRefPtr<NavigationHandler> handler = new NavigationHandler(&sink, true, c.main_url);
    CefRefPtr<CefBrowser> browser = CreateBrowser(handler, c.address, sink);
    const std::string offline =
        std::string(orvik::kOfflinePageUrlPrefix) + CefURIEncode(c.main_url, true).ToString() + "&theme=dark";
    EXPECT_TRUE(Until([&] { return handler->Navigated(offline); })) << c.address;
    CloseBrowser(browser, sink);
  }
}

TEST_F(EngineTest, ADownloadLinkLandsInTheDownloadFolderAndThePageStays) {
  orvik::testing::TempDir root;
  const std::filesystem::path folder = root.path() / "downloads";
  std::filesystem::create_directory(folder);
  context_->download_folder = folder.string();
  context_->download_separator = "/";
  const std::string bytes(5000, 'd');
  server_.Serve("/files/report.bin",
                LoopbackHttpServer::Response{200, "application/octet-stream", bytes,
                                             {{"Content-Disposition", "attachment; filename=\"report.bin\""}}});
  CefRefPtr<CefBrowser> browser = Open("page", "<a id=l href='/files/report.bin'>get</a><script>l.click()</script>");
  EXPECT_TRUE(Until([&] {
    std::error_code ec;
    return std::filesystem::exists(folder / "report.bin", ec) &&
           std::filesystem::file_size(folder / "report.bin", ec) == bytes.size();
  }));
  EXPECT_EQ(FileText(folder / "report.bin"), bytes);
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path()))
    files += entry.path().filename() == "report.bin";
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), server_.Url("/page.html"));
  CloseBrowser(browser, sink_);
}

TEST_F(EngineTest, OnlyTheApplicationsOriginGetsTheCamera) {
  const std::string ask =
      "<script>navigator.mediaDevices.getUserMedia({video: true}).then("
      "s => document.title = 'granted ' + s.getVideoTracks().length, e => document.title = 'refused ' + e.name)"
      "</script>";
  // The page's origin is the application's.
  context_->main_url = server_.Url("/app/start?x=1");
  CefRefPtr<CefBrowser> trusted = Open("asking", ask);
  EXPECT_TRUE(UntilEvent(sink_, "title granted 1"));
  CloseBrowser(trusted, sink_);
  // The same page with another application configured.
  context_->main_url = "https://app.example/";
  RecordingSink sink;
  CefRefPtr<StandardClientHandler> handler = new StandardClientHandler(&sink, true, "x");
  CefRefPtr<CefBrowser> outside = CreateBrowser(handler, server_.Url("/page.html"), sink);
  EXPECT_TRUE(UntilEvent(sink, "title refused NotAllowedError"));
  EXPECT_FALSE(sink.Has("title granted 1"));
  CloseBrowser(outside, sink);
}

// Keeps the certificate of the error it was asked about.
class KeepingHandler : public StandardClientHandler {
 public:
  using StandardClientHandler::StandardClientHandler;
  bool OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t error, const CefString& url,
                          CefRefPtr<CefSSLInfo> info, CefRefPtr<CefCallback> callback) override {
    certificate = info ? info->GetX509Certificate() : nullptr;
    status = info ? info->GetCertStatus() : 0;
    return StandardClientHandler::OnCertificateError(browser, error, url, info, callback);
  }
  CefRefPtr<CefX509Certificate> certificate;
  int status = 0;
};

TEST_F(EngineTest, ASelfSignedServerEndsOnTheOfflinePageAndItsCertificateIsReportedEscaped) {
  orvik::testing::LoopbackHttpsServer server("Orvik <Test> & Co", "<title>secret page</title>");
  CefRefPtr<KeepingHandler> handler = new KeepingHandler(&sink_, true, "x");
  CefRefPtr<CefBrowser> browser = CreateBrowser(handler, server.Url("/"), sink_);
  ASSERT_TRUE(UntilEvent(sink_, "title orvik - offline"));
  EXPECT_FALSE(sink_.Has("title secret page"));
  // Laid out with its styles and picture from the archive: more than two colours.
  ASSERT_TRUE(UntilEvent(sink_, "loading 0"));
  EXPECT_TRUE(Until([&] {
    cef_page_testing::Picture picture;
    if (!cef_page_testing::BrowserPicture(browser, &picture)) return false;
    std::set<uint32_t> colours;
    for (uint32_t p : picture.pixels) {
      colours.insert(p & 0xFFFFFF);
      if (colours.size() > 2) return true;
    }
    return false;
  }));
  CefRefPtr<CefX509Certificate> certificate;
  RunOn(TID_UI, [&] { certificate = handler->certificate; });
  ASSERT_TRUE(certificate);
  std::string html = client::CertificateReportHtml(certificate, handler->status);
  EXPECT_NE(html.find("<tr><td>Subject</td><td>Orvik &lt;Test&gt; &amp; Co</td></tr>"), std::string::npos) << html;
  EXPECT_EQ(html.find("<Test>"), std::string::npos);
  EXPECT_NE(html.find("CERT_STATUS_AUTHORITY_INVALID"), std::string::npos);
  CloseBrowser(browser, sink_);
}

TEST_F(EngineTest, AWindowThatAsksForFaviconsGetsThePagesFirstIcon) {
  std::string icon = FileText(std::string(ORVIK_CLIENT_PAK_SOURCES) + "/offline/offline.png");
  ASSERT_FALSE(icon.empty());
  server_.Serve("/first.png", LoopbackHttpServer::Response{200, "image/png", icon, {}});
  server_.Serve("/page.html",
                LoopbackHttpServer::Response{200, "text/html",
                                             "<title>icons</title><link rel=icon href=first.png>"
                                             "<link rel=icon href=second.png>",
                                             {}});
  handler_ = new StandardClientHandler(&sink_, true, "x");
  handler_->set_download_favicon(true);
  CefRefPtr<CefBrowser> browser = CreateBrowser(handler_, server_.Url("/page.html"), sink_);
  // At most 16 pixels.
  EXPECT_TRUE(UntilEvent(sink_, "favicon 16"));
  EXPECT_EQ(Requests("/second.png"), 0);
  CloseBrowser(browser, sink_);
}

TEST_F(EngineTest, AKilledWebProcessIsLoggedAndThePageReloadedWhenTheWindowHasAStartAddress) {
  LogCapture capture;
  context_->logger = capture.logger();
  CefRefPtr<CefBrowser> browser = Open("crash", "", "https://web.invalid/");
  int pid = cef_page_testing::WebProcessId(browser);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(Requests("/page.html"), 1);
  kill(pid, SIGKILL);
  EXPECT_TRUE(Until([&] { return capture.Contains(spdlog::level::err, "Render process terminated, code:0, description:crashed"); }));
  // Loaded again in a new web process; the browser goes on.
  EXPECT_TRUE(Until([&] { return Requests("/page.html") == 2; }));
  EXPECT_TRUE(Until([&] {
    int now = cef_page_testing::WebProcessId(browser);
    return now > 0 && now != pid;
  }));
  CloseBrowser(browser, sink_);

  // With the crash page as start address the page stays as it is.
  server_.Serve("/plain.html", LoopbackHttpServer::Response{200, "text/html", "<title>plain</title>",
                                                            {{"Cache-Control", "no-store"}}});
  RecordingSink sink;
  CefRefPtr<StandardClientHandler> handler = new StandardClientHandler(&sink, true, "chrome://crash");
  CefRefPtr<CefBrowser> plain = CreateBrowser(handler, server_.Url("/plain.html"), sink);
  ASSERT_TRUE(UntilEvent(sink, "title plain"));
  ASSERT_GT(cef_page_testing::WebProcessId(plain), 0);
  kill(cef_page_testing::WebProcessId(plain), SIGKILL);
  EXPECT_TRUE(Until([&] { return capture.Count("Render process terminated") == 2; }));
  RunOn(TID_UI, [] {});
  EXPECT_EQ(Requests("/plain.html"), 1);
  CloseBrowser(plain, sink);
}

// Secondary windows close on a navigation of the main browser's page, not of a frame inside it.
TEST_F(EngineTest, AFramesNavigationInTheMainBrowserLeavesTheSecondaryWindowsOpen) {
  server_.Serve("/frame-one.html", LoopbackHttpServer::Response{200, "text/html", "<p>one</p>", {}});
  server_.Serve("/frame-two.html",
                LoopbackHttpServer::Response{200, "text/html",
                                             "<a id=l href='/frame-three.html'>on</a><script>l.click()</script>", {}});
  server_.Serve("/frame-three.html",
                LoopbackHttpServer::Response{200, "text/html", "<script>parent.document.title = 'moved'</script>", {}});
  server_.Serve("/next.html", LoopbackHttpServer::Response{200, "text/html", "<title>next</title>", {}});
  CefRefPtr<CefBrowser> browser = Open("framed", "<iframe src='/frame-one.html'></iframe>");
  ASSERT_TRUE(Until([&] { return Requests("/frame-one.html") == 1; }));
  context_->main_browser = browser;
  const int closed_before = context_->close_secondary_calls;
  // A script moves the frame on, and a link inside it once more.
  browser->GetMainFrame()->ExecuteJavaScript("document.querySelector('iframe').src = '/frame-two.html'", "", 1);
  EXPECT_TRUE(UntilEvent(sink_, "title moved"));
  EXPECT_EQ(Requests("/frame-three.html"), 1);
  EXPECT_EQ(context_->close_secondary_calls, closed_before);
  // The page's own navigation closes them.
  browser->GetMainFrame()->LoadURL(server_.Url("/next.html"));
  EXPECT_TRUE(UntilEvent(sink_, "title next"));
  EXPECT_EQ(context_->close_secondary_calls, closed_before + 1);
  context_->main_browser = nullptr;
  CloseBrowser(browser, sink_);
}

TEST_F(EngineTest, OnlyTheApplicationsOwnPagesGetPreviewPicturesTheEngineCanShow) {
  std::mutex mutex;
  std::vector<std::string> captures;
  client::SetPreviewCapture([&](std::string type, int number, std::vector<uint8_t>& picture) {
    std::lock_guard<std::mutex> lock(mutex);
    captures.push_back(type + "/" + std::to_string(number));
    // A 2x3 BMP, bottom-up, 32 bits a pixel.
    picture.assign(54 + 2 * 3 * 4, 0);
    const uint32_t header[] = {static_cast<uint32_t>(picture.size()), 0, 54, 40, 2, 3, (32u << 16) | 1};
    picture[0] = 'B';
    picture[1] = 'M';
    std::memcpy(&picture[2], header, sizeof(header));
    return true;
  });
  auto taken = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return captures;
  };
  server_.Serve("/picker.html",
                LoopbackHttpServer::Response{200, "text/html",
                                             "<img id=p src='http://orvik-client-media/screen:3:0' "
                                             "onload=\"document.title = 'shown ' + p.naturalWidth + 'x' + p.naturalHeight\" "
                                             "onerror=\"document.title = 'refused'\">",
                                             {}});
  // A page of another origin asks for a picture of the screen: nothing is captured.
  context_->main_url = "https://web.invalid/app";
  CefRefPtr<CefBrowser> outside = CreateBrowser(handler_ = new StandardClientHandler(&sink_, true, "x"),
                                                server_.Url("/picker.html"), sink_);
  EXPECT_TRUE(UntilEvent(sink_, "title refused"));
  CloseBrowser(outside, sink_);
  EXPECT_TRUE(taken().empty());
  // The same page as the web application's own gets the picture.
  context_->main_url = server_.Url("/");
  RecordingSink sink;
  CefRefPtr<CefBrowser> own =
      CreateBrowser(new StandardClientHandler(&sink, true, "x"), server_.Url("/picker.html"), sink);
  EXPECT_TRUE(UntilEvent(sink, "title shown 2x3"));
  EXPECT_EQ(taken(), (std::vector<std::string>{"screen/3"}));
  CloseBrowser(own, sink);
  client::SetPreviewCapture(nullptr);
}

// The page that asks for a picture from a frame is the frame's parent: the application's own
// page, or a page of another origin inside it.
TEST_F(EngineTest, AFrameGetsAPictureOnlyInsideAPageOfTheApplicationsOrigin) {
  PreviewRecorder recorder;
  LoopbackHttpServer other;
  const std::string asks = "<iframe src='http://orvik-client-media/screen:5:0'></iframe>";
  other.Serve("/nested.html", LoopbackHttpServer::Response{200, "text/html", asks, {}});
  server_.Serve("/nested.html", LoopbackHttpServer::Response{200, "text/html", asks, {}});
  context_->main_url = server_.Url("/");
  ExpectPicturesOfFrames({{other.Url("/nested.html").replace(0, 16, "http://localhost"), {}},
                          {server_.Url("/nested.html"), {"screen/5"}}},
                         recorder);
}

// A picture an image asks for is its own document's: inside the application's page, a frame of
// another origin gets none, whether or not its request names a referrer, nor does a sandboxed
// frame at the application's own address (an opaque origin) unless it keeps its origin.
TEST_F(EngineTest, AnImageGetsAPictureOnlyInADocumentOfTheApplicationsOrigin) {
  PreviewRecorder recorder;
  LoopbackHttpServer other;
  const std::string image = "<img src='http://orvik-client-media/screen:6:0'>";
  const std::string unnamed = "<img referrerpolicy='no-referrer' src='http://orvik-client-media/screen:6:0'>";
  other.Serve("/image.html", LoopbackHttpServer::Response{200, "text/html", image, {}});
  other.Serve("/unnamed.html", LoopbackHttpServer::Response{200, "text/html", unnamed, {}});
  server_.Serve("/image.html", LoopbackHttpServer::Response{200, "text/html", image, {}});
  context_->main_url = server_.Url("/");
  ExpectPicturesOfFrames({{other.Url("/image.html").replace(0, 16, "http://localhost"), {}},
                          {other.Url("/unnamed.html").replace(0, 16, "http://localhost"), {}},
                          {server_.Url("/image.html"), {}, "sandbox='allow-scripts'"},
                          {server_.Url("/image.html"), {"screen/6"}},
                          {server_.Url("/image.html"), {"screen/6", "screen/6"}, "sandbox='allow-scripts allow-same-origin'"}},
                         recorder);
}

// Records the load errors and the external-scheme answers of its browsers.
class RecordingHandler : public StandardClientHandler {
 public:
  using StandardClientHandler::StandardClientHandler;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode error_code,
                   const CefString& error_text, const CefString& failed_url) override {
    // The frame's address first: a test woken by the error line finds it there.
    Add("error at " + frame->GetURL().ToString());
    Add("error " + std::to_string(error_code) + " " + failed_url.ToString());
    StandardClientHandler::OnLoadError(browser, frame, error_code, error_text, failed_url);
  }
  void OnProtocolExecution(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                           bool& allow_os_execution) override {
    StandardClientHandler::OnProtocolExecution(browser, frame, request, allow_os_execution);
    Add("external " + request->GetURL().ToString() + (allow_os_execution ? " allowed" : " refused"));
  }
  bool Has(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

 private:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(EngineTest, OfflineEmulationFailsTheNetworkAndEveryNewDocumentIsOffline) {
  server_.Serve("/page.html", LoopbackHttpServer::Response{200, "text/html", "<title>first</title>", {}});
  server_.Serve("/next.html", LoopbackHttpServer::Response{200, "text/html", "<title>next</title>", {}});
  server_.Serve("/back.html", LoopbackHttpServer::Response{200, "text/html", "<title>back</title>", {}});
  server_.Serve("/data.txt", LoopbackHttpServer::Response{200, "text/plain", "data", {}});
  CefRefPtr<RecordingHandler> handler = new RecordingHandler(&sink_, true, "x");
  CefRefPtr<CefBrowser> browser = CreateBrowser(handler, server_.Url("/page.html"), sink_);
  ASSERT_TRUE(UntilEvent(sink_, "title first"));
  auto emulate = [&](bool offline) {
    RunOn(TID_UI, [&] {
      CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
      params->SetBool("offline", offline);
      params->SetDouble("latency", 0.0);
      params->SetDouble("downloadThroughput", 0.0);
      params->SetDouble("uploadThroughput", 0.0);
      browser->GetHost()->ExecuteDevToolsMethod(0, "Network.emulateNetworkConditions", params);
    });
  };
  auto run = [&](const std::string& script) {
    RunOn(TID_UI, [&] { browser->GetMainFrame()->ExecuteJavaScript(script, browser->GetMainFrame()->GetURL(), 0); });
  };
  const std::string report = "fetch('" + server_.Url("/data.txt") +
                             "', {mode: 'no-cors'}).then(() => 'fetched', () => 'failed')"
                             ".then(r => { document.title = 'online ' + navigator.onLine + ' ' + r; });";
  // The page shown hears of it at once.
  run("addEventListener('offline', () => { document.title = 'went offline ' + navigator.onLine; });"
      "addEventListener('online', () => { document.title = 'went online'; });");
  emulate(true);
  EXPECT_TRUE(UntilEvent(sink_, "title went offline false"));
  run(report);
  EXPECT_TRUE(UntilEvent(sink_, "title online false failed"));
  // A page from the network fails as disconnected and reaches no server.
  RunOn(TID_UI, [&] { browser->GetMainFrame()->LoadURL(server_.Url("/next.html")); });
  EXPECT_TRUE(Until([&] { return handler->Has("error -106 " + server_.Url("/next.html")); }));
  EXPECT_EQ(Requests("/next.html"), 0);
  // A page the application serves itself still loads, and is offline from its start.
  const std::string offline_page = std::string(orvik::kOfflinePageUrlPrefix) +
                                   CefURIEncode(server_.Url("/back.html"), true).ToString() + "&theme=dark";
  RunOn(TID_UI, [&] { browser->GetMainFrame()->LoadURL(offline_page); });
  ASSERT_TRUE(UntilEvent(sink_, "title orvik - offline"));
  run("document.title = 'loaded offline ' + navigator.onLine;");
  EXPECT_TRUE(UntilEvent(sink_, "title loaded offline false"));
  EXPECT_EQ(Requests("/data.txt"), 0);

  // Online again, the network answers. (What navigator.onLine says then is the engine's own view
  // of the machine's network.)
  emulate(false);
  RunOn(TID_UI, [&] { browser->GetMainFrame()->LoadURL(server_.Url("/back.html")); });
  ASSERT_TRUE(UntilEvent(sink_, "title back"));
  run(report);
  EXPECT_TRUE(Until([&] {
    for (const auto& e : sink_.Events())
      if (e.rfind("title online ", 0) == 0 && e.size() > 8 && e.substr(e.size() - 8) == " fetched") return true;
    return false;
  }));
  EXPECT_EQ(Requests("/data.txt"), 1);
  CloseBrowser(browser, sink_);
}

// Each link from a page of its own: a refused address fails as an unknown scheme, and the client
// then shows its offline page, which would cancel any navigation the page made meanwhile.
TEST_F(EngineTest, AnExternalSchemeThePageNavigatesToReachesTheShellOnlyWhenAllowed) {
  winstub::SetShellRecording(true, 42);
  server_.Serve("/page.html", LoopbackHttpServer::Response{200, "text/html", "<title>links</title>", {}});
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {{"ms-settings:privacy", false}, {"spotify:track:9", true}};
  std::vector<winstub::ShellExecuteCall> calls;
  for (const auto& c : cases) {
    RecordingSink sink;
    CefRefPtr<RecordingHandler> handler = new RecordingHandler(&sink, true, "x");
    CefRefPtr<CefBrowser> browser = CreateBrowser(handler, server_.Url("/page.html"), sink);
    ASSERT_TRUE(UntilEvent(sink, "title links"));
    RunOn(TID_UI, [&] {
      browser->GetMainFrame()->ExecuteJavaScript(std::string("location.href = '") + c.url + "';", "", 0);
    });
    EXPECT_TRUE(Until([&] { return handler->Has(std::string("external ") + c.url + (c.allowed ? " allowed" : " refused")); }))
        << c.url;
    EXPECT_TRUE(Until([&] { return handler->Has(std::string("error -302 ") + c.url); })) << c.url;
    // The client decides from the frame's address whether the offline page replaces the page.
    EXPECT_TRUE(handler->Has(std::string("error at ") + c.url)) << c.url;
    if (c.allowed) {
      EXPECT_TRUE(Until([&] {
        for (auto& call : winstub::TakeShellExecuteCalls()) calls.push_back(call);
        return !calls.empty();
      }));
    }
    CloseBrowser(browser, sink);
  }
  for (auto& call : winstub::TakeShellExecuteCalls()) calls.push_back(call);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].file, L"spotify:track:9");
}

}  // namespace
