// GDI on cairo: brushes, regions as exact set expressions over rectangles, device contexts over
// window surfaces, and rectangle helpers.
#include <cairo.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "../testing/window_testing.h"
#include "gdi_internal.h"
#include "win/internal/gdi_surface.h"
#include "win/window_layout.h"

namespace orvik_win_internal {
namespace {

// Keeps brushes, regions and device contexts in one mutex-guarded table and hands out the table
// keys as opaque handles. A region is a tree of set operations over rectangles: creating and
// combining regions builds nodes, while hit tests and box queries walk them. A window's DC begins
// in NewWindowDc, lends its cairo context to drawing code through DcCairo, and ends in
// FreeWindowDc. The rectangle helpers keep no state and also do the box arithmetic for regions.
struct RegionNode {
  int op = RGN_COPY;  // RGN_COPY: a rectangle; otherwise `op` of left and right
  RECT rect{};
  // Nodes are const once linked, so several regions can share a subtree. Changing a region swaps
  // its root pointer and leaves every tree built from the old root intact.
  std::shared_ptr<const RegionNode> left, right;
};

// The table entry holds one reference on the surface and one on the context. Copying this struct
// takes no further references, so exactly one holder may release them.
struct DcInfo {
  HWND hwnd = nullptr;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  SIZE size{};
};

struct GdiObject {
  enum Kind { kBrush, kRegion, kDc } kind = kBrush;
  COLORREF color = 0;
  // Stock brushes outlive DeleteGdiObject and are left out of the live object count.
  bool stock = false;
  std::shared_ptr<const RegionNode> region;
  DcInfo dc;
};

struct GdiTables {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, GdiObject> objects;
  std::uintptr_t next = 0x20000;
};
// The tables are allocated once and not destroyed, so handles still work while other static
// objects are being torn down.
GdiTables& G() {
  static auto* g = new GdiTables;
  return *g;
}

// Takes the mutex itself, so callers must not hold it. Ids grow by 4 from the start value, giving
// 0x20004 first, and a deleted id is not handed out again, so a stale handle does not reach a
// newer object.
std::uintptr_t Add(GdiObject o) {
  std::lock_guard<std::mutex> lock(G().mutex);
  std::uintptr_t id = G().next += 4;
  G().objects.emplace(id, std::move(o));
  return id;
}

// The caller must hold the mutex for the lookup and for as long as it uses the returned pointer.
// The kind check makes a region handle passed as a brush count as unknown.
GdiObject* Find(const void* h, GdiObject::Kind kind) {
  auto it = G().objects.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == G().objects.end() || it->second.kind != kind) return nullptr;
  return &it->second;
}

// Evaluates the tree for one point. Right and bottom edges are outside: with (0,0,10,10) minus
// (5,0,10,10), the point (4,0) is in both left and not right, so it is inside, while (5,0) is in
// both and drops out.
bool InRegion(const RegionNode* n, int x, int y) {
  if (!n) return false;
  if (n->op == RGN_COPY) return x >= n->rect.left && x < n->rect.right && y >= n->rect.top && y < n->rect.bottom;
  bool a = InRegion(n->left.get(), x, y);
  bool b = InRegion(n->right.get(), x, y);
  switch (n->op) {
    case RGN_AND: return a && b;
    case RGN_OR: return a || b;
    case RGN_XOR: return a != b;
    case RGN_DIFF: return a && !b;
    default: return false;
  }
}

// Gives a rectangle that bounds the region, derived from the children's boxes and not from exact
// coverage. AND of (0,0,10,10) and (5,5,20,20) gives (5,5,10,10); DIFF keeps the left box whole,
// and OR and XOR take the union.
RECT Box(const RegionNode* n) {
  if (!n) return {0, 0, 0, 0};
  if (n->op == RGN_COPY) return n->rect;
  RECT a = Box(n->left.get()), b = Box(n->right.get()), out{0, 0, 0, 0};
  switch (n->op) {
    case RGN_AND: IntersectRect(&out, &a, &b); return out;
    case RGN_DIFF: return a;
    default: UnionRect(&out, &a, &b); return out;
  }
}

}  // namespace

COLORREF BrushColor(HBRUSH brush) {
  std::lock_guard<std::mutex> lock(G().mutex);
  GdiObject* o = Find(brush, GdiObject::kBrush);
  // An unknown handle, or one of another kind, paints white.
  return o ? o->color : RGB(255, 255, 255);
}

HDC NewWindowDc(HWND hwnd, cairo_surface_t* surface) {
  GdiObject o{};
  o.kind = GdiObject::kDc;
  o.dc.hwnd = hwnd;
  // Without a surface, a 1x1 image stands in so that the DC still has a valid context. Both
  // branches leave the DC owning one reference: the new image's own, or the one added to the
  // caller's surface.
  if (!surface) surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  else cairo_surface_reference(surface);
  o.dc.surface = surface;
  o.dc.cr = cairo_create(surface);
  o.dc.size = {cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)};
  return reinterpret_cast<HDC>(Add(std::move(o)));
}

// Swaps surface and context under an unchanged handle. A context fetched earlier through DcCairo
// is destroyed here, so callers must fetch it again afterwards.
bool RetargetDc(HDC dc, cairo_surface_t* surface) {
  if (!surface) return false;
  cairo_t* old_cr;
  cairo_surface_t* old_surface;
  {
    std::lock_guard<std::mutex> lock(G().mutex);
    GdiObject* o = Find(dc, GdiObject::kDc);
    if (!o) return false;
    old_cr = o->dc.cr;
    old_surface = o->dc.surface;
    o->dc.surface = cairo_surface_reference(surface);
    o->dc.cr = cairo_create(surface);
    o->dc.size = {cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)};
  }
  cairo_destroy(old_cr);
  cairo_surface_destroy(old_surface);
  return true;
}

bool FreeWindowDc(HDC dc) {
  DcInfo info;
  {
    std::lock_guard<std::mutex> lock(G().mutex);
    GdiObject* o = Find(dc, GdiObject::kDc);
    if (!o) return false;
    // Copying the pointers out and erasing the entry in one locked step makes this call the sole
    // releaser; a second call with the same handle finds nothing and returns false.
    info = o->dc;
    G().objects.erase(reinterpret_cast<std::uintptr_t>(dc));
  }
  cairo_surface_flush(info.surface);
  cairo_destroy(info.cr);
  cairo_surface_destroy(info.surface);
  return true;
}

}  // namespace orvik_win_internal

using namespace orvik_win_internal;

namespace orvik::win::internal {

// The context is borrowed: the DC keeps ownership, and the pointer holds until the DC is
// retargeted or freed.
cairo_t* DcCairo(HDC dc) {
  std::lock_guard<std::mutex> lock(G().mutex);
  GdiObject* o = Find(dc, GdiObject::kDc);
  return o ? o->dc.cr : nullptr;
}

SIZE DcSize(HDC dc) {
  std::lock_guard<std::mutex> lock(G().mutex);
  GdiObject* o = Find(dc, GdiObject::kDc);
  return o ? o->dc.size : SIZE{0, 0};
}

HWND DcWindow(HDC dc) {
  std::lock_guard<std::mutex> lock(G().mutex);
  GdiObject* o = Find(dc, GdiObject::kDc);
  return o ? o->dc.hwnd : nullptr;
}

}  // namespace orvik::win::internal

HBRUSH CreateSolidBrush(COLORREF color) {
  GdiObject o{};
  o.kind = GdiObject::kBrush;
  o.color = color & 0xFFFFFF;
  return reinterpret_cast<HBRUSH>(Add(std::move(o)));
}

HGDIOBJ GetStockObject(int i) {
  static HBRUSH white = [] {
    HBRUSH b = CreateSolidBrush(RGB(255, 255, 255));
    // Locked after CreateSolidBrush has returned, because that call takes the same non-recursive
    // mutex.
    std::lock_guard<std::mutex> lock(G().mutex);
    Find(b, GdiObject::kBrush)->stock = true;
    return b;
  }();
  static HBRUSH black = [] {
    HBRUSH b = CreateSolidBrush(RGB(0, 0, 0));
    std::lock_guard<std::mutex> lock(G().mutex);
    Find(b, GdiObject::kBrush)->stock = true;
    return b;
  }();
  if (i == WHITE_BRUSH) return reinterpret_cast<HGDIOBJ>(white);
  if (i == BLACK_BRUSH) return reinterpret_cast<HGDIOBJ>(black);
  return nullptr;
}

// DCs are refused here since they own cairo objects that must be released through FreeWindowDc.
// Deleting a stock brush reports success but keeps it, as later GetStockObject calls return the
// same handle.
BOOL orvik::win::internal::DeleteGdiObject(const void* ho) {
  std::lock_guard<std::mutex> lock(G().mutex);
  auto it = G().objects.find(reinterpret_cast<std::uintptr_t>(ho));
  if (it == G().objects.end() || it->second.kind == GdiObject::kDc) return FALSE;
  if (it->second.stock) return TRUE;
  G().objects.erase(it);
  return TRUE;
}

int FillRect(HDC hDC, const RECT* r, HBRUSH hbr) {
  if (!r) return 0;
  COLORREF c = BrushColor(hbr);
  cairo_t* cr = orvik::win::internal::DcCairo(hDC);
  if (!cr) return 0;
  cairo_save(cr);
  // SOURCE replaces the pixels, alpha included, so the filled area ends up opaque whatever was
  // there. The surrounding save and restore keep this operator and colour out of later drawing on
  // the DC.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
  cairo_rectangle(cr, r->left, r->top, r->right - r->left, r->bottom - r->top);
  cairo_fill(cr);
  cairo_restore(cr);
  return 1;
}

HRGN CreateRectRgn(int x1, int y1, int x2, int y2) {
  GdiObject o{};
  o.kind = GdiObject::kRegion;
  auto n = std::make_shared<RegionNode>();
  // Corners may come in any order: (10,10,0,0) is stored as (0,0,10,10).
  n->rect = {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
  o.region = n;
  return reinterpret_cast<HRGN>(Add(std::move(o)));
}

BOOL SetRectRgn(HRGN hrgn, int left, int top, int right, int bottom) {
  std::lock_guard<std::mutex> lock(G().mutex);
  GdiObject* o = Find(hrgn, GdiObject::kRegion);
  if (!o) return FALSE;
  auto n = std::make_shared<RegionNode>();
  n->rect = {left, top, right, bottom};
  o->region = n;
  return TRUE;
}

// The destination must already be a region and may also be one of the sources. For RGN_COPY the
// second source is ignored and may be null.
int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode) {
  std::lock_guard<std::mutex> lock(G().mutex);
  GdiObject* d = Find(dst, GdiObject::kRegion);
  GdiObject* a = Find(src1, GdiObject::kRegion);
  GdiObject* b = mode == RGN_COPY ? nullptr : Find(src2, GdiObject::kRegion);
  if (!d || !a || (mode != RGN_COPY && !b)) return 0;  // ERROR
  if (mode == RGN_COPY) {
    d->region = a->region;
  } else {
    auto n = std::make_shared<RegionNode>();
    n->op = mode;
    // Both operands are captured before the destination's root is replaced, so combining a region
    // into itself refers to its old tree and forms no cycle.
    n->left = a->region;
    n->right = b->region;
    d->region = n;
  }
  RECT box = Box(d->region.get());
  return IsRectEmpty(&box) ? NULLREGION : COMPLEXREGION;
}

BOOL PtInRegion(HRGN hrgn, int x, int y) {
  std::lock_guard<std::mutex> lock(G().mutex);
  GdiObject* o = Find(hrgn, GdiObject::kRegion);
  return o && InRegion(o->region.get(), x, y) ? TRUE : FALSE;
}

int GetRgnBox(HRGN hrgn, LPRECT lprc) {
  std::lock_guard<std::mutex> lock(G().mutex);
  GdiObject* o = Find(hrgn, GdiObject::kRegion);
  if (!o || !lprc) return 0;  // ERROR
  *lprc = Box(o->region.get());
  return IsRectEmpty(lprc) ? NULLREGION : COMPLEXREGION;
}

BOOL SetRect(LPRECT r, int l, int t, int rr, int b) {
  if (!r) return FALSE;
  *r = {l, t, rr, b};
  return TRUE;
}

BOOL SetRectEmpty(LPRECT r) { return SetRect(r, 0, 0, 0, 0); }

// A null pointer, zero size or reversed edges all count as empty.
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top ? TRUE : FALSE; }

BOOL PtInRect(const RECT* r, POINT pt) {
  return r && pt.x >= r->left && pt.x < r->right && pt.y >= r->top && pt.y < r->bottom ? TRUE : FALSE;
}

BOOL OffsetRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}

// Each side moves, so the width changes by twice dx: (10,10,20,20) inflated by 2,3 becomes
// (8,7,22,23). Negative amounts shrink it.
BOOL InflateRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}

BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom ? TRUE
                                                                                                            : FALSE;
}

BOOL IntersectRect(LPRECT d, const RECT* a, const RECT* b) {
  if (!d || !a || !b) return FALSE;
  // Built in a local so that the destination may be one of the inputs. Rectangles that only touch,
  // such as (0,0,10,10) and (10,0,20,10), give left 10 and right 10, which is empty.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right), std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    *d = {0, 0, 0, 0};
    return FALSE;
  }
  *d = r;
  return TRUE;
}

BOOL UnionRect(LPRECT d, const RECT* a, const RECT* b) {
  if (!d || !a || !b) return FALSE;
  // An empty input is ignored; otherwise (0,0,0,0) joined with (50,50,60,60) would stretch the
  // result to the origin.
  if (IsRectEmpty(a)) {
    *d = *b;
  } else if (IsRectEmpty(b)) {
    *d = *a;
  } else {
    *d = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right), std::max(a->bottom, b->bottom)};
  }
  return IsRectEmpty(d) ? FALSE : TRUE;
}

namespace orvik::win::testing {

std::size_t LiveGdiObjects() {
  std::lock_guard<std::mutex> lock(G().mutex);
  std::size_t n = 0;
  // DCs count along with brushes and regions. Stock brushes are skipped because they stay for the
  // life of the process once first requested.
  for (auto& [id, o] : G().objects)
    if (!o.stock) ++n;
  return n + LiveBitmaps();
}

}  // namespace orvik::win::testing
