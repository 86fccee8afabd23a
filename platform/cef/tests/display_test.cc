#include <gtest/gtest.h>

#include <climits>

#include "include/views/cef_display.h"
#include "testing/cef_test_control.h"

namespace {

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 1920x1080 display and, to its right, a 2560x1440-pixel display at 150 % (1707x960 DIP).
    cef_testing::SetDisplays({{1, CefRect(0, 0, 1920, 1080), CefRect(0, 0, 1920, 1040), 1.0f, 0},
                              {2, CefRect(1920, 0, 1707, 960), CefRect(1920, 0, 1707, 920), 1.5f, 0}});
  }
  void TearDown() override { cef_testing::ResetDisplays(); }
};

TEST_F(DisplayTest, MatchesByLargestOverlapThenNearest) {
  struct Case {
    CefRect bounds;
    int64_t id;
  } cases[] = {
      {CefRect(100, 100, 800, 600), 1},
      {CefRect(1800, 100, 800, 600), 2},     // mostly on the second display
      {CefRect(-50, 10, 5000, 300), 1},      // overlaps both, more of the first
      {CefRect(-3000, -3000, 10, 10), 1},    // on none: the nearest
      {CefRect(5000, 100, 10, 10), 2},
      {CefRect(100, 100, 0, 0), 1},          // empty bounds still match
  };
  for (auto& c : cases)
    EXPECT_EQ(CefDisplay::GetDisplayMatchingBounds(c.bounds, false)->GetID(), c.id) << c.bounds.x;
  EXPECT_EQ(CefDisplay::GetDisplayMatchingBounds(CefRect(1920, 0, 100, 100), false)->GetWorkArea(),
            CefRect(1920, 0, 1707, 920));
  // In pixels the second display starts at 2880.
  EXPECT_EQ(CefDisplay::GetDisplayMatchingBounds(CefRect(2000, 0, 500, 500), true)->GetID(), 1);
  EXPECT_EQ(CefDisplay::GetDisplayMatchingBounds(CefRect(3000, 0, 500, 500), true)->GetID(), 2);
}

TEST_F(DisplayTest, BoundsNearTheIntegerLimitMatchWithoutOverflow) {
  // Stored window bounds are read back as they were written, whatever their values.
  struct Case {
    CefRect bounds;
    int64_t id;
    int64_t pixels_id;  // the same bounds taken as pixels
  } cases[] = {
      // Right edge past INT_MAX: in DIP most lies on the first display, in pixels on the second.
      {CefRect(100, 100, INT_MAX, 300), 1, 2},
      {CefRect(INT_MAX - 100, 0, 1000, 100), 2, 2},        // far to the right of both
      {CefRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), 1, 1},  // far up and left
      {CefRect(INT_MAX, INT_MAX, INT_MAX, INT_MAX), 2, 2},
  };
  for (auto& c : cases) {
    EXPECT_EQ(CefDisplay::GetDisplayMatchingBounds(c.bounds, false)->GetID(), c.id) << c.bounds.x;
    EXPECT_EQ(CefDisplay::GetDisplayMatchingBounds(c.bounds, true)->GetID(), c.pixels_id) << c.bounds.x;
  }
  const CefRect pixels = CefDisplay::ConvertScreenRectToPixels(CefRect(2000, 0, INT_MAX - 2000, 10));
  EXPECT_EQ(pixels.x, 3000);
  EXPECT_EQ(pixels.width, INT_MAX - 3000) << "saturates at the integer limit";
  CefPoint far(INT_MAX, INT_MIN);
  CefDisplay::GetDisplayNearestPoint(CefPoint(2000, 10), false)->ConvertPointToPixels(far);
  EXPECT_EQ(far, CefPoint(INT_MAX, INT_MIN));
}

TEST_F(DisplayTest, ConvertsWithTheScaleOfTheDisplay) {
  EXPECT_EQ(CefDisplay::ConvertScreenRectToPixels(CefRect(10, 10, 100, 50)), CefRect(10, 10, 100, 50));
  EXPECT_EQ(CefDisplay::ConvertScreenRectFromPixels(CefRect(3000, 300, 300, 150)), CefRect(2000, 200, 200, 100));
  EXPECT_EQ(CefDisplay::ConvertScreenRectToPixels(CefRect(2000, 200, 200, 100)), CefRect(3000, 300, 300, 150));
  EXPECT_EQ(CefDisplay::GetDisplayCount(), 2u);
  EXPECT_EQ(CefDisplay::GetPrimaryDisplay()->GetID(), 1);
  CefPoint p(10, 20);
  CefDisplay::GetDisplayNearestPoint(CefPoint(2000, 10), false)->ConvertPointToPixels(p);
  EXPECT_EQ(p, CefPoint(15, 30));
}

}  // namespace
