// Who the page API and the engine's network service trust, driven from outside: documents of
// another origin or of none (a second loopback server, sandboxed, data: and srcdoc frames), a
// hostile page of the application's own origin, and a local process that is not the engine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "browser/bridge_messages.h"
#include "browser/bridge_records.h"
#include "renderer/tests/bridge_page_support.h"
#include "testing/cef_page_test_control.h"
#include "testing/loopback_http_server.h"

namespace bridge_page {
namespace {

using orvik::testing::LoopbackHttpServer;

LoopbackHttpServer::Response Html(const std::string& body) { return {200, "text/html", body, {}}; }

// A document's report of the page API it sees: "api <name> <gHybrid> <a window function>".
std::string Report(const std::string& name_expression) {
  return "console.log('api ' + " + name_expression +
         " + ' ' + typeof window.gHybrid + ' ' + typeof window.adjustHeight);";
}

class AppTargets : public PageTargets {
 public:
  explicit AppTargets(std::string url) : url_(std::move(url)) {}
  std::string GetMainUrl() override { return url_; }

 private:
  std::string url_;
};

// The web application on one loopback server, another origin on a second one ("localhost").
class PageTrustTest : public BridgePageTest {
 protected:
  void SetUp() override {
    BridgePageTest::SetUp();
    targets_ = std::make_unique<AppTargets>(AppUrl());
    client_ = new BridgeClient(targets_.get());
  }
  std::string AppUrl() const { return app_.Url("/index.html"); }
  std::string OtherUrl(const std::string& path) const {
    return other_.Url(path).replace(0, std::string("http://127.0.0.1").size(), "http://localhost");
  }
  // The application's page in a browser with the extra information the application gives.
  CefRefPtr<CefBrowser> OpenApp() { return Open(AppUrl(), AppExtraInfo(AppUrl())); }
  std::set<std::string> Reports() {
    std::vector<std::string> lines = Log().Matching("console api ");
    return {lines.begin(), lines.end()};
  }

  LoopbackHttpServer app_;
  LoopbackHttpServer other_;
};

TEST_F(PageTrustTest, ADocumentGetsThePageApiOnlyWhenItsSecurityOriginIsTheApplications) {
  const std::string blob_body = "<script>" + Report("'blob'") + "<\\/script>";
  app_.Serve("/index.html",
             Html("<html><body><script>" + Report("'main'") + "</script>"
                  "<iframe src='/same.html'></iframe>"
                  // The application's own address, but an opaque origin.
                  "<iframe sandbox='allow-scripts' src='/same.html?sandboxed'></iframe>"
                  // Sandboxed by its response's policy header.
                  "<iframe src='/policy.html'></iframe>"
                  "<iframe srcdoc=\"<script>" + Report("'srcdoc'") + "</script>\"></iframe>"
                  "<iframe sandbox='allow-scripts' srcdoc=\"<script>" + Report("'sandboxed-srcdoc'") +
                  "</script>\"></iframe>"
                  "<iframe src=\"data:text/html,<script>" + Report("'data'") + "</script>\"></iframe>"
                  "<iframe src='" + OtherUrl("/frame.html") + "'></iframe>"
                  "<script>var f = document.createElement('iframe');"
                  "f.src = URL.createObjectURL(new Blob([\"" + blob_body + "\"], {type: 'text/html'}));"
                  "document.body.appendChild(f);</script>"
                  "</body></html>"));
  app_.Serve("/same.html", Html("<script>" + Report("(location.search ? 'sandboxed' : 'same')") + "</script>"));
  app_.Serve("/policy.html", {200, "text/html", "<script>" + Report("'policy'") + "</script>",
                              {{"Content-Security-Policy", "sandbox allow-scripts"}}});
  other_.Serve("/frame.html", Html("<script>" + Report("'foreign'") + "</script>"));

  OpenApp();
  ASSERT_TRUE(Log().WaitFor("console api ", 9));
  EXPECT_EQ(Reports(), (std::set<std::string>{
                           "console api main object function",
                           "console api same object function",
                           // Documents that inherit the application's origin by the web's rules.
                           "console api srcdoc object function",
                           "console api blob object function",
                           "console api sandboxed undefined undefined",
                           "console api sandboxed-srcdoc undefined undefined",
                           "console api policy undefined undefined",
                           "console api data undefined undefined",
                           "console api foreign undefined undefined",
                       }));
}

// The dispatcher decides from the sending document's security origin too: a srcdoc frame of the
// application's page is carried out; a sandboxed frame at the application's own address has no
// page API, and a message that arrives from it all the same (handed to the client as the engine
// hands a frame's messages) is refused.
TEST_F(PageTrustTest, TheDispatcherActsForADocumentOfTheApplicationsSecurityOriginOnly) {
  app_.Serve("/index.html",
             Html("<html><body>"
                  "<iframe sandbox='allow-scripts' src='/same.html?sandboxed'></iframe>"
                  "<iframe srcdoc=\"<script>gHybrid.virtualCamera.install(); console.log('srcdoc asked');</script>\">"
                  "</iframe></body></html>"));
  app_.Serve("/same.html", Html("<script>" + Report("'sandboxed'") + "</script>"));
  CefRefPtr<CefBrowser> browser = OpenApp();
  ASSERT_TRUE(Log().WaitFor("console api sandboxed undefined undefined"));
  ASSERT_TRUE(Log().WaitFor("console srcdoc asked"));
  ASSERT_TRUE(Log().WaitFor("message VirtualCamera.Install"));
  EXPECT_EQ(targets_->Calls(), std::vector<std::string>{"InstallVirtualCamera"});

  RunOnUi([&] {
    std::vector<CefString> ids;
    browser->GetFrameIdentifiers(ids);
    CefRefPtr<CefFrame> sandboxed;
    for (const CefString& id : ids) {
      CefRefPtr<CefFrame> frame = browser->GetFrameByIdentifier(id);
      if (frame && frame->GetURL().ToString() == app_.Url("/same.html?sandboxed")) sandboxed = frame;
    }
    ASSERT_TRUE(sandboxed);
    client_->OnProcessMessageReceived(browser, sandboxed, PID_RENDERER,
                                      CefProcessMessage::Create(client::bridge::kVirtualCameraInstall));
  });
  EXPECT_EQ(targets_->Calls(), std::vector<std::string>{"InstallVirtualCamera"});
}

TEST_F(PageTrustTest, BrowserMessagesRunOnlyInADocumentThatHasThePageApi) {
  auto page = [](const std::string& name) {
    return Html("<html><body><script>window.orvikAPI = {defaultEndpoint: function () { return {"
                "performAuthenticationHandoff: function (t) { console.log('token " + name + " ' + t); }}; }};"
                "console.log('ready " + name + "');</script></body></html>");
  };
  app_.Serve("/index.html", page("app"));
  other_.Serve("/foreign.html", page("foreign"));
  auto login = [](const std::string& token) {
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(client::bridge::kLoginMessage);
    m->GetArgumentList()->SetString(0, token);
    return m;
  };

  CefRefPtr<CefBrowser> browser = OpenApp();
  SendToPage(browser, login("first"));
  ASSERT_TRUE(Log().WaitFor("console token app first"));

  // The main frame now shows a page of another origin: the sign-in token and script stay out.
  Run(browser, "location.href = '" + OtherUrl("/foreign.html") + "';");
  ASSERT_TRUE(Log().WaitFor("console ready foreign"));
  SendToPage(browser, login("second"));
  CefRefPtr<CefProcessMessage> script = CefProcessMessage::Create(client::bridge::kExecuteJavascript);
  script->GetArgumentList()->SetString(0, "console.log('executed');");
  SendToPage(browser, script);
  // Page messages arrive in order: once this ran, the two before it were taken.
  Run(browser, "console.log('after');");
  ASSERT_TRUE(Log().WaitFor("console after"));
  EXPECT_TRUE(Log().Matching("console token foreign").empty());
  EXPECT_TRUE(Log().Matching("console executed").empty());
}

TEST_F(PageTrustTest, AStateReportSurvivesAPageThatReleasesContextsWhileTheReportWalksThem) {
  app_.Serve("/index.html", Html(R"(<html><body><iframe src='/same.html'></iframe><iframe src='/same.html'></iframe>
    <script>
      addEventListener('load', function () {
        // Looking at the camera's entry removes both frames, and with them their contexts.
        gHybrid.capabilities = new Proxy({camera: {authorization: {}}}, {
          has: function (target, key) {
            document.querySelectorAll('iframe').forEach(function (f) { f.remove(); });
            return key in target;
          }});
        console.log('armed');
      });
    </script></body></html>)"));
  app_.Serve("/same.html", Html("<script>" + Report("'same'") + "</script>"));

  CefRefPtr<CefBrowser> browser = OpenApp();
  ASSERT_TRUE(Log().WaitFor("console armed"));
  for (int state : {1, 2}) {
    client::AppCapabilities capabilities;
    capabilities.camera = client::AuthorizationState(state, "");
    CefRefPtr<CefProcessMessage> report = CefProcessMessage::Create(client::bridge::kReportAppCapabilities);
    report->GetArgumentList()->SetDictionary(0, capabilities.ToDictionary());
    SendToPage(browser, report);
  }
  Run(browser, "console.log('alive ' + document.querySelectorAll('iframe').length);");
  ASSERT_TRUE(Log().WaitFor("console alive"));
  EXPECT_EQ(Log().Matching("console alive"), std::vector<std::string>{"console alive 0"});
}

TEST_F(PageTrustTest, AForeignPageCannotGiveItsNewPopupTheApplicationsOrigin) {
  // The popup's first document shares its opener's origin; the opener writes the application's
  // origin over it before the popup's browser is known to the renderer.
  const std::string app_origin = AppUrl().substr(0, AppUrl().find("/index.html"));
  other_.Serve("/opener.html",
               Html("<html><body><script>var w = window.open('about:blank', '_blank', 'width=300,height=200');"
                    "try { w.origin = '" + app_origin + "'; } catch (e) {}"
                    "try { Object.defineProperty(w, 'origin', {value: '" + app_origin + "'}); } catch (e) {}"
                    "console.log('opened');</script></body></html>"));
  Open(OtherUrl("/opener.html"), AppExtraInfo(AppUrl()));
  ASSERT_TRUE(Log().WaitFor("console opened"));
  ASSERT_TRUE(Log().WaitFor("loaded ", 2));
  const std::vector<CefRefPtr<CefBrowser>> browsers = client_->Browsers();
  ASSERT_EQ(browsers.size(), 2u);
  Run(browsers[0], "console.log('popup ' + typeof w.gHybrid + ' ' + typeof w.adjustHeight + ' ' + w.origin);");
  ASSERT_TRUE(Log().WaitFor("console popup "));
  EXPECT_EQ(Log().Matching("console popup "),
            std::vector<std::string>{"console popup undefined undefined " +
                                     OtherUrl("/").substr(0, OtherUrl("/").size() - 1)});
}

// What another local process gets from the engine's network service when it names a page.
std::vector<std::string> AskAsAPage(uint16_t port, const std::string& url, int pages) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    for (int page = 1; page <= pages; ++page) {
      std::string answer = "no answer";
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Orvik-Page: " +
                                    std::to_string(page) + "\r\nConnection: close\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
          char buffer[256];
          const ssize_t n = recv(fd, buffer, sizeof buffer - 1, MSG_WAITALL);
          if (n > 0) answer.assign(buffer, static_cast<size_t>(n));
          answer = answer.substr(0, answer.find("\r\n"));
        }
      }
      close(fd);
      answer += "\n";
      if (write(out[1], answer.data(), answer.size()) < 0) break;
    }
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

TEST_F(PageTrustTest, AnotherLocalProcessCannotUseTheNetworkServiceAsABrowser) {
  app_.Serve("/index.html", Html("<html><body>app</body></html>"));
  app_.Serve("/private.html", Html("private"));
  OpenApp();
  const uint16_t port = cef_page_testing::NetworkServicePort();
  ASSERT_NE(port, 0);

  // Whatever page it names, the service answers it nothing of the browsers'.
  const std::vector<std::string> answers = AskAsAPage(port, app_.Url("/private.html"), 8);
  ASSERT_EQ(answers.size(), 8u);
  for (const auto& answer : answers) EXPECT_EQ(answer, "HTTP/1.1 407 Proxy Authentication Required");
  for (const auto& request : app_.requests()) EXPECT_NE(request.path, "/private.html");
}

}  // namespace
}  // namespace bridge_page
