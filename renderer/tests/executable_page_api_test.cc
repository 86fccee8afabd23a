// The built desktop executable's own pages have the page API.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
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

constexpr char kPage[] =
    "<html><body><script>\n"
    "console.log('page api ' + typeof gHybrid + ' ' + typeof getScreenshareMedia + ' ' +\n"
    "            gHybrid.apiVersion.major + ' ' + Object.keys(window).indexOf('gHybrid'));\n"
    "window.close();\n"
    "</script></body></html>";

int RunExecutable(const TempDir& root, const std::vector<std::string>& args) {
  // Each registration of the test names its own namespace, so that two runs never meet as one
  // instance.
  const char* ns = std::getenv("ORVIK_OBJECT_NAMESPACE");
  std::vector<std::string> env = {"ORVIK_KNOWN_FOLDERS_ROOT=" + root.path().string(),
                                  std::string("ORVIK_OBJECT_NAMESPACE=") + (ns && *ns ? ns : "renderer-executable-tests")};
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

TEST(ExecutablePageApiTest, TheApplicationsPageSeesTheWindowFunctionsAndGHybrid) {
  TempDir root;
  std::filesystem::create_directories(root.path() / "LocalAppData");
  LoopbackHttpServer server;
  server.Serve("/index.html", LoopbackHttpServer::Response{200, "text/html", kPage, {}});
  EXPECT_EQ(RunExecutable(root, {"--url=" + server.Url("/index.html")}), 0);
  const std::string log = ReadFile(root.path() / "LocalAppData" / "orvik-desktop" / "logs" / "ActivityLog.log");
  EXPECT_NE(log.find("page api object function 1 -1"), std::string::npos) << log;
}

}  // namespace
