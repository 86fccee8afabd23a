// The built desktop executable's own pages have the page API.
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/eventually.h"
#include "testing/executable_run.h"
#include "testing/loopback_http_server.h"
#include "testing/temp_dir.h"

namespace {

using orvik::testing::LoopbackHttpServer;
using orvik::testing::ReadFile;
using orvik::testing::TempDir;

// Prints one line with four facts: the types of gHybrid and getScreenshareMedia, the major API
// version, and the place of gHybrid among the enumerable keys of window. The page then closes its
// window, which lets the application end and the test go on.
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
  // An unset and an empty variable both fall back to the fixed name.
  return orvik::testing::RunExecutable(ORVIK_HYBRID_EXECUTABLE, args, root.path(),
                                       ns && *ns ? ns : "renderer-executable-tests");
}

TEST(ExecutablePageApiTest, TheApplicationsPageSeesTheWindowFunctionsAndGHybrid) {
  TempDir root;
  // The folder is made before the start because the log is later read from below it.
  std::filesystem::create_directories(root.path() / "LocalAppData");
  LoopbackHttpServer server;
  server.Serve("/index.html", LoopbackHttpServer::Response{200, "text/html", kPage, {}});
  EXPECT_EQ(RunExecutable(root, {"--url=" + server.Url("/index.html")}), 0);
  const std::string log = ReadFile(root.path() / "LocalAppData" / "orvik-desktop" / "logs" / "ActivityLog.log");
  // The values read as: gHybrid is an object, getScreenshareMedia is a function, the major version
  // is 1, and -1 means that gHybrid exists on window without being listed by Object.keys.
  EXPECT_NE(log.find("page api object function 1 -1"), std::string::npos) << log;
}

TEST(ExecutablePageApiTest, APageOfAnotherOriginInTheMainWindowHasNoPageApi) {
  TempDir root;
  std::filesystem::create_directories(root.path() / "LocalAppData");
  LoopbackHttpServer app;
  LoopbackHttpServer other;
  const std::string foreign = other.Url("/page.html").replace(0, std::string("http://127.0.0.1").size(),
                                                              "http://localhost");
  // The first page moves on by itself, so the foreign page loads in the main window and not in a
  // popup.
  app.Serve("/index.html", LoopbackHttpServer::Response{
                               200, "text/html", "<script>location.href = '" + foreign + "';</script>", {}});
  other.Serve("/page.html",
              LoopbackHttpServer::Response{200, "text/html",
                                           "<script>console.log('foreign api ' + typeof gHybrid + ' ' +\n"
                                           "                    typeof getScreenshareMedia);\nwindow.close();</script>",
                                           {}});
  EXPECT_EQ(RunExecutable(root, {"--url=" + app.Url("/index.html")}), 0);
  const std::string log = ReadFile(root.path() / "LocalAppData" / "orvik-desktop" / "logs" / "ActivityLog.log");
  // The line has to be present with both types undefined; a page that never loaded would fail the
  // test too.
  EXPECT_NE(log.find("foreign api undefined undefined"), std::string::npos) << log;
}

// Thousands of screen-share requests, each answered by a picker window, with odd arguments or
// none; then the page closes its window and the application ends with every picker.
TEST(ExecutablePageApiTest, APageAskingForThousandsOfPickersThenClosingLetsTheApplicationEnd) {
  TempDir root;
  std::filesystem::create_directories(root.path() / "LocalAppData");
  LoopbackHttpServer server;
  // The 3000 calls go through five argument lists in turn, 600 calls each: none, too few, wrong
  // types and too many. The window closes one second after the last call.
  server.Serve("/index.html",
               LoopbackHttpServer::Response{
                   200, "text/html",
                   "<script>\n"
                   "const odd = [[], [true, 1, () => 0], [null, {}, 'x', 7], [undefined, undefined, 3], [1, 2, {}, []]];\n"
                   "for (let i = 0; i < 3000; i++) getScreenshareMedia(...odd[i % odd.length]);\n"
                   "console.log('asked for pickers');\n"
                   "setTimeout(() => window.close(), 1000);\n"
                   "</script>",
                   {}});
  const char* ns = std::getenv("ORVIK_OBJECT_NAMESPACE");
  // Spawning gives the test the process id, so it can limit the wait and end a process that hangs.
  pid_t pid = orvik::testing::SpawnExecutable(ORVIK_HYBRID_EXECUTABLE, {"--url=" + server.Url("/index.html")},
                                              root.path(), ns && *ns ? ns : "renderer-executable-tests");
  ASSERT_GT(pid, 0);
  int status = 0;
  // With WNOHANG waitpid returns 0 while the process runs and its id once it has ended, filling in
  // status at that moment.
  const bool ended = orvik::testing::Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                                std::chrono::seconds(60));
  if (!ended) {
    // This has to come before the assertion, which leaves the test on failure. The second waitpid
    // blocks until the killed process is reaped.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended);
  // A process ended by a signal has no exit status, so a crash fails here even though it counts as
  // ended above.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string log = ReadFile(root.path() / "LocalAppData" / "orvik-desktop" / "logs" / "ActivityLog.log");
  EXPECT_NE(log.find("asked for pickers"), std::string::npos) << log.substr(0, 4000);
  // The pickers opened up to the bound a page has.
  EXPECT_NE(log.find("has 16 windows open"), std::string::npos);
}

}  // namespace
