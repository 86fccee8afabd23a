// The built desktop executable's own pages have the page API.
#include <cstdlib>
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
  return orvik::testing::RunExecutable(ORVIK_HYBRID_EXECUTABLE, args, root.path(),
                                       ns && *ns ? ns : "renderer-executable-tests");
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

TEST(ExecutablePageApiTest, APageOfAnotherOriginInTheMainWindowHasNoPageApi) {
  TempDir root;
  std::filesystem::create_directories(root.path() / "LocalAppData");
  LoopbackHttpServer app;
  LoopbackHttpServer other;
  const std::string foreign = other.Url("/page.html").replace(0, std::string("http://127.0.0.1").size(),
                                                              "http://localhost");
  app.Serve("/index.html", LoopbackHttpServer::Response{
                               200, "text/html", "<script>location.href = '" + foreign + "';</script>", {}});
  other.Serve("/page.html",
              LoopbackHttpServer::Response{200, "text/html",
                                           "<script>console.log('foreign api ' + typeof gHybrid + ' ' +\n"
                                           "                    typeof getScreenshareMedia);\nwindow.close();</script>",
                                           {}});
  EXPECT_EQ(RunExecutable(root, {"--url=" + app.Url("/index.html")}), 0);
  const std::string log = ReadFile(root.path() / "LocalAppData" / "orvik-desktop" / "logs" / "ActivityLog.log");
  EXPECT_NE(log.find("foreign api undefined undefined"), std::string::npos) << log;
}

}  // namespace
