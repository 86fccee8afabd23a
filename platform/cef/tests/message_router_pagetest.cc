// The message router between page script and browser-side handlers.
#include "include/wrapper/cef_message_router.h"
#include "page_test_support.h"
#include "testing/loopback_http_server.h"

using namespace page_test;
using orvik::testing::LoopbackHttpServer;

namespace {

// The request text picks the behaviour under test. "hold" is accepted without an answer, so it
// stays pending until the page cancels it.
class QueryHandler : public CefMessageRouterBrowserSide::Handler {
 public:
  bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int64_t, const CefString& request,
               bool persistent, CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override {
    std::string r = request.ToString();
    Log().Add("Q:" + r + (persistent ? " persistent" : "") + (frame->IsMain() ? " main" : ""));
    if (r == "ping") {
      callback->Success("pong");
    } else if (r == "bad") {
      callback->Failure(7, "nope");
    } else if (r == "twice") {
      callback->Success("one");
      // A second answer gets through because the page sends "twice" as a persistent query; an
      // ordinary query is finished by its first answer.
      callback->Success("two");
    } else if (r != "hold") {
      // Declining leaves the query without a handler, and the router itself then fails it with -1
      // and "Unhandled request".
      return false;
    }
    return true;
  }
  void OnQueryCanceled(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64_t) override {
    Log().Add("Q:canceled");
  }
};

class RouterClient : public TestClient {
 public:
  // The default configuration gives the page the function names cefQuery and cefQueryCancel, which
  // the test's script relies on.
  RouterClient() : router(CefMessageRouterBrowserSide::Create(CefMessageRouterConfig())) {
    router->AddHandler(&handler, false);
  }
  // The router holds a plain pointer to the handler, so it must be taken out before the members
  // are destroyed.
  ~RouterClient() override { router->RemoveHandler(&handler); }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefProcessId source, CefRefPtr<CefProcessMessage> message) override {
    // The router sees each message first; what it does not claim goes on to the base client.
    if (router->OnProcessMessageReceived(browser, frame, source, message)) return true;
    return TestClient::OnProcessMessageReceived(browser, frame, source, message);
  }
  QueryHandler handler;
  CefRefPtr<CefMessageRouterBrowserSide> router;
};

TEST_F(PageTest, PageQueriesReachBrowserHandlersAndAnswersReturn) {
  // The router's page side is the renderer application's, in the web process.
  LoopbackHttpServer server;
  server.Serve("/q", {200, "text/html",
                      "<script>\n"
                      "function say(t) { console.log(t); }\n"
                      "cefQuery({request: 'ping', onSuccess: r => say('ok ' + r)});\n"
                      "cefQuery({request: 'bad', onFailure: (c, m) => say('fail ' + c + ' ' + m)});\n"
                      "cefQuery({request: 'nobody', onFailure: (c, m) => say('fail ' + c + ' ' + m)});\n"
                      "cefQuery({request: 'twice', persistent: true, onSuccess: r => say('got ' + r)});\n"
                      "const id = cefQuery({request: 'hold', onSuccess: r => say('held ' + r)});\n"
                      "say('cancel ' + cefQueryCancel(id));\n"
                      "try { cefQuery('x'); } catch (e) { say(e.message); }\n"
                      "say('listed ' + Object.keys(window).includes('cefQuery'));\n"
                      "</script>", {}});
  CefRefPtr<RouterClient> client = new RouterClient();
  CefRefPtr<CefBrowser> browser = LoadPage(client, server.Url("/q"));
  ASSERT_TRUE(Log().WaitFor("Q:canceled"));
  // Eight lines are due: one each from ping, bad and nobody, two from twice, then the cancel
  // result, the exception text and the listing check.
  ASSERT_TRUE(Log().WaitFor("B:Console", 8));
  std::vector<std::string> lines;
  // "B:Console 2 " is 12 characters long, so this keeps the text between that prefix and the " |"
  // before the source. Answers come back asynchronously, hence the sort.
  for (auto& e : Log().Matching("B:Console")) lines.push_back(e.substr(12, e.find(" |") - 12));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Invalid arguments; expecting a single object", "cancel true", "fail -1 Unhandled request",
                       "fail 7 nope", "got one", "got two", "listed false", "ok pong"}));
  // Unlike the console lines these are compared unsorted: queries must arrive in the order the
  // script made them, with the cancellation last.
  EXPECT_EQ(Log().Matching("Q:"), (std::vector<std::string>{"Q:ping main", "Q:bad main", "Q:nobody main",
                                                            "Q:twice persistent main", "Q:hold main",
                                                            "Q:canceled"}));
  // The persistent query stays pending until the page goes.
  RunOn(TID_UI, [&] { EXPECT_EQ(client->router->GetPendingCount(browser, nullptr), 1); });
  CloseAndWait(browser);
  // RouterClient does not forward the closing of a browser to the router, so the test does it
  // here; that drops the persistent query still pending.
  RunOn(TID_UI, [&] {
    client->router->OnBeforeClose(browser);
    EXPECT_EQ(client->router->GetPendingCount(browser, nullptr), 0);
  });
}

}  // namespace
