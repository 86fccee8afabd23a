// Images at one or more scale factors (RGBA pixels in memory).
#pragma once

#include <cstdint>

#include "include/cef_base.h"
#include "include/cef_values.h"

typedef enum {
  CEF_COLOR_TYPE_RGBA_8888,
  CEF_COLOR_TYPE_BGRA_8888,
} cef_color_type_t;

typedef enum {
  CEF_ALPHA_TYPE_OPAQUE,
  CEF_ALPHA_TYPE_PREMULTIPLIED,
  CEF_ALPHA_TYPE_POSTMULTIPLIED,
} cef_alpha_type_t;

class CefImage : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefImage> CreateImage();

  virtual bool IsEmpty() = 0;
  virtual bool IsSame(CefRefPtr<CefImage> that) = 0;
  // Adds a representation from raw pixels (`pixel_width` x `pixel_height`, 4 bytes a pixel).
  virtual bool AddBitmap(float scale_factor, int pixel_width, int pixel_height, cef_color_type_t color_type,
                         cef_alpha_type_t alpha_type, const void* pixel_data, size_t pixel_data_size) = 0;
  // Decodes PNG or JPEG data.
  virtual bool AddPNG(float scale_factor, const void* png_data, size_t png_data_size) = 0;
  virtual bool AddJPEG(float scale_factor, const void* jpeg_data, size_t jpeg_data_size) = 0;
  // Size in density-independent pixels (of the 1x representation).
  virtual size_t GetWidth() = 0;
  virtual size_t GetHeight() = 0;
  virtual bool HasRepresentation(float scale_factor) = 0;
  // RGBA pixels of the representation closest to `scale_factor`.
  virtual CefRefPtr<CefBinaryValue> GetAsBitmap(float scale_factor, cef_color_type_t color_type,
                                                cef_alpha_type_t alpha_type, int& pixel_width,
                                                int& pixel_height) = 0;
  virtual CefRefPtr<CefBinaryValue> GetAsPNG(float scale_factor, bool with_transparency, int& pixel_width,
                                             int& pixel_height) = 0;
};
