#pragma once

#include <string>

#include "include/cef_image.h"

namespace cef_page {
// Decodes an image file (PNG, JPEG, GIF, ICO, BMP...); scaled down to fit `max_size` when positive.
// Null when the data is not an image.
CefRefPtr<CefImage> DecodeImage(const std::string& data, int max_size);
}  // namespace cef_page
