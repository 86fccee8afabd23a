/*
 * Checks, without a real page, how the renderer's own classes behave when something optional is
 * absent: crash reporting, a browser's extra information, or a document with the page API. The
 * tests call the handlers directly and look at what is left behind in crash keys, log lines and a
 * fake frame's scripts. The crash and log switches are shared by the whole test program, so both
 * tests put them back.
 */
#include <gtest/gtest.h>

#include "browser/tests/bridge_fakes.h"
#include "renderer/client_app_renderer.h"
#include "renderer/message_router_delegate.h"
#include "testing/cef_test_control.h"

namespace {

TEST(MessageRouterDelegateTest, SetsTheTestCrashKeysOnlyWithCrashReporting) {
  for (const bool enabled : {true, false}) {
    cef_testing::SetCrashReportingEnabled(enabled);
    // The enabled pass comes first and leaves six keys, which would otherwise still be there in
    // the disabled pass.
    cef_testing::ClearCrashKeys();
    CefRefPtr<client::MessageRouterDelegate> delegate = new client::MessageRouterDelegate();
    delegate->OnWebKitInitialized(nullptr);
    const std::vector<std::pair<std::string, std::string>> expected =
        enabled ? std::vector<std::pair<std::string, std::string>>{{"testkey_small1", "value1_small_renderer"},
                                                                   {"testkey_small2", "value2_small_renderer"},
                                                                   {"testkey_medium1", "value1_medium_renderer"},
                                                                   {"testkey_medium2", "value2_medium_renderer"},
                                                                   {"testkey_large1", "value1_large_renderer"},
                                                                   {"testkey_large2", "value2_large_renderer"}}
                : std::vector<std::pair<std::string, std::string>>{};
    EXPECT_EQ(cef_testing::CrashKeys(), expected) << enabled;
  }
  cef_testing::SetCrashReportingEnabled(false);
  cef_testing::ClearCrashKeys();
}

}  // namespace

namespace {

TEST(ClientAppRendererTest, ABrowserWithoutExtraInformationIsLoggedAndStillTold) {
  std::vector<std::string> lines;
  // The capture writes to the local vector by reference, so it has to be removed before the test
  // returns.
  cef_testing::SetLogCapture([&](int, const std::string& line) { lines.push_back(line); });
  CefRefPtr<client::ClientAppRenderer> app = new client::ClientAppRenderer();
  CefRefPtr<bridge_test::FakeBrowser> browser = new bridge_test::FakeBrowser(3, "http://app.test/");
  app->OnBrowserCreated(browser, nullptr);
  app->OnBrowserCreated(browser, CefDictionaryValue::Create());
  cef_testing::SetLogCapture(nullptr);
  std::size_t errors = 0;
  for (const auto& line : lines) errors += line.find("Extra info dictionary is null.") != std::string::npos;
  // An empty dictionary is not a missing one: of the two calls above, just the one with nullptr
  // logs the error.
  EXPECT_EQ(errors, 1u);
  // With no callbacks a report does nothing; the router claims none of these messages.
  EXPECT_FALSE(app->OnProcessMessageReceived(browser, browser->frame(), PID_BROWSER,
                                             CefProcessMessage::Create("reportTitlebarButtonClicked")));
  // A frame with no document that has the page API runs none of the browser's messages.
  CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("getScreenshareMedia_success");
  reply->GetArgumentList()->SetBool(0, false);
  // No request with id 42 was made, so there is nothing for this answer to complete.
  reply->GetArgumentList()->SetInt(1, 42);
  EXPECT_FALSE(app->OnProcessMessageReceived(browser, browser->frame(), PID_BROWSER, reply));
  EXPECT_FALSE(app->OnProcessMessageReceived(browser, browser->frame(), PID_BROWSER,
                                             CefProcessMessage::Create("launch_url")));
  EXPECT_TRUE(browser->frame()->Scripts().empty());
}

}  // namespace
