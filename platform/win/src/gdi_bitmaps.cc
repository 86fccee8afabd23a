// GDI bitmaps and memory DCs over cairo image surfaces, and BitBlt between DCs.
#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "gdi_internal.h"
#include "screen_internal.h"
#include "win/internal/gdi_bitmap.h"
#include "win/internal/gdi_surface.h"
#include "win/screen_capture.h"

namespace orvik_win_internal {
namespace {

// Stores bitmaps as reference-counted cairo image surfaces and copies pixels between them, windows
// and the screen. A memory DC lives in two tables: the general GDI table holds its cairo context,
// and the one here records which bitmap is selected. The usual path is CreateCompatibleDC,
// SelectObject to point the DC at a bitmap, BitBlt to fill it, then GetDIBits to read the pixels
// out. Surfaces are handed out with an added reference, so a copy can go on while the bitmap is
// deleted.
struct MemoryDc {
  HGDIOBJ selected = nullptr;
};

// Handles of this file live apart from the other GDI objects' range.
constexpr std::uintptr_t kFirstHandle = std::uintptr_t{0x70000000} << 16;

// Each bitmap entry owns one surface reference. The DC keys are handles issued by NewWindowDc, not
// numbers from this table's counter.
struct BitmapTables {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, cairo_surface_t*> bitmaps;
  std::unordered_map<std::uintptr_t, MemoryDc> dcs;
  std::uintptr_t next = kFirstHandle;
};
BitmapTables& B() {
  static auto* b = new BitmapTables;
  return *b;
}

std::uintptr_t Key(const void* h) { return reinterpret_cast<std::uintptr_t>(h); }

// The surface a DC reads from and draws on (referenced for the caller); for a memory DC, its
// selected bitmap.
cairo_surface_t* DcTarget(HDC dc) {
  {
    std::lock_guard<std::mutex> lock(B().mutex);
    auto it = B().dcs.find(Key(dc));
    if (it != B().dcs.end()) {
      auto bitmap = B().bitmaps.find(Key(it->second.selected));
      // A memory DC with no live bitmap selected has no target, so BitBlt fails instead of using
      // the 1x1 placeholder surface behind the DC.
      if (bitmap == B().bitmaps.end()) return nullptr;
      return cairo_surface_reference(bitmap->second);
    }
  }
  cairo_t* cr = orvik::win::internal::DcCairo(dc);
  return cr ? cairo_surface_reference(cairo_get_target(cr)) : nullptr;
}

// Memory DCs also have no window, so they must be ruled out through the table before a missing
// window can mean the screen.
bool IsScreenDc(HDC dc) {
  {
    std::lock_guard<std::mutex> lock(B().mutex);
    if (B().dcs.count(Key(dc))) return false;
  }
  return orvik::win::internal::DcCairo(dc) && !orvik::win::internal::DcWindow(dc);
}

}  // namespace

std::size_t LiveBitmaps() {
  std::lock_guard<std::mutex> lock(B().mutex);
  return B().bitmaps.size();
}

}  // namespace orvik_win_internal

using namespace orvik_win_internal;

namespace orvik::win::internal {

// Expects tightly packed rows of `width` pixels, top row first; null pixels give a black bitmap.
// The new table entry takes over the surface's reference.
HBITMAP CreateBitmapFromPixels(int width, int height, const std::uint32_t* pixels) {
  if (width <= 0 || height <= 0) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    // On failure cairo still returns a surface object, which has to be destroyed like a good one.
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y) {
    // Rows are stepped by cairo's stride, which is in bytes and may be larger than width * 4.
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) row[x] = pixels ? (pixels[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF) : 0;
  }
  // Tells cairo that the pixels were changed directly, so that it drops anything cached from
  // before.
  cairo_surface_mark_dirty(s);
  std::lock_guard<std::mutex> lock(B().mutex);
  std::uintptr_t id = B().next += 4;
  B().bitmaps[id] = s;
  return reinterpret_cast<HBITMAP>(id);
}

// The caller gets its own reference and must destroy it; null means the handle is not a bitmap.
cairo_surface_t* BitmapSurface(HBITMAP bitmap) {
  std::lock_guard<std::mutex> lock(B().mutex);
  auto it = B().bitmaps.find(Key(bitmap));
  return it == B().bitmaps.end() ? nullptr : cairo_surface_reference(it->second);
}

}  // namespace orvik::win::internal

HDC CreateCompatibleDC(HDC) {
  // A DC of its own that draws on the bitmap selected into it.
  HDC dc = NewWindowDc(nullptr, nullptr);
  std::lock_guard<std::mutex> lock(B().mutex);
  // This entry is what marks the handle as a memory DC. Without it IsScreenDc would take the DC
  // for the screen, since it has no window.
  B().dcs[Key(dc)] = MemoryDc{};
  return dc;
}

HBITMAP CreateCompatibleBitmap(HDC, int cx, int cy) {
  // A 32-bit display: every compatible bitmap has 32 bits per pixel.
  return orvik::win::internal::CreateBitmapFromPixels(cx, cy, nullptr);
}

// Accepts bitmaps alone; a brush or region handle returns null and changes nothing.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  std::lock_guard<std::mutex> lock(B().mutex);
  auto dc = B().dcs.find(Key(hdc));
  if (dc == B().dcs.end() || !B().bitmaps.count(Key(h))) return nullptr;
  HGDIOBJ previous = dc->second.selected;
  dc->second.selected = h;
  // Moves the DC's cairo context to the bitmap as well, so drawing through DcCairo and copying
  // through DcTarget reach the same pixels.
  RetargetDc(hdc, B().bitmaps[Key(h)]);
  // A fresh memory DC holds a 1x1 stock bitmap; callers only test for non-null.
  return previous ? previous : reinterpret_cast<HGDIOBJ>(hdc);
}

BOOL DeleteDC(HDC hdc) {
  {
    std::lock_guard<std::mutex> lock(B().mutex);
    // Window and screen DCs are not in this table and are refused. The selected bitmap is not
    // deleted along with the DC.
    if (!B().dcs.erase(Key(hdc))) return FALSE;
  }
  FreeWindowDc(hdc);
  return TRUE;
}

BOOL DeleteObject(HGDIOBJ h) {
  cairo_surface_t* s = nullptr;
  {
    std::lock_guard<std::mutex> lock(B().mutex);
    auto it = B().bitmaps.find(Key(h));
    // Anything that is not a bitmap goes to the general table, which handles brushes and regions.
    if (it == B().bitmaps.end()) return orvik::win::internal::DeleteGdiObject(h);
    s = it->second;
    B().bitmaps.erase(it);
    // Deselecting the bitmap everywhere keeps DCs from holding a dead handle. Their cairo contexts
    // still reference the surface, so its pixels stay until those are released too.
    for (auto& [id, dc] : B().dcs)
      if (dc.selected == h) dc.selected = nullptr;
  }
  cairo_surface_destroy(s);
  return TRUE;
}

int GetObjectW(HGDIOBJ h, int c, LPVOID pv) {
  cairo_surface_t* s = orvik::win::internal::BitmapSurface(reinterpret_cast<HBITMAP>(h));
  if (!s) return 0;
  BITMAP bm{};
  bm.bmWidth = cairo_image_surface_get_width(s);
  bm.bmHeight = cairo_image_surface_get_height(s);
  bm.bmWidthBytes = bm.bmWidth * 4;
  bm.bmPlanes = 1;
  bm.bmBitsPixel = 32;  // a device bitmap of a 32-bit display
  cairo_surface_destroy(s);
  // A null buffer asks for the needed size; a buffer that is too small yields 0 and is left
  // untouched.
  if (!pv) return static_cast<int>(sizeof(BITMAP));
  if (c < static_cast<int>(sizeof(BITMAP))) return 0;
  std::memcpy(pv, &bm, sizeof(bm));
  return static_cast<int>(sizeof(BITMAP));
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  // CAPTUREBLT is masked off before the comparison, so SRCCOPY passes with or without it and other
  // raster operations are refused.
  if ((rop & ~static_cast<DWORD>(CAPTUREBLT)) != SRCCOPY || cx < 0 || cy < 0) return FALSE;
  cairo_surface_t* target = DcTarget(hdc);
  if (!target) return FALSE;
  cairo_surface_t* source = nullptr;
  int sx = x1, sy = y1;
  if (IsScreenDc(hdcSrc)) {
    source = ScreenPicture(RECT{x1, y1, x1 + cx, y1 + cy});
    // The screen picture was taken for just the requested rectangle, so its pixel (0,0) already
    // corresponds to (x1,y1).
    sx = sy = 0;
  } else {
    source = DcTarget(hdcSrc);
  }
  if (!source) {
    cairo_surface_destroy(target);
    return FALSE;
  }
  // A fresh context leaves the DC's own clip, source and transform out of the copy.
  cairo_t* cr = cairo_create(target);
  cairo_rectangle(cr, x, y, cx, cy);
  cairo_clip(cr);
  // The copy is put together aside and written in one step: a window's picture, which other
  // threads read while it is drawn, never shows the black it starts from.
  cairo_push_group(cr);
  // What lies outside the source reads as black, as a copy from beyond a window does.
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  // Places the source so that its pixel (sx,sy) lands on (x,y): with x = 10 and sx = 4 its left
  // edge sits at 6, and column 4 falls on 10. Since this goes into the group, overlapping copies
  // within one surface read the old pixels.
  cairo_set_source_surface(cr, source, x - sx, y - sy);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_NONE);
  cairo_paint(cr);
  cairo_pop_group_to_source(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(target);
  cairo_surface_destroy(source);
  cairo_surface_destroy(target);
  return TRUE;
}

int GetDIBits(HDC, HBITMAP hbm, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO bmi, UINT usage) {
  if (!bmi || usage != DIB_RGB_COLORS) return 0;
  cairo_surface_t* s = orvik::win::internal::BitmapSurface(hbm);
  if (!s) return 0;
  cairo_surface_flush(s);
  const LONG width = cairo_image_surface_get_width(s);
  const LONG height = cairo_image_surface_get_height(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int src_stride = cairo_image_surface_get_stride(s);
  BITMAPINFOHEADER& h = bmi->bmiHeader;
  int result = 0;
  // Without a buffer this is a query: the header is filled with the bitmap's format and the height
  // is returned.
  if (!bits) {
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(width * 4 * height);
    result = static_cast<int>(height);
  } else if (h.biSize >= sizeof(BITMAPINFOHEADER) && h.biCompression == BI_RGB && h.biWidth == width &&
             (h.biBitCount == 32 || h.biBitCount == 24) && h.biHeight != 0 &&
             (h.biHeight < 0 ? -h.biHeight : h.biHeight) == height && start < static_cast<UINT>(height)) {
    // Reached when the header matches the bitmap's size and asks for 24 or 32 uncompressed bits;
    // there is no scaling, and other requests return 0.
    const LONG rows = height;
    // Clamped to the rows left after `start`; the branch condition keeps `start` below the height,
    // so the subtraction cannot wrap.
    const UINT count = std::min<UINT>(lines, static_cast<UINT>(rows) - start);
    // DIB rows are padded to 4 bytes: 3 pixels at 24 bits are 72 bits, which round up to 3 words,
    // or 12 bytes.
    const std::size_t stride = ((static_cast<std::size_t>(width) * h.biBitCount + 31) / 32) * 4;
    auto* out = static_cast<BYTE*>(bits);
    for (UINT i = 0; i < count; ++i) {
      const UINT dib_row = start + i;  // rows counted from the first row of the DIB's memory
      // A positive height means bottom-up memory: with 4 rows, DIB row 0 is surface row 3. A
      // negative height keeps the surface's order.
      const LONG top_row = h.biHeight > 0 ? rows - 1 - static_cast<LONG>(dib_row) : static_cast<LONG>(dib_row);
      const auto* src = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(top_row) * src_stride);
      // Output begins at the start of the buffer even when `start` is above 0.
      BYTE* dst = out + static_cast<std::size_t>(i) * stride;
      for (LONG x = 0; x < width; ++x) {
        const std::uint32_t p = src[x];
        const int bytes = h.biBitCount / 8;
        // Pixels are 0xRRGGBB values, so the low byte written first gives the DIB's blue, green,
        // red order.
        dst[x * bytes + 0] = static_cast<BYTE>(p);
        dst[x * bytes + 1] = static_cast<BYTE>(p >> 8);
        dst[x * bytes + 2] = static_cast<BYTE>(p >> 16);
        if (bytes == 4) dst[x * 4 + 3] = 0;
      }
    }
    result = static_cast<int>(count);
  }
  cairo_surface_destroy(s);
  return result;
}
