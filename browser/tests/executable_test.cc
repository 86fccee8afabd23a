// The built desktop executable, started as a process of its own.
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/loopback_http_server.h"
#include "testing/temp_dir.h"

extern char** environ;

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
    std::vector<std::string> env = {"ORVIK_KNOWN_FOLDERS_ROOT=" + root_.path().string(),
                                    "ORVIK_OBJECT_NAMESPACE=browser-executable-tests"};
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      if (entry.rfind("ORVIK_KNOWN_FOLDERS_ROOT=", 0) != 0 && entry.rfind("ORVIK_OBJECT_NAMESPACE=", 0) != 0)
        env.push_back(entry);
    }
    std::vector<std::string> argv = {ORVIK_HYBRID_EXECUTABLE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argv_ptrs, env_ptrs;
    for (auto& a : argv) argv_ptrs.push_back(a.data());
    argv_ptrs.push_back(nullptr);
    for (auto& e : env) env_ptrs.push_back(e.data());
    env_ptrs.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv_ptrs[0], nullptr, nullptr, argv_ptrs.data(), env_ptrs.data()) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
