// The client handler under the switches that change it; this program runs with them on its
// command line.
#include "browser/tests/client_test_support.h"
#include "include/cef_command_line.h"
#include "testing/cef_page_test_control.h"
#include "testing/loopback_http_server.h"
#include "win/command_line.h"

using namespace client_test;
using client::StandardClientHandler;
using orvik::testing::LoopbackHttpServer;

namespace {

// Before anything reads the process's command line.
const bool g_command_line_set = [] {
  // Set while globals are initialised, before main, so the switches are in place when the browser
  // and the handlers look them up. The inner quotes keep "Client B" one value despite its space.
  orvik::win::SetProcessCommandLine(
      L"browser_client_switch_tests --offline --no-activate --mouse-cursor-change-disabled "
      L"--ssl-client-certificate=\"Client B\"");
  return true;
}();

// A certificate name built from one string, given as both display name and common name; the
// remaining fields stay empty.
class Principal : public CefX509CertPrincipal {
 public:
  explicit Principal(std::string name) : name_(std::move(name)) {}
  CefString GetDisplayName() override { return name_; }
  CefString GetCommonName() override { return name_; }
  CefString GetLocalityName() override { return {}; }
  CefString GetStateOrProvinceName() override { return {}; }
  CefString GetCountryName() override { return {}; }
  void GetOrganizationNames(std::vector<CefString>&) override {}
  void GetOrganizationUnitNames(std::vector<CefString>&) override {}

 private:
  std::string name_;
  IMPLEMENT_REFCOUNTING(Principal);
};

// A certificate in which only the name counts: subject and issuer are the same object, the serial
// number and encodings are null and the validity times zero.
class Certificate : public CefX509Certificate {
 public:
  explicit Certificate(std::string subject) : subject_(new Principal(std::move(subject))) {}
  CefRefPtr<CefX509CertPrincipal> GetSubject() override { return subject_; }
  CefRefPtr<CefX509CertPrincipal> GetIssuer() override { return subject_; }
  CefRefPtr<CefBinaryValue> GetSerialNumber() override { return nullptr; }
  int64_t GetValidStart() override { return 0; }
  int64_t GetValidExpiry() override { return 0; }
  CefRefPtr<CefBinaryValue> GetDEREncoded() override { return nullptr; }
  CefRefPtr<CefBinaryValue> GetPEMEncoded() override { return nullptr; }
  size_t GetIssuerChainSize() override { return 0; }
  void GetDEREncodedIssuerChain(IssuerChainBinaryList&) override {}
  void GetPEMEncodedIssuerChain(IssuerChainBinaryList&) override {}

 private:
  CefRefPtr<Principal> subject_;
  IMPLEMENT_REFCOUNTING(Certificate);
};

// Keeps the answer to a certificate request. The flag is needed beside the name, because a call
// with a null certificate and no call at all both leave the subject empty.
class Selection : public CefSelectClientCertificateCallback {
 public:
  void Select(CefRefPtr<CefX509Certificate> cert) override {
    selected = true;
    subject = cert ? cert->GetSubject()->GetDisplayName().ToString() : "";
  }
  bool selected = false;
  std::string subject;
  IMPLEMENT_REFCOUNTING(Selection);
};

class SwitchTest : public ClientTest {};

TEST_F(SwitchTest, EveryBrowserIsOfflineFromItsCreationAndAfterEachNavigation) {
  // Recording begins before the browser exists, so the command sent at its creation is counted
  // too.
  cef_page_testing::ScopedRecording recording;
  ASSERT_TRUE(g_command_line_set);
  ASSERT_TRUE(CefCommandLine::GetGlobalCommandLine()->HasSwitch("offline"));
  LoopbackHttpServer server;
  server.Serve("/a.html", LoopbackHttpServer::Response{200, "text/html", "<title>a</title>", {}});
  server.Serve("/b.html", LoopbackHttpServer::Response{200, "text/html", "<title>b</title>", {}});
  RecordingSink sink;
  CefRefPtr<StandardClientHandler> handler = new StandardClientHandler(&sink, true, "x");
  CefRefPtr<CefBrowser> browser = CreateBrowser(handler, server.Url("/a.html"), sink);
  // Offline before its first load: the page from the network fails and the offline page, which
  // the application serves itself, shows.
  EXPECT_TRUE(sink.WaitFor("title orvik - offline"));
  auto offline_calls = [](const std::vector<std::string>& commands) {
    return std::count(commands.begin(), commands.end(), "ExecuteDevToolsMethod Network.emulateNetworkConditions");
  };
  // Once at creation, once when the offline page's document came.
  EXPECT_EQ(offline_calls(cef_page_testing::TakeRecordedCommands(browser)), 2);
  RunOn(TID_UI, [&] { browser->GetMainFrame()->LoadURL(server.Url("/b.html")); });
  // The next page fails too; the offline page's new document is switched again.
  long later = 0;
  EXPECT_TRUE(WaitFor([&] {
    // Adds up over the polls, since each take returns only what was recorded after the previous
    // one; the two calls counted above do not come back here.
    later += offline_calls(cef_page_testing::TakeRecordedCommands(browser));
    return later >= 1;
  }));
  // The wait ends at the first call, so this rejects a second one recorded by the same poll.
  EXPECT_EQ(later, 1);
  EXPECT_FALSE(sink.Has("title a"));
  EXPECT_FALSE(sink.Has("title b"));
  // The missing titles alone would also fit a page that was fetched and then replaced; the empty
  // request list shows that neither address was asked for.
  EXPECT_TRUE(server.requests().empty());
  CloseBrowser(browser, sink);
}

TEST_F(SwitchTest, FocusWaitsForTheFirstLoadAndTheCursorStays) {
  CefRefPtr<StandardClientHandler> handler = new StandardClientHandler(nullptr, true, "");
  // The calls follow the order of real page loads: a start, an end, then the start of a second
  // load. True from OnSetFocus cancels the focus change.
  RunOn(TID_UI, [&] {
    EXPECT_TRUE(handler->OnSetFocus(nullptr, FOCUS_SOURCE_SYSTEM));
    handler->OnLoadingStateChange(nullptr, true, false, false);
    // A load that has only started does not release the focus, whether the request comes from a
    // navigation or from the system.
    EXPECT_TRUE(handler->OnSetFocus(nullptr, FOCUS_SOURCE_NAVIGATION));
    handler->OnLoadingStateChange(nullptr, false, false, false);
    EXPECT_FALSE(handler->OnSetFocus(nullptr, FOCUS_SOURCE_SYSTEM));
    handler->OnLoadingStateChange(nullptr, true, false, false);
    // A second load in progress does not block the focus again: the handler remembers that one
    // load has finished.
    EXPECT_FALSE(handler->OnSetFocus(nullptr, FOCUS_SOURCE_SYSTEM));
    // True tells the browser that the cursor change was handled, so it does not set the pointer
    // itself.
    EXPECT_TRUE(handler->OnCursorChange(nullptr, nullptr, CT_POINTER, CefCursorInfo()));
  });
}

TEST_F(SwitchTest, TheNamedClientCertificateIsChosenWithoutADialog) {
  CefRefPtr<StandardClientHandler> handler = new StandardClientHandler(nullptr, true, "");
  RunOn(TID_UI, [&] {
    // The order matters: taking the first one offered would give "Client A", and ignoring case
    // would give "client b". An exact comparison with the switch value reaches the third.
    CefRequestHandler::X509CertificateList offered = {new Certificate("Client A"), new Certificate("client b"),
                                                      new Certificate("Client B")};
    CefRefPtr<Selection> chosen = new Selection();
    EXPECT_TRUE(handler->OnSelectClientCertificate(nullptr, false, "host", 443, offered, chosen.get()));
    EXPECT_TRUE(chosen->selected);
    EXPECT_EQ(chosen->subject, "Client B");

    // No match: handled, nothing selected, the request goes on without a certificate.
    CefRequestHandler::X509CertificateList others = {new Certificate("Client A")};
    CefRefPtr<Selection> none = new Selection();
    EXPECT_TRUE(handler->OnSelectClientCertificate(nullptr, false, "host", 443, others, none.get()));
    EXPECT_FALSE(none->selected);
  });
}

}  // namespace
