// What the other DirectX stand-ins see of Direct3D 11 textures.
#pragma once

#include <d3d11.h>

#include <cstdint>

namespace orvik::dx {

struct TexturePixels {
  std::uint8_t* data;  // rows of `pitch` bytes, valid while the caller holds the texture
  UINT pitch;
  UINT width;
  UINT height;
  DXGI_FORMAT format;
};

// The memory of a texture of this stand-in (any of its interfaces); false for other objects.
bool PixelsOf(IUnknown* texture, TexturePixels* pixels);

}  // namespace orvik::dx
