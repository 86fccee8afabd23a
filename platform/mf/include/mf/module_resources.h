// The resource table of the stand-in: modules register their compiled-in resources at load time
// (the resource compiler's part), and LoadBitmapW finds them by module and id.
#pragma once

#include <cstddef>

#include "win/types.h"

namespace orvik::resources {

// Registers bitmap `id` (the bytes of a BMP file) of the module that contains `address_in_module`.
bool RegisterModuleBitmap(const void* address_in_module, UINT id, const BYTE* bmp, std::size_t size);
bool UnregisterModuleBitmap(const void* address_in_module, UINT id);

}  // namespace orvik::resources
