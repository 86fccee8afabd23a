// Internals of the GDI stand-in shared with the window code.
#pragma once

#include "win/gdi.h"

typedef struct _cairo_surface cairo_surface_t;

namespace orvik_win_internal {

COLORREF BrushColor(HBRUSH brush);
// A DC drawing on `surface` (referenced while the DC lives); a screen DC when both are null.
HDC NewWindowDc(HWND hwnd, cairo_surface_t* surface);
bool FreeWindowDc(HDC dc);

}  // namespace orvik_win_internal
