// Displays: a configurable list (one 1920x1080 display with a 40-pixel task bar by default).
#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

#include "include/views/cef_display.h"
#include "testing/cef_test_control.h"

namespace {

std::mutex g_mutex;
std::vector<cef_testing::DisplaySpec>& Specs() {
  static auto* specs = new std::vector<cef_testing::DisplaySpec>{
      {1, CefRect(0, 0, 1920, 1080), CefRect(0, 0, 1920, 1040), 1.0f, 0}};
  return *specs;
}

CefRect Scale(const CefRect& r, float f) {
  int x = static_cast<int>(std::floor(r.x * f));
  int y = static_cast<int>(std::floor(r.y * f));
  int right = static_cast<int>(std::ceil((r.x + r.width) * f));
  int bottom = static_cast<int>(std::ceil((r.y + r.height) * f));
  return CefRect(x, y, right - x, bottom - y);
}

CefPoint ScalePoint(const CefPoint& p, float f) {
  return CefPoint(static_cast<int>(std::lround(p.x * f)), static_cast<int>(std::lround(p.y * f)));
}

long long Overlap(const CefRect& a, const CefRect& b) {
  long long w = std::min<long long>(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  long long h = std::min<long long>(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return (w > 0 && h > 0) ? w * h : 0;
}

// Squared distance from a point to a rectangle (0 inside).
long long Distance(const CefRect& r, int px, int py) {
  long long dx = px < r.x ? r.x - px : (px >= r.x + r.width ? px - (r.x + r.width - 1) : 0);
  long long dy = py < r.y ? r.y - py : (py >= r.y + r.height ? py - (r.y + r.height - 1) : 0);
  return dx * dx + dy * dy;
}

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
  const auto& specs = Specs();
  const cef_testing::DisplaySpec* best = nullptr;
  long long best_overlap = 0;
  for (auto& s : specs) {
    long long o = Overlap(pixels ? Scale(s.bounds, s.scale) : s.bounds, r);
    if (o > best_overlap) best = &s, best_overlap = o;
  }
  if (best) return best;
  long long best_distance = LLONG_MAX;
  int cx = r.x + r.width / 2, cy = r.y + r.height / 2;
  for (auto& s : specs) {
    long long d = Distance(pixels ? Scale(s.bounds, s.scale) : s.bounds, cx, cy);
    if (d < best_distance) best = &s, best_distance = d;
  }
  return best;
}

}  // namespace

CefRefPtr<CefDisplay> CefDisplay::GetPrimaryDisplay() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Specs().empty() ? nullptr : new DisplayImpl(Specs().front());
}

CefRefPtr<CefDisplay> CefDisplay::GetDisplayNearestPoint(const CefPoint& point, bool input_pixel_coords) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto* s = Match(CefRect(point.x, point.y, 1, 1), input_pixel_coords);
  return s ? new DisplayImpl(*s) : nullptr;
}

CefRefPtr<CefDisplay> CefDisplay::GetDisplayMatchingBounds(const CefRect& bounds, bool input_pixel_coords) {
  std::lock_guard<std::mutex> lock(g_mutex);
  CefRect r = bounds;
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
  return s ? Scale(rect, s->scale) : rect;
}

CefRect CefDisplay::ConvertScreenRectFromPixels(const CefRect& rect) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto* s = Match(rect, true);
  return s ? Scale(rect, 1.0f / s->scale) : rect;
}

namespace cef_testing {

void SetDisplays(std::vector<DisplaySpec> displays) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Specs() = std::move(displays);
}

void ResetDisplays() {
  SetDisplays({{1, CefRect(0, 0, 1920, 1080), CefRect(0, 0, 1920, 1040), 1.0f, 0}});
}

}  // namespace cef_testing
