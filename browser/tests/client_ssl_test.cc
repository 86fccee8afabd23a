// Certificates and the SSL information page, against a loopback HTTPS server's real certificate.
#include "browser/client_handler_ssl.h"
#include "browser/window_launch_config.h"
#include "browser/tests/client_test_support.h"
#include "include/cef_menu_model.h"
#include "include/cef_parser.h"
#include "loopback_https_server.h"
#include "testing/cef_page_test_control.h"

using namespace client_test;
using client::StandardClientHandler;

namespace {

// Microseconds since 1601 of a Unix time.
int64_t BaseTime(int64_t unix_seconds) { return (unix_seconds + 11644473600LL) * 1000000; }

TEST(SslTextTest, NumbersBecomeTheirTexts) {
  // The known versions run from 0 to 7; a number outside that range gives an empty text and no
  // placeholder.
  EXPECT_EQ(client::SslVersionText(0), "SSL_CONNECTION_VERSION_UNKNOWN");
  EXPECT_EQ(client::SslVersionText(6), "SSL_CONNECTION_VERSION_TLS1_3");
  EXPECT_EQ(client::SslVersionText(7), "SSL_CONNECTION_VERSION_QUIC");
  EXPECT_EQ(client::SslVersionText(8), "");
  EXPECT_EQ(client::SslVersionText(-1), "");

  // Zero has a text of its own. Other values are read as bits, 1 for displayed and 2 for ran, so 3
  // lists both, each followed by a line break. A value with none of the known bits, such as 4,
  // gives the placeholder.
  EXPECT_EQ(client::ContentStatusText(0), "SSL_CONTENT_NORMAL_CONTENT");
  EXPECT_EQ(client::ContentStatusText(3),
            "SSL_CONTENT_DISPLAYED_INSECURE_CONTENT<br/>SSL_CONTENT_RAN_INSECURE_CONTENT<br/>");
  EXPECT_EQ(client::ContentStatusText(2), "SSL_CONTENT_RAN_INSECURE_CONTENT<br/>");
  EXPECT_EQ(client::ContentStatusText(4), "&nbsp;");

  EXPECT_EQ(client::CertStatusText(0), "&nbsp;");
  EXPECT_EQ(client::CertStatusText(0x8), "&nbsp;");
  // The texts follow the order of the bits and not of the expression: 0x1 comes before 0x4. A bit
  // without a text, like 0x200 here, adds nothing, and if no bit has one the result is the
  // placeholder.
  EXPECT_EQ(client::CertStatusText(0x4 | 0x1 | 0x200),
            "CERT_STATUS_COMMON_NAME_INVALID<br/>CERT_STATUS_AUTHORITY_INVALID<br/>");
  EXPECT_EQ(client::CertStatusText(0x100000 | 0x200000), "CERT_STATUS_CT_COMPLIANCE_FAILED<br/>");

  // 5 March 2024 07:04:09 UTC.
  EXPECT_EQ(client::CertTimeText(BaseTime(1709622249)), "March 5, 2024 07:04:09");
  // The start of the Unix epoch counts as not set, just like the null time, while the second
  // before it is an ordinary date and is printed.
  EXPECT_EQ(client::CertTimeText(BaseTime(0)), "Unspecified");
  EXPECT_EQ(client::CertTimeText(0), "Unspecified");  // the null time
  EXPECT_EQ(client::CertTimeText(BaseTime(-1)), "December 31, 1969 23:59:59");

  EXPECT_EQ(client::BinaryBase64Text(nullptr), "&nbsp;");
  EXPECT_EQ(client::BinaryBase64Text(CefBinaryValue::Create("\x01\x02\x03", 3)), "AQID");
  // Each character is escaped once. If the ampersand were replaced after the others, "&lt;" would
  // turn into "&amp;lt;".
  EXPECT_EQ(client::HtmlEscape("<b onclick=\"x\">Tom & 'Jerry'</b>"),
            "&lt;b onclick=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/b&gt;");
}

// Keeps the certificate of the error it was asked about.
class KeepingHandler : public StandardClientHandler {
 public:
  using StandardClientHandler::StandardClientHandler;
  bool OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t error, const CefString& url,
                          CefRefPtr<CefSSLInfo> info, CefRefPtr<CefCallback> callback) override {
    // Noted before the decision, so the certificate is available to the test whether the error is
    // accepted or left to the base class.
    certificate = info ? info->GetX509Certificate() : nullptr;
    status = info ? info->GetCertStatus() : 0;
    if (accept) {
      callback->Continue();
      return true;
    }
    return StandardClientHandler::OnCertificateError(browser, error, url, info, callback);
  }
  // These fields have no lock. A test sets accept before it creates the browser, and reads the
  // certificate only after a title event has shown that the error was handled.
  bool accept = false;
  CefRefPtr<CefX509Certificate> certificate;
  int status = 0;
};

class SslTest : public ClientTest {};

TEST_F(SslTest, ABadCertificateCancelsTheLoadAndShowsTheOfflinePage) {
  // Has to exist before the browser so that its commands are recorded; they are taken further
  // down.
  cef_page_testing::ScopedRecording recording;
  // The name carries markup and an ampersand, so the certificate's subject shows whether the
  // report escapes it. The page's title would only be seen if the load went through.
  orvik::testing::LoopbackHttpsServer server("Orvik <Test> & Co", "<title>secret page</title>");
  RecordingSink sink;
  CefRefPtr<KeepingHandler> handler = new KeepingHandler(&sink, true, "x");
  CefRefPtr<CefBrowser> browser = CreateBrowser(handler, server.Url("/"), sink);
  EXPECT_TRUE(sink.WaitFor("title orvik - offline")) << ::testing::PrintToString(sink.Events());
  EXPECT_FALSE(sink.Has("title secret page"));
  CefRefPtr<CefX509Certificate> certificate = handler->certificate;
  // The test ends here without a certificate, since everything below uses it.
  ASSERT_TRUE(certificate);

  // The report of that certificate: texts escaped, the certificate's own encodings first.
  std::string html = client::CertificateReportHtml(certificate, handler->status);
  EXPECT_NE(html.find("<tr><td>Subject</td><td>Orvik &lt;Test&gt; &amp; Co</td></tr>"), std::string::npos) << html;
  EXPECT_EQ(html.find("<Test>"), std::string::npos);
  // The cell closes right after the one text, so no other status may be listed.
  EXPECT_NE(html.find("<tr><td>Status</td><td>CERT_STATUS_AUTHORITY_INVALID<br/></td></tr>"), std::string::npos);
  CefRefPtr<CefBinaryValue> der = certificate->GetDEREncoded();
  ASSERT_TRUE(der);
  EXPECT_NE(html.find("<tr><td>DER Encoded*</td><td style=\"max-width:800px;overflow:scroll;\">" +
                      client::BinaryBase64Text(der) + "</td></tr>"),
            std::string::npos);
  // The report has one such row for the certificate and one for each of its issuers: a chain of
  // two issuers gives three rows.
  size_t pairs = 0;
  for (size_t at = html.find("DER Encoded*"); at != std::string::npos; at = html.find("DER Encoded*", at + 1)) ++pairs;
  EXPECT_EQ(pairs, 1 + certificate->GetIssuerChainSize());
  EXPECT_NE(html.find("<tr><td>Valid Start</td><td>" + client::CertTimeText(certificate->GetValidStart())),
            std::string::npos);
  // With status 0 the whole row is left out, although CertStatusText would give a placeholder for
  // it.
  EXPECT_EQ(client::CertificateReportHtml(certificate, 0).find("<td>Status</td>"), std::string::npos);
  const std::string end = "</table> * Displayed value is base64 encoded.";
  // The sizes are unsigned, so the subtraction below would wrap around if the report were shorter
  // than its ending.
  ASSERT_GE(html.size(), end.size());
  EXPECT_EQ(html.substr(html.size() - end.size()), end);

  // An error without a certificate cancels the request and leaves the frame alone.
  class NoCertificate : public CefSSLInfo {
   public:
    cef_cert_status_t GetCertStatus() override { return CERT_STATUS_DATE_INVALID; }
    CefRefPtr<CefX509Certificate> GetX509Certificate() override { return nullptr; }
    IMPLEMENT_REFCOUNTING(NoCertificate);
  };
  // Discards what was recorded up to now, including the load of the offline page, so the loop
  // below sees only what the next call causes.
  cef_page_testing::TakeRecordedCommands(browser);
  RunOn(TID_UI, [&] {
    // The qualified name bypasses the override in KeepingHandler, so the base class is called
    // directly and the kept certificate stays as it was.
    EXPECT_FALSE(handler->StandardClientHandler::OnCertificateError(browser, ERR_CERT_DATE_INVALID, server.Url("/"),
                                                                    new NoCertificate(), nullptr));
  });
  // rfind with position 0 gives 0 only if the command starts with "LoadURL"; anything else passes.
  for (const auto& command : cef_page_testing::TakeRecordedCommands(browser))
    EXPECT_NE(command.rfind("LoadURL", 0), 0u) << command;
  CloseBrowser(browser, sink);
}

TEST_F(SslTest, ASecurePageOffersItsSslInformationInAWindowOfItsOwn) {
  orvik::testing::LoopbackHttpsServer server("secure.test", "<title>secure page</title>");
  RecordingSink sink;
  CefRefPtr<KeepingHandler> handler = new KeepingHandler(&sink, true, "x");
  // Set before the browser is created, because the certificate error arrives during the first
  // load.
  handler->accept = true;
  CefRefPtr<CefBrowser> browser = CreateBrowser(handler, server.Url("/"), sink);
  EXPECT_TRUE(sink.WaitFor("title secure page"));
  RunOn(TID_UI, [&] {
    EXPECT_TRUE(handler->HasSSLInformation(browser));
    CefRefPtr<CefMenuModel> model = CefMenuModel::CreateMenuModel(nullptr);
    // Describes a click on the bare page: no link, no selection and nothing editable, so the menu
    // is built for the page itself.
    class PageParams : public CefContextMenuParams {
     public:
      int GetXCoord() override { return 0; }
      int GetYCoord() override { return 0; }
      int GetTypeFlags() override { return CM_TYPEFLAG_PAGE; }
      CefString GetLinkUrl() override { return {}; }
      CefString GetPageUrl() override { return {}; }
      CefString GetFrameUrl() override { return {}; }
      CefString GetSelectionText() override { return {}; }
      bool IsEditable() override { return false; }
      IMPLEMENT_REFCOUNTING(PageParams);
    };
    CefRefPtr<PageParams> params = new PageParams();
    handler->OnBeforeContextMenu(browser, browser->GetMainFrame(), params, model);
    // Keeps the index below from wrapping around on an empty menu. A failed ASSERT leaves only
    // this lambda, not the test.
    ASSERT_GT(model->GetCount(), 0u);
    EXPECT_EQ(model->GetCommandIdAt(model->GetCount() - 1), client::ClientHandler::kShowSslInformation);
    EXPECT_TRUE(handler->OnContextMenuCommand(browser, browser->GetMainFrame(), params,
                                              client::ClientHandler::kShowSslInformation, EVENTFLAG_NONE));
  });
  std::string url;
  CefRefPtr<client::RootWindow> information;
  // The window opens after the command has returned, so its state is polled on the UI thread. The
  // URL stays empty until there is exactly one root window with a browser, and the wait ends once
  // that browser shows a data URL.
  EXPECT_TRUE(WaitOnUiFor([&] {
    std::vector<CefRefPtr<client::RootWindow>> windows = context_->manager->GetRootWindows();
    information = windows.size() == 1 ? windows[0] : nullptr;
    url = information && information->GetBrowser() ? information->GetBrowser()->GetMainFrame()->GetURL().ToString()
                                                   : "";
    return url.rfind("data:", 0) == 0;
  }));
  // The window of the report is never taken for the main window: when the main window goes,
  // it goes with the others.
  RunOn(TID_UI, [&] {
    EXPECT_FALSE(context_->manager->FindMainWindow());
    EXPECT_FALSE(context_->manager->FindWindowByKind(orvik::WindowKindMain));
    // Only the URL is set; with the other defaults the new window is the one that FindMainWindow
    // returns.
    auto config = std::make_unique<client::WindowLaunchConfig>();
    config->url = server.Url("/");
    context_->manager->CreateRootWindow(std::move(config));
  });
  CefRefPtr<client::RootWindow> main;
  EXPECT_TRUE(WaitOnUiFor([&] {
    main = context_->manager->FindMainWindow();
    return main && main != information;
  }));
  RunOn(TID_UI, [&] {
    // Only the main window is told to close. The count can reach zero below only if the report's
    // window closes along with it. The references are dropped here as well, on the UI thread.
    if (main) main->CloseWindow(true);
    main = nullptr;
    information = nullptr;
  });
  EXPECT_TRUE(WaitOnUiFor([&] { return context_->manager->WindowCount() == 0; }));
  // The URL was copied while the window was open, so the page can still be examined after the
  // window is gone.
  const std::string prefix = "data:text/html;base64,";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  CefRefPtr<CefBinaryValue> page = CefBase64Decode(url.substr(prefix.size()));
  ASSERT_TRUE(page);
  // The size is passed along because the decoded data is not zero-terminated.
  std::string html(static_cast<const char*>(page->GetRawData()), page->GetSize());
  EXPECT_EQ(html.rfind("<html><head><title>SSL Information</title></head>", 0), 0u);
  EXPECT_NE(html.find("<tr><td>Server</td><td>127.0.0.1:" + std::to_string(server.port()) + "</td></tr>"),
            std::string::npos)
      << html;
  // The version is left open, since it depends on what the browser and the server agree on.
  EXPECT_NE(html.find("<tr><td>SSL Version</td><td>SSL_CONNECTION_VERSION_"), std::string::npos);
  // 14 is the length of the expected ending.
  EXPECT_EQ(html.substr(html.size() - 14), "</body></html>");
  CloseBrowser(browser, sink);
}

}  // namespace
