// The splash screen on its own thread: window size and place by DPI, the animation's frames and
// the picture it shows.
#include <gtest/gtest.h>

#include <windows.h>

#include "browser/splash_screen.h"
#include "testing/eventually.h"
#include "win/testing/window_testing.h"

namespace {

namespace wt = orvik::win::testing;

std::wstring Asset(const char* name) {
  std::string path = std::string(ORVIK_ASSETS_DIR) + "/" + name;
  return std::wstring(path.begin(), path.end());
}

TEST(SplashScreenTest, MissingPicturesAreReported) {
  try {
    orvik::SplashScreen splash(Asset("splash.png"), Asset("missing.gif"), nullptr);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unable to load resources for splash screen!");
  }
}

TEST(SplashScreenTest, ShowsCentredAnimatesAndCloses) {
  const std::size_t gdi = wt::LiveGdiObjects();
  for (UINT dpi : {96u, 144u}) {
    SCOPED_TRACE(dpi);
    wt::SetMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, dpi}});
    orvik::SplashScreen splash(Asset("splash.png"), Asset("waiting.gif"), nullptr);
    splash.Close();  // before Show: nothing
    splash.Show();
    ASSERT_TRUE(orvik::testing::Eventually([&] { return splash.GetWindowHandle() && splash.frame_index() >= 2; }));
    HWND hwnd = splash.GetWindowHandle();
    RECT r;
    GetWindowRect(hwnd, &r);
    const int w = 480 * static_cast<int>(dpi) / 96, h = 270 * static_cast<int>(dpi) / 96;
    EXPECT_EQ(r.right - r.left, w);
    EXPECT_EQ(r.bottom - r.top, h);
    EXPECT_EQ(r.left, (1920 - w) / 2);
    EXPECT_EQ(r.top, (1080 - h) / 2);
    // The eight frames go round.
    ASSERT_TRUE(orvik::testing::Eventually([&] { return splash.frame_index() == 0; }));

    auto picture = wt::CaptureWindow(hwnd);
    // Background picture at the top left, the animation's ring (200 x 150, not scaled) at the
    // bottom centre, and the white text below it.
    EXPECT_NEAR(static_cast<int>(picture.Rgb(2, 2) >> 16), 30, 3);
    const int ring_x = w / 2 - 100 + 100 + 40, ring_y = h - 150 + 75;
    EXPECT_EQ(picture.Rgb(ring_x, ring_y), 0x3C3278u);
    bool white_text = false;
    for (int y = h - 50; y < h - 20; ++y)
      for (int x = w / 2 - 50; x < w / 2 + 50; ++x) white_text |= picture.Rgb(x, y) == 0xFFFFFFu;
    EXPECT_TRUE(white_text);
    if (const char* folder = std::getenv("ORVIK_TEST_PICTURES"))
      wt::SaveWindowPicture(hwnd, std::string(folder) + "/splash-" + std::to_string(dpi) + ".png");

    splash.Close();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(splash.IsRunning());
    splash.Close();
  }
  // The memory DC and its back buffer went with the splash screens.
  EXPECT_EQ(wt::LiveGdiObjects(), gdi);
  wt::SetMonitors({});
}

}  // namespace
