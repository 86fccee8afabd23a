// The built desktop executable without a reachable web application: its main window shows the
// offline page from orvik-client.pak beside it.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/eventually.h"
#include "testing/executable_run.h"
#include "testing/temp_dir.h"

namespace {

using orvik::testing::ReadFile;
using orvik::testing::TempDir;

// Starts the executable, waits for `line` in its activity log, then ends it.
bool RunUntilLogged(const std::vector<std::string>& args, const std::string& line, std::string& log) {
  TempDir root;
  std::filesystem::create_directories(root.path() / "LocalAppData");
  const pid_t pid = orvik::testing::SpawnExecutable(ORVIK_HYBRID_EXECUTABLE, args, root.path(),
                                                    "browser-client-executable-tests", {"ORVIK_WEB_APP_TALK_ADDRESS"});
  if (pid < 0) return false;
  const auto path = root.path() / "LocalAppData" / "orvik-desktop" / "logs" / "ActivityLog.log";
  bool seen = orvik::testing::Eventually(
      [&] {
        log = std::filesystem::exists(path) ? ReadFile(path) : std::string();
        return log.find(line) != std::string::npos;
      },
      std::chrono::seconds(30));
  // The offline page stays until the user leaves it.
  kill(pid, SIGKILL);
  orvik::testing::WaitForExit(pid);
  return seen;
}

TEST(ClientExecutableTest, WithoutAWebApplicationTheMainWindowShowsTheOfflinePage) {
  std::string log;
  EXPECT_TRUE(RunUntilLogged({}, "Console Message: orvik is offline; web application: none", log)) << log;
}

TEST(ClientExecutableTest, AnUnreachableWebApplicationGivesTheOfflinePageWithTheWayBack) {
  std::string log;
  EXPECT_TRUE(RunUntilLogged({"--url=http://127.0.0.1:1/app"},
                             "Console Message: orvik is offline; web application: http://127.0.0.1:1/app", log))
      << log;
}

}  // namespace
