// The process entry run in this process: a browser run and a second instance. (The embedded
// browser keeps the first command line it sees for the process, so sub-process starts are
// tested in an executable of their own.)
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app_main_test_support.h"
#include "browser/app_paths.h"
#include "browser/main_context.h"
#include "browser/single_instance.h"
#include "orvik-hybrid_win.h"
#include "testing/cef_test_control.h"
#include "testing/loopback_http_server.h"
#include "testing/scoped_known_folders.h"
#include "testing/sentry_testing.h"
#include "testing/temp_dir.h"
#include "win/command_line.h"
#include "win/testing/known_folders_testing.h"

namespace {

using orvik::testing::LoopbackHttpServer;
using orvik::testing::ReadFile;

// The page ends the run by itself. Its promise resolves after 5 ms with 21 * 2, so "async result
// 42" in the log shows that timers and promises worked before window.close().
constexpr char kClosingPage[] =
    "<html><head><title>start</title><script>\n"
    "async function twice(v) { return new Promise(r => setTimeout(() => r(v * 2), 5)); }\n"
    "(async () => { const v = await twice(21); console.log('async result ' + v); window.close(); })();\n"
    "</script></head><body></body></html>";

// The test itself holds the single-instance claim, so the run finds it taken, passes its command
// line on and returns without starting the embedded browser or closing the crash reporter.
TEST_F(AppMainTest, SecondInstanceForwardsAndEndsWithTheBrowsersExitCode) {
  client::SingleInstance first;
  ASSERT_TRUE(first.TryAcquire());
  EXPECT_EQ(Run(L"orvik-hybrid.exe \"orvik-hybrid:talk/abc\""), CefGetExitCode());
  EXPECT_FALSE(cef_testing::IsInitialized());
  EXPECT_EQ(sentry_testing::CloseCount(), 0);
  std::vector<char> buffer(8192);
  int n = first.ring().Read(buffer.data(), static_cast<int>(buffer.size()), 2000);
  // The text starts after 4 leading bytes and is UTF-16, two bytes a unit. Without this fatal
  // check a short or failed read would make n - 4 negative, and the cast would turn it into a huge
  // length.
  ASSERT_GT(n, 4);
  std::u16string text(reinterpret_cast<const char16_t*>(buffer.data() + 4), static_cast<size_t>(n - 4) / 2);
  EXPECT_NE(text.find(u"orvik-hybrid:talk/abc"), std::u16string::npos);
  // The completed command line was forwarded.
  EXPECT_NE(text.find(u"--use-native"), std::u16string::npos);
  first.Stop();
}

TEST_F(AppMainTest, BrowserRunLoadsThePageAndEndsWhenItsWindowCloses) {
  LoopbackHttpServer server;
  server.Serve("/index.html", LoopbackHttpServer::Response{200, "text/html", kClosingPage, {}});
  // Two complete browser runs in one process, without and with the external message pump, so the
  // first must leave nothing behind that stops the second.
  for (const char* pump : {"", " --external-message-pump"}) {
    sentry_testing::ResetCounts();
    // Otherwise the second pass could find the lines the first one logged and succeed without
    // writing its own.
    std::filesystem::remove_all(folders_.local_app_data() / "orvik-desktop" / "logs");
    const std::string line = "orvik-hybrid.exe --url=" + server.Url("/index.html") + pump;
    EXPECT_EQ(Run(std::wstring(line.begin(), line.end())), 0) << pump;
    EXPECT_EQ(client::MainContext::Get(), nullptr);
    EXPECT_FALSE(cef_testing::IsInitialized());
    EXPECT_EQ(sentry_testing::CloseCount(), 1);
    std::string log = ReadFile(folders_.local_app_data() / "orvik-desktop" / "logs" / "ActivityLog.log");
    size_t script = log.find("Console Message: async result 42 Source: ");
    size_t stopped = log.find("streamDeck manager stopped.");
    EXPECT_NE(script, std::string::npos) << log;
    EXPECT_NE(stopped, std::string::npos) << log;
    // A missing line would be npos, the largest size_t, and could satisfy this comparison, so both
    // lines are first checked to be present.
    EXPECT_LT(script, stopped);
  }
}

TEST_F(AppMainTest, UserLogFileStaysAndTheDataFolderDecidesTheCachePath) {
  LoopbackHttpServer server;
  server.Serve("/index.html", LoopbackHttpServer::Response{200, "text/html", kClosingPage, {}});
  orvik::testing::TempDir dir;
  std::filesystem::create_directories(dir / "logs");
  // A user-given log folder and cache path: the log goes there, the cache to the data folder.
  std::string line = "orvik-hybrid.exe --log-severity=verbose --log-file=" + (dir / "logs").string() +
                     " --cache-path=" + (dir / "cache").string() + " --url=" + server.Url("/index.html");
  ASSERT_EQ(Run(std::wstring(line.begin(), line.end())), 0);
  // The switch names a folder, and the log gets its usual file name inside it.
  EXPECT_NE(ReadFile(dir / "logs" / "ActivityLog.log").find("streamDeck manager stopped."), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folders_.local_app_data() / "orvik-desktop" / "logs" / "ActivityLog.log"));
  EXPECT_TRUE(std::filesystem::exists(folders_.local_app_data() / "orvik-desktop" / "cache"));
  EXPECT_FALSE(std::filesystem::exists(dir / "cache"));

  // Without a data folder there is no activity log, and the switch's cache path stays.
  winstub::SetKnownFolderFailure(E_FAIL);
  line = "orvik-hybrid.exe --cache-path=" + (dir / "cache").string() + " --url=" + server.Url("/index.html");
  // Not fatal, so the reset on the next line is reached even when the run returns another code.
  EXPECT_EQ(Run(std::wstring(line.begin(), line.end())), 0);
  winstub::SetKnownFolderFailure(S_OK);
  EXPECT_TRUE(std::filesystem::exists(dir / "cache"));
  // The first run wrote its log to the user's folder, so a file here could come from either run
  // and would be wrong for both.
  EXPECT_FALSE(std::filesystem::exists(folders_.local_app_data() / "orvik-desktop" / "logs" / "ActivityLog.log"));
}

}  // namespace
