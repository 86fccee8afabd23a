// The DXGI stand-in's adapter objects, as the Direct3D stand-in finds them.
#pragma once

#include <dxgi.h>

#include "../testing/dxgi_testing.h"

namespace orvik::dx {

// The adapter object behind an IDXGIAdapter made by this stand-in, or null for any other object.
const testing::AdapterSpec* AdapterSpecOf(IDXGIAdapter* adapter);

}  // namespace orvik::dx
