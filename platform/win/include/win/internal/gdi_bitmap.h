// Bitmaps of the GDI stand-in for the other stand-ins (a module's bitmap resources). Not for
// product code.
#pragma once

#include <cstdint>

#include "win/types.h"

typedef struct _cairo_surface cairo_surface_t;

namespace orvik::win::internal {

// A bitmap holding these pixels (0x00RRGGBB, top row first); null for an empty size.
HBITMAP CreateBitmapFromPixels(int width, int height, const std::uint32_t* pixels);
// The bitmap's pixels as a cairo image surface (referenced for the caller), or null.
cairo_surface_t* BitmapSurface(HBITMAP bitmap);

}  // namespace orvik::win::internal
