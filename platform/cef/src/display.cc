// Displays: a configurable list (one 1920x1080 display with a 40-pixel task bar by default).
#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

#include "include/views/cef_display.h"
#include "testing/cef_test_control.h"

namespace {

// Guards the list behind Specs(). Match returns a pointer into that list, so callers keep the lock
// until they have finished with the entry.
std::mutex g_mutex;
std::vector<cef_testing::DisplaySpec>& Specs() {
  static auto* specs = new std::vector<cef_testing::DisplaySpec>{
      {1, CefRect(0, 0, 1920, 1080), CefRect(0, 0, 1920, 1040), 1.0f, 0}};
  return *specs;
}

// Edges are summed in 64 bits: stored window bounds may lie anywhere in the int range.
long long Right(const CefRect& r) { return static_cast<long long>(r.x) + r.width; }
long long Bottom(const CefRect& r) { return static_cast<long long>(r.y) + r.height; }

// Converting an out-of-range double to int is undefined behaviour, so both ends saturate: 3e9
// becomes INT_MAX. The negated test catches NaN because comparisons with it are false.
int ClampToInt(double v) {
  if (!(v > INT_MIN)) return INT_MIN;  // also NaN
  if (v >= INT_MAX) return INT_MAX;
  return static_cast<int>(v);
}

// Products in float as ever; only the conversion back to int saturates.
CefRect Scale(const CefRect& r, float f) {
  // Rounds outwards, so the result covers the whole scaled area. (1, 0, 3, 2) at 1.5 has x =
  // floor(1.5) = 1 and right = ceil(6) = 6, giving (1, 0, 5, 3).
  int x = ClampToInt(std::floor(r.x * f));
  int y = ClampToInt(std::floor(r.y * f));
  long long right = ClampToInt(std::ceil(static_cast<float>(Right(r)) * f));
  long long bottom = ClampToInt(std::ceil(static_cast<float>(Bottom(r)) * f));
  // Two int edges can lie further apart than an int holds, hence the 64-bit difference; a negative
  // size becomes 0.
  return CefRect(x, y, static_cast<int>(std::clamp<long long>(right - x, 0, INT_MAX)),
                 static_cast<int>(std::clamp<long long>(bottom - y, 0, INT_MAX)));
}

// Rounds to nearest with halves away from zero: 3 at 1.5 is 4.5 and becomes 5, and -3 becomes -5.
CefPoint ScalePoint(const CefPoint& p, float f) {
  return CefPoint(ClampToInt(std::round(p.x * f)), ClampToInt(std::round(p.y * f)));
}

long long Overlap(const CefRect& a, const CefRect& b) {
  long long w = std::min(Right(a), Right(b)) - std::max(a.x, b.x);
  long long h = std::min(Bottom(a), Bottom(b)) - std::max(a.y, b.y);
  // Rectangles that merely touch have a width or height of 0 here and do not count as overlapping.
  return (w > 0 && h > 0) ? w * h : 0;
}

// Squared distance from a point to a rectangle (0 inside); in double, as the square of a
// distance between 64-bit edges may not fit into 64 bits.
double Distance(const CefRect& r, long long px, long long py) {
  // Right and Bottom lie one past the last pixel, so the distance is taken to Right - 1: for a
  // display spanning 0 to 1920, px = 1920 gives 1, not 0.
  long long dx = px < r.x ? r.x - px : (px >= Right(r) ? px - (Right(r) - 1) : 0);
  long long dy = py < r.y ? r.y - py : (py >= Bottom(r) ? py - (Bottom(r) - 1) : 0);
  return static_cast<double>(dx) * dx + static_cast<double>(dy) * dy;
}

// Holds its own copy of the spec, so it stays valid, with the old values, after SetDisplays
// replaces the list.
class DisplayImpl : public CefDisplay {
 public:
  explicit DisplayImpl(const cef_testing::DisplaySpec& spec) : spec_(spec) {}
  int64_t GetID() override { return spec_.id; }
  float GetDeviceScaleFactor() override { return spec_.scale; }
  void ConvertPointToPixels(CefPoint& point) override { point = ScalePoint(point, spec_.scale); }
  void ConvertPointFromPixels(CefPoint& point) override { point = ScalePoint(point, 1.0f / spec_.scale); }
  CefRect GetBounds() override { return spec_.bounds; }
  CefRect GetWorkArea() override { return spec_.work_area; }
  int GetRotation() override { return spec_.rotation; }

 private:
  cef_testing::DisplaySpec spec_;
  IMPLEMENT_REFCOUNTING(DisplayImpl);
};

// The display whose (DIP or pixel) bounds best match `r`.
const cef_testing::DisplaySpec* Match(const CefRect& r, bool pixels) {
  // The largest overlap wins. If nothing overlaps, the display nearest to the centre of `r` is
  // taken, so null comes back for an empty list alone. Both comparisons are strict, which gives
  // ties to the display listed first.
  const auto& specs = Specs();
  const cef_testing::DisplaySpec* best = nullptr;
  long long best_overlap = 0;
  for (auto& s : specs) {
    long long o = Overlap(pixels ? Scale(s.bounds, s.scale) : s.bounds, r);
    if (o > best_overlap) best = &s, best_overlap = o;
  }
  if (best) return best;
  double best_distance = 0;
  // The 2LL makes the sum 64-bit, so a centre near the end of the int range does not overflow.
  long long cx = r.x + r.width / 2LL, cy = r.y + r.height / 2LL;
  for (auto& s : specs) {
    double d = Distance(pixels ? Scale(s.bounds, s.scale) : s.bounds, cx, cy);
    if (!best || d < best_distance) best = &s, best_distance = d;
  }
  return best;
}

}  // namespace

CefRefPtr<CefDisplay> CefDisplay::GetPrimaryDisplay() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The first entry in the list is the primary display.
  return Specs().empty() ? nullptr : new DisplayImpl(Specs().front());
}

CefRefPtr<CefDisplay> CefDisplay::GetDisplayNearestPoint(const CefPoint& point, bool input_pixel_coords) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A 1x1 rectangle makes the overlap test ask whether the display contains the point.
  const auto* s = Match(CefRect(point.x, point.y, 1, 1), input_pixel_coords);
  return s ? new DisplayImpl(*s) : nullptr;
}

CefRefPtr<CefDisplay> CefDisplay::GetDisplayMatchingBounds(const CefRect& bounds, bool input_pixel_coords) {
  std::lock_guard<std::mutex> lock(g_mutex);
  CefRect r = bounds;
  // An empty rectangle overlaps nothing; one pixel lets its position still select the display that
  // contains it.
  if (r.width <= 0) r.width = 1;
  if (r.height <= 0) r.height = 1;
  const auto* s = Match(r, input_pixel_coords);
  return s ? new DisplayImpl(*s) : nullptr;
}

size_t CefDisplay::GetDisplayCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Specs().size();
}

void CefDisplay::GetAllDisplays(std::vector<CefRefPtr<CefDisplay>>& displays) {
  std::lock_guard<std::mutex> lock(g_mutex);
  displays.clear();
  for (auto& s : Specs()) displays.push_back(new DisplayImpl(s));
}

CefPoint CefDisplay::ConvertScreenPointToPixels(const CefPoint& point) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto* s = Match(CefRect(point.x, point.y, 1, 1), false);
  // Scales about the origin of the screen, not of the display: with a scale of 1.5, x = 1920
  // becomes 2880. Without displays the point is returned unchanged.
  return s ? ScalePoint(point, s->scale) : point;
}

CefPoint CefDisplay::ConvertScreenPointFromPixels(const CefPoint& point) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto* s = Match(CefRect(point.x, point.y, 1, 1), true);
  return s ? ScalePoint(point, 1.0f / s->scale) : point;
}

CefRect CefDisplay::ConvertScreenRectToPixels(const CefRect& rect) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto* s = Match(rect, false);
  // The whole rectangle takes the scale of its best match, even where it reaches onto other
  // displays.
  return s ? Scale(rect, s->scale) : rect;
}

CefRect CefDisplay::ConvertScreenRectFromPixels(const CefRect& rect) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto* s = Match(rect, true);
  // Scale rounds outwards here too, so a rectangle converted to pixels and back may come out
  // larger than it was.
  return s ? Scale(rect, 1.0f / s->scale) : rect;
}

namespace cef_testing {

// An empty list is allowed; the lookups then return null and the conversions return their input.
void SetDisplays(std::vector<DisplaySpec> displays) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Specs() = std::move(displays);
}

void ResetDisplays() {
  // SetDisplays takes g_mutex, so it must not be held here.
  SetDisplays({{1, CefRect(0, 0, 1920, 1080), CefRect(0, 0, 1920, 1040), 1.0f, 0}});
}

}  // namespace cef_testing
