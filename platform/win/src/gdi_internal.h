// Internals of the GDI stand-in shared with the window code.
#pragma once

#include <cstddef>

#include "win/gdi.h"

typedef struct _cairo_surface cairo_surface_t;

namespace orvik_win_internal {

COLORREF BrushColor(HBRUSH brush);
// A DC drawing on `surface` (referenced while the DC lives); a screen DC when both are null.
HDC NewWindowDc(HWND hwnd, cairo_surface_t* surface);
bool FreeWindowDc(HDC dc);
// Makes a DC draw on `surface` (a memory DC on the bitmap selected into it).
bool RetargetDc(HDC dc, cairo_surface_t* surface);
// Number of live bitmaps (gdi_bitmaps.cc).
std::size_t LiveBitmaps();

}  // namespace orvik_win_internal
