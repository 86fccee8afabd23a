// CefImage on gdk-pixbuf: decoded representations kept as RGBA pixels.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "image_impl.h"
#include "include/cef_image.h"

namespace cef_page {
namespace {

// One decoded picture with tightly packed rows: pixel (x, y) starts at byte (y * width + x) * 4.
// The code that wraps these bytes in a pixbuf passes width * 4 as the row stride, so no padding
// may be added here.
struct Rep {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // straight (post-multiplied) alpha
};

// Copies the pixels out, so the result does not depend on the pixbuf's lifetime. A picture without
// alpha first gains an opaque channel; one that has it only gains a reference, so the single unref
// at the end suits both cases.
Rep FromPixbuf(GdkPixbuf* pixbuf) {
  Rep rep;
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                      : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  rep.width = gdk_pixbuf_get_width(rgba);
  rep.height = gdk_pixbuf_get_height(rgba);
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  rep.rgba.resize(static_cast<size_t>(rep.width) * rep.height * 4);
  // The pixbuf's rows may be padded up to its stride, while those of the Rep are not, so each row
  // is copied by itself.
  for (int y = 0; y < rep.height; ++y)
    std::memcpy(&rep.rgba[static_cast<size_t>(y) * rep.width * 4], pixels + static_cast<size_t>(y) * stride,
                static_cast<size_t>(rep.width) * 4);
  g_object_unref(rgba);
  return rep;
}

// Lets the loader detect the format from the bytes. Empty input, a failed load or a picture
// without a size gives false.
bool Decode(const void* data, size_t size, Rep* rep) {
  if (!data || !size) return false;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, static_cast<const guchar*>(data), size, nullptr);
  // The close call stands before `&& ok` so that it runs even after a failed write; a loader has
  // to be closed before its last reference goes. Closing also reports data that ended too early.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns the pixbuf, so the pixels must be copied before the loader is released.
  // Afterwards the pointer is only compared with null.
  if (pixbuf) *rep = FromPixbuf(pixbuf);
  g_object_unref(loader);
  return pixbuf != nullptr && rep->width > 0 && rep->height > 0;
}

// Holds one picture per scale factor, stored as straight-alpha RGBA whatever the input layout was;
// the getters convert on the way out. The mutex guards the map, and adding a scale that is already
// there replaces its picture.
class ImageImpl : public CefImage {
 public:
  bool IsEmpty() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return reps_.empty();
  }
  // Identity only: two images with equal pixels are not the same.
  bool IsSame(CefRefPtr<CefImage> that) override { return that.get() == this; }
  bool AddBitmap(float scale, int w, int h, cef_color_type_t color_type, cef_alpha_type_t alpha_type,
                 const void* data, size_t size) override {
    // The size test guards the copy below, which reads exactly w * h * 4 bytes; extra bytes are
    // ignored.
    if (w <= 0 || h <= 0 || !data || size < static_cast<size_t>(w) * h * 4 || scale <= 0) return false;
    Rep rep;
    rep.width = w;
    rep.height = h;
    rep.rgba.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < rep.rgba.size(); i += 4) {
      if (color_type == CEF_COLOR_TYPE_BGRA_8888) std::swap(rep.rgba[i], rep.rgba[i + 2]);
      uint8_t a = rep.rgba[i + 3];
      if (alpha_type == CEF_ALPHA_TYPE_OPAQUE) {
        rep.rgba[i + 3] = 255;
      } else if (alpha_type == CEF_ALPHA_TYPE_PREMULTIPLIED && a > 0 && a < 255) {
        for (int c = 0; c < 3; ++c) rep.rgba[i + c] = static_cast<uint8_t>(std::min(255, rep.rgba[i + c] * 255 / a));
      }
    }
    return Add(scale, std::move(rep));
  }
  // Same path as AddJPEG, since the loader goes by the data and not by the method called.
  bool AddPNG(float scale, const void* data, size_t size) override { return AddEncoded(scale, data, size); }
  bool AddJPEG(float scale, const void* data, size_t size) override { return AddEncoded(scale, data, size); }
  size_t GetWidth() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reps_.empty()) return 0;
    // The map is sorted, so this is the smallest scale. Dividing by it turns pixels into
    // scale-independent units: 64 pixels at scale 2 count as 32.
    auto& [scale, rep] = *reps_.begin();
    return static_cast<size_t>(std::lround(rep.width / scale));
  }
  size_t GetHeight() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reps_.empty()) return 0;
    auto& [scale, rep] = *reps_.begin();
    return static_cast<size_t>(std::lround(rep.height / scale));
  }
  bool HasRepresentation(float scale) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Matches the exact float key, unlike the getters below, which settle for the nearest scale.
    return reps_.count(scale) > 0;
  }
  CefRefPtr<CefBinaryValue> GetAsBitmap(float scale, cef_color_type_t color_type, cef_alpha_type_t alpha_type,
                                        int& w, int& h) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const Rep* rep = Closest(scale);
    if (!rep) return nullptr;
    // Works on a copy, so the stored pixels keep their straight alpha for later calls.
    // Premultiplying rounds down: 200 at alpha 128 becomes 100.
    std::vector<uint8_t> out = rep->rgba;
    for (size_t i = 0; i < out.size(); i += 4) {
      if (alpha_type == CEF_ALPHA_TYPE_PREMULTIPLIED)
        for (int c = 0; c < 3; ++c) out[i + c] = static_cast<uint8_t>(out[i + c] * out[i + 3] / 255);
      if (color_type == CEF_COLOR_TYPE_BGRA_8888) std::swap(out[i], out[i + 2]);
    }
    w = rep->width;
    h = rep->height;
    return CefBinaryValue::Create(out.data(), out.size());
  }
  CefRefPtr<CefBinaryValue> GetAsPNG(float scale, bool with_transparency, int& w, int& h) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const Rep* rep = Closest(scale);
    if (!rep) return nullptr;
    std::vector<uint8_t> pixels = rep->rgba;
    // Dropping transparency only sets alpha to 255; the colours are not blended with a background,
    // so whatever colour a clear pixel held becomes visible.
    if (!with_transparency)
      for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    // The pixbuf borrows the vector's memory without owning it, so `pixels` has to outlive it.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, rep->width,
                                                 rep->height, rep->width * 4, nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    bool ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    if (!ok) return nullptr;
    CefRefPtr<CefBinaryValue> png = CefBinaryValue::Create(buffer, size);
    g_free(buffer);
    w = rep->width;
    h = rep->height;
    return png;
  }

  // Keeps the representation scaled down to fit `max_size` (both sides).
  void FitInto(int max_size) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [scale, rep] : reps_) {
      // `max_size` is in scale-independent units: 32 allows 64 pixels at scale 2.
      int limit = static_cast<int>(std::lround(max_size * scale));
      if (limit <= 0 || (rep.width <= limit && rep.height <= limit)) continue;
      // The smaller ratio keeps the proportions and fits both sides: 100x50 with limit 32 gives
      // 0.32, hence 32x16. The lower bound of 1 stops a very thin picture from rounding to zero.
      double f = std::min(static_cast<double>(limit) / rep.width, static_cast<double>(limit) / rep.height);
      int nw = std::max(1, static_cast<int>(std::lround(rep.width * f)));
      int nh = std::max(1, static_cast<int>(std::lround(rep.height * f)));
      GdkPixbuf* src = gdk_pixbuf_new_from_data(rep.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, rep.width, rep.height,
                                                rep.width * 4, nullptr, nullptr);
      GdkPixbuf* scaled = gdk_pixbuf_scale_simple(src, nw, nh, GDK_INTERP_BILINEAR);
      g_object_unref(src);
      // When scaling fails, the picture stays at its old size.
      if (scaled) {
        rep = FromPixbuf(scaled);
        g_object_unref(scaled);
      }
    }
  }

 private:
  bool AddEncoded(float scale, const void* data, size_t size) {
    Rep rep;
    if (scale <= 0 || !Decode(data, size, &rep)) return false;
    return Add(scale, std::move(rep));
  }
  // Takes the lock itself, so callers must not hold it.
  bool Add(float scale, Rep rep) {
    std::lock_guard<std::mutex> lock(mutex_);
    reps_[scale] = std::move(rep);
    return true;
  }
  // The caller must hold the mutex for as long as it uses the result, which points into the map.
  // Null when there are no pictures. On a tie the lower scale wins: with 1 and 2 stored, 1.5 picks
  // 1.
  const Rep* Closest(float scale) {
    const Rep* best = nullptr;
    float best_d = 0;
    for (auto& [s, rep] : reps_) {
      float d = std::fabs(s - scale);
      if (!best || d < best_d) {
        best = &rep;
        best_d = d;
      }
    }
    return best;
  }
  std::mutex mutex_;
  std::map<float, Rep> reps_;
  IMPLEMENT_REFCOUNTING(ImageImpl);
};

}  // namespace

CefRefPtr<CefImage> DecodeImage(const std::string& data, int max_size) {
  CefRefPtr<ImageImpl> image = new ImageImpl();
  // AddPNG serves for the other formats too, because decoding detects the type.
  if (!image->AddPNG(1.0f, data.data(), data.size())) return nullptr;
  if (max_size > 0) image->FitInto(max_size);
  return image.get();
}

}  // namespace cef_page

CefRefPtr<CefImage> CefImage::CreateImage() { return new cef_page::ImageImpl(); }
