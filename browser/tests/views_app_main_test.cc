// The process entry with "use-views": the same start-up opens the page in a Views window, and the
// run ends when the page closes its window.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app_main_test_support.h"
#include "browser/main_context.h"
#include "testing/cef_test_control.h"
#include "testing/loopback_http_server.h"
#include "testing/sentry_testing.h"
#include "testing/views_testing.h"

namespace {

using orvik::testing::LoopbackHttpServer;
using orvik::testing::ReadFile;

// The short delay lets the page load before it closes itself. The console line is written first,
// so finding it in the log proves that the script ran.
constexpr char kClosingPage[] =
    "<html><head><title>start</title><script>\n"
    "setTimeout(() => { console.log('views page ran'); window.close(); }, 50);\n"
    "</script></head><body></body></html>";

TEST_F(AppMainTest, ViewsRunLoadsThePageAndEndsWhenItsWindowCloses) {
  LoopbackHttpServer server;
  server.Serve("/index.html", LoopbackHttpServer::Response{200, "text/html", kClosingPage, {}});
  // Both runs, framed and frameless, share one process, so the second also shows that the first
  // left nothing behind to hinder a new start.
  for (const char* extra : {"", " --hide-frame"}) {
    sentry_testing::ResetCounts();
    // Removes the earlier log, so the console line found below must come from this run.
    std::filesystem::remove_all(folders_.local_app_data() / "orvik-desktop" / "logs");
    const std::string line = "orvik-hybrid.exe --use-views --url=" + server.Url("/index.html") + extra;
    cef_views_testing::SetGlobalCommandLine(line);
    EXPECT_EQ(Run(std::wstring(line.begin(), line.end())), 0) << extra;
    EXPECT_EQ(client::MainContext::Get(), nullptr);
    EXPECT_FALSE(cef_testing::IsInitialized());
    EXPECT_TRUE(cef_views_testing::LiveWindows().empty()) << extra;
    std::string log = ReadFile(folders_.local_app_data() / "orvik-desktop" / "logs" / "ActivityLog.log");
    EXPECT_NE(log.find("views page ran"), std::string::npos) << log;
  }
  // Puts back a line without "use-views" for the tests that follow.
  cef_views_testing::SetGlobalCommandLine("orvik-hybrid.exe");
}

}  // namespace
