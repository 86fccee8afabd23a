// The built desktop executable without a reachable web application: its main window shows the
// offline page from orvik-client.pak beside it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/eventually.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace {

using orvik::testing::ReadFile;
using orvik::testing::TempDir;

// Starts the executable, waits for `line` in its activity log, then ends it.
bool RunUntilLogged(const std::vector<std::string>& args, const std::string& line, std::string& log) {
  TempDir root;
  std::filesystem::create_directories(root.path() / "LocalAppData");
  std::vector<std::string> env = {"ORVIK_KNOWN_FOLDERS_ROOT=" + root.path().string(),
                                  "ORVIK_OBJECT_NAMESPACE=browser-client-executable-tests"};
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (entry.rfind("ORVIK_KNOWN_FOLDERS_ROOT=", 0) != 0 && entry.rfind("ORVIK_OBJECT_NAMESPACE=", 0) != 0 &&
        entry.rfind("ORVIK_WEB_APP_TALK_ADDRESS=", 0) != 0)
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
  if (posix_spawn(&pid, argv_ptrs[0], nullptr, nullptr, argv_ptrs.data(), env_ptrs.data()) != 0) return false;
  const auto path = root.path() / "LocalAppData" / "orvik-desktop" / "logs" / "ActivityLog.log";
  bool seen = orvik::testing::Eventually(
      [&] {
        log = std::filesystem::exists(path) ? ReadFile(path) : std::string();
        return log.find(line) != std::string::npos;
      },
      std::chrono::seconds(30));
  // The offline page stays until the user leaves it.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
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
