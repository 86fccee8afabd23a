// The cairo context behind a device context, for the drawing stand-ins. Not for product code.
#pragma once

#include "win/types.h"

typedef struct _cairo cairo_t;

namespace orvik::win::internal {

// The context of a DC from BeginPaint or GetDC (origin at the client area's top left); null for
// an unknown DC.
cairo_t* DcCairo(HDC dc);
// The client size of the DC's window at the time the DC was made.
SIZE DcSize(HDC dc);
// The window a DC draws on.
HWND DcWindow(HDC dc);

}  // namespace orvik::win::internal
