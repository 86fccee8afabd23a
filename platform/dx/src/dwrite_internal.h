// What the Direct2D stand-in reads from a DirectWrite text layout.
#pragma once

#include <string>

#include <dwrite.h>

typedef struct _cairo cairo_t;

namespace orvik::dx {

// Lays the text out with pango on `cr` at the current point and draws it in the current source.
void DrawLayoutText(IDWriteTextLayout* layout, cairo_t* cr);

}  // namespace orvik::dx
