// The built desktop executable, started as a process of its own.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/executable_run.h"
#include "testing/loopback_http_server.h"
#include "testing/temp_dir.h"

namespace {

using orvik::testing::LoopbackHttpServer;
using orvik::testing::ReadFile;
using orvik::testing::TempDir;

constexpr char kClosingPage[] =
    "<html><head><title>start</title><script>\n"
    "const later = (v) => new Promise((resolve) => setTimeout(() => resolve(v * 2), 5));\n"
    "async function main() { const v = await later(21); console.log(`async result ${v}`); window.close(); }\n"
    "main();\n"
    "</script><script>this is not javascript</script></head><body></body></html>";

class ExecutableTest : public ::testing::Test {
 protected:
  // Runs the executable with `args` and the test's own folders; returns its exit status.
  int Run(const std::vector<std::string>& args) {
    return orvik::testing::RunExecutable(ORVIK_HYBRID_EXECUTABLE, args, root_.path(), "browser-executable-tests");
  }
  std::filesystem::path DataFolder() const { return root_.path() / "LocalAppData" / "orvik-desktop"; }

  TempDir root_;
};

TEST_F(ExecutableTest, SubProcessTypesEndWithTheirCode) {
  std::filesystem::create_directories(root_.path() / "LocalAppData");
  EXPECT_EQ(Run({"--type=renderer"}), 0);
  EXPECT_EQ(Run({"--type=gpu-process", "--lang=de"}), 0);
  // The crash reporter was set up with the data folder's crash database; no browser data.
  EXPECT_TRUE(std::filesystem::is_directory(DataFolder() / ".sentry-native" / "reports"));
  EXPECT_FALSE(std::filesystem::exists(DataFolder() / "logs" / "ActivityLog.log"));
}

TEST_F(ExecutableTest, BrowserRunLoadsThePageRunsItsScriptsAndQuitsWithItsWindow) {
  std::filesystem::create_directories(root_.path() / "LocalAppData");
  LoopbackHttpServer server;
  server.Serve("/index.html", LoopbackHttpServer::Response{200, "text/html", kClosingPage, {}});
  EXPECT_EQ(Run({"--url=" + server.Url("/index.html")}), 0);
  std::string log = ReadFile(DataFolder() / "logs" / "ActivityLog.log");
  EXPECT_NE(log.find("Console Message: async result 42 Source: "), std::string::npos) << log;
  EXPECT_NE(log.find("streamDeck manager stopped."), std::string::npos) << log;
  // The warm-up ran on the segmentation configurations shipped beside the executable.
  EXPECT_NE(log.find("Starting model warmup procedure..."), std::string::npos) << log;
  EXPECT_NE(log.find("CPU based backend avg time is: "), std::string::npos) << log;
  EXPECT_EQ(log.find("Segmentation warm-up skipped"), std::string::npos) << log;
  EXPECT_LT(log.find("[streamdeck] streamDeck worker started..."), log.find("streamDeck manager stopped.")) << log;
  // The script that does not parse was reported, not fatal.
  EXPECT_NE(log.find("SyntaxError"), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::exists(DataFolder() / "cache"));
}

}  // namespace
