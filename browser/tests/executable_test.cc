// The built desktop executable, started as a process of its own.
#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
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
using orvik::testing::ReadFileOrEmpty;
using orvik::testing::TempDir;

constexpr char kClosingPage[] =
    "<html><head><title>start</title><script>\n"
    "const later = (v) => new Promise((resolve) => setTimeout(() => resolve(v * 2), 5));\n"
    "async function main() { const v = await later(21); console.log(`async result ${v}`); window.close(); }\n"
    "main();\n"
    "</script><script>this is not javascript</script></head><body></body></html>";

// Green with a crimson box at its top left; it closes once the test serves "/may-close".
constexpr char kPaintedPage[] =
    "<html><head><title>painted</title></head><body style='margin:0;background:rgb(10,200,30)'>"
    "<div style='width:200px;height:100px;background:rgb(220,20,60)'></div><script>\n"
    "console.log('page api ' + typeof gHybrid);\n"
    "async function closeWhenAllowed() {\n"
    "  while (!(await fetch('/may-close').then((r) => r.ok, () => false)))\n"
    "    await new Promise((resolve) => setTimeout(resolve, 20));\n"
    "  window.close();\n"
    "}\n"
    "closeWhenAllowed();\n"
    "</script></body></html>";

// A child of `parent` that is the engine's web process and has mapped `library`.
bool WebProcessWithLibrary(pid_t parent, const std::string& library) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string stat = ReadFileOrEmpty(entry.path() / "stat");
    const auto end = stat.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(stat.substr(end + 1));
    std::string state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid != parent || ReadFileOrEmpty(entry.path() / "comm").rfind("WebKitWebProces", 0) != 0) continue;
    if (ReadFileOrEmpty(entry.path() / "maps").find(library) != std::string::npos) return true;
  }
  return false;
}

// The pixel at (x, y) of an RGB picture as 0xRRGGBB.
unsigned PixelAt(cairo_surface_t* picture, int x, int y) {
  const unsigned char* row = cairo_image_surface_get_data(picture) + y * cairo_image_surface_get_stride(picture);
  unsigned pixel;
  std::memcpy(&pixel, row + x * 4, 4);
  return pixel & 0xFFFFFFu;
}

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

TEST_F(ExecutableTest, TheWindowPictureShowsTheLaidOutPageWhoseRendererRunsInAWebProcess) {
  std::filesystem::create_directories(root_.path() / "LocalAppData");
  const std::filesystem::path pictures = root_.path() / "pictures";
  std::filesystem::create_directories(pictures);
  LoopbackHttpServer server;
  server.Serve("/index.html", LoopbackHttpServer::Response{200, "text/html", kPaintedPage, {}});
  setenv("ORVIK_WINDOW_PICTURES", pictures.c_str(), 1);
  const pid_t pid = orvik::testing::SpawnExecutable(ORVIK_HYBRID_EXECUTABLE, {"--url=" + server.Url("/index.html")},
                                                    root_.path(), "browser-executable-tests");
  unsetenv("ORVIK_WINDOW_PICTURES");
  ASSERT_GT(pid, 0);
  // The product's renderer application is loaded in the engine's web process, a child of the
  // browser process.
  EXPECT_TRUE(orvik::testing::Eventually([&] { return WebProcessWithLibrary(pid, "orvik_renderer_app.so"); },
                                         std::chrono::seconds(60)));
  // The main window's picture shows the page below the 32-pixel title bar, inside the 8-pixel
  // frame, once it was painted.
  const auto shows_page = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(pictures)) {
      if (entry.path().filename().string().rfind("ORVIK-DESKTOP-", 0) != 0) continue;
      cairo_surface_t* picture = cairo_image_surface_create_from_png(entry.path().c_str());
      const bool shown = cairo_surface_status(picture) == CAIRO_STATUS_SUCCESS &&
                         cairo_image_surface_get_width(picture) > 8 + 300 &&
                         cairo_image_surface_get_height(picture) > 32 + 300 &&
                         PixelAt(picture, 8 + 100, 32 + 50) == 0xDC143Cu &&
                         PixelAt(picture, 8 + 300, 32 + 50) == 0x0AC81Eu &&
                         PixelAt(picture, 8 + 100, 32 + 300) == 0x0AC81Eu;
      cairo_surface_destroy(picture);
      if (shown) return true;
    }
    return false;
  };
  EXPECT_TRUE(orvik::testing::Eventually(shows_page, std::chrono::seconds(60)));
  server.Serve("/may-close", LoopbackHttpServer::Response{200, "text/plain", "yes", {}});
  EXPECT_EQ(orvik::testing::WaitForExit(pid), 0);
  const std::string log = ReadFile(DataFolder() / "logs" / "ActivityLog.log");
  EXPECT_NE(log.find("Console Message: page api object"), std::string::npos) << log;
}

}  // namespace
