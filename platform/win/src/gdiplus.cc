// GDI+ on gdk-pixbuf (image decoding, GIF frames), cairo (drawing onto window DCs) and pango (text).
#include <gdiplus.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>

#include <cstring>
#include <vector>

#include "utf_internal.h"
#include "win/internal/gdi_surface.h"

namespace Gdiplus {

// Decodes an image file into a list of pixbuf frames and draws frames and text through the cairo
// context of a DC. The Image constructor does all the decoding, and the getters, SelectActiveFrame
// and DrawImage then work from that list. Graphics keeps just the DC handle and looks up the
// context on each call, so it follows a DC that has been given another surface. DrawString and
// MeasureString share one layout builder, which keeps measured and drawn text in step.
const GUID FrameDimensionTime = {0x6aedbd6d, 0x3fb5, 0x418a, {0x83, 0xa6, 0x7f, 0x45, 0x22, 0x9d, 0xc8, 0x72}};

struct Image::Impl {
  std::vector<GdkPixbuf*> frames;  // owned references
  // Index into the frames. SelectActiveFrame rejects values past the end, so DrawImage can use it
  // unchecked once the list is known to be non-empty.
  UINT active = 0;
  ~Impl() {
    for (GdkPixbuf* f : frames) g_object_unref(f);
  }
};

namespace {

std::string FsPath(const WCHAR* filename) {
  std::string path = orvik_win_internal::WideToUtf8(filename);
  // Replacing single bytes is sound in UTF-8, where a backslash byte cannot be part of a longer
  // character.
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// A premultiplied ARGB32 copy of the pixbuf's pixels.
cairo_surface_t* ToSurface(GdkPixbuf* pixbuf) {
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  // Rows are stepped by each side's own stride, as both may carry padding at the end of a row.
  const int n = gdk_pixbuf_get_n_channels(pixbuf), in_stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guint8* in = gdk_pixbuf_read_pixels(pixbuf);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_surface_flush(s);
  unsigned char* out = cairo_image_surface_get_data(s);
  const int out_stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    const guint8* p = in + y * in_stride;
    auto* q = reinterpret_cast<std::uint32_t*>(out + y * out_stride);
    for (int x = 0; x < w; ++x, p += n) {
      // Without alpha a pixel has just three channels, so p[3] would read into the next pixel;
      // such images count as opaque.
      const unsigned a = alpha ? p[3] : 255;
      // Cairo expects colour already multiplied by alpha: red 200 at alpha 128 becomes 200 * 128 /
      // 255 = 100.
      const unsigned r = p[0] * a / 255, g = p[1] * a / 255, b = p[2] * a / 255;
      q[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

}  // namespace

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void*) {
  if (!token || !input) return InvalidParameter;
  // Tokens start at 1, so a started token differs from a zero-initialised one. No library state
  // hangs on them, and shutdown has nothing to release.
  static ULONG_PTR next = 1;
  *token = next++;
  return Ok;
}

void GdiplusShutdown(ULONG_PTR) {}

Image::Image(const WCHAR* filename, BOOL) : impl_(std::make_unique<Impl>()) {
  if (!filename) {
    status_ = InvalidParameter;
    return;
  }
  const std::string path = FsPath(filename);
  GError* error = nullptr;
  GdkPixbufAnimation* animation = gdk_pixbuf_animation_new_from_file(path.c_str(), &error);
  if (!animation) {
    if (error) g_error_free(error);
    // Every load failure reports this status, including a file that exists but cannot be decoded.
    // The frame list stays empty, so sizes and counts read 0 and DrawImage refuses the image.
    status_ = FileNotFound;
    return;
  }
  if (gdk_pixbuf_animation_is_static_image(animation)) {
    // The animation owns this pixbuf, so a reference is taken before the animation is released
    // below.
    impl_->frames.push_back(GDK_PIXBUF(g_object_ref(gdk_pixbuf_animation_get_static_image(animation))));
  } else {
    // Walk the frames by their own delays from time zero, until the first frame comes back.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GTimeVal time{0, 0};
    GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(animation, &time);
    // The limit bounds loading for an animation whose first frame is not seen again.
    for (int i = 0; i < 1000; ++i) {
      // Copied because the iterator owns its pixbuf and may change it on the next advance.
      impl_->frames.push_back(gdk_pixbuf_copy(gdk_pixbuf_animation_iter_get_pixbuf(iter)));
      int delay = gdk_pixbuf_animation_iter_get_delay_time(iter);
      // A negative delay means the frame stays up forever, so it is the last one.
      if (delay < 0) break;
      // Delays are in milliseconds and the clock adds microseconds: 100 ms becomes 100000.
      g_time_val_add(&time, static_cast<glong>(delay) * 1000);
      gdk_pixbuf_animation_iter_advance(iter, &time);
      GdkPixbuf* now = gdk_pixbuf_animation_iter_get_pixbuf(iter);
      const guint8* a = gdk_pixbuf_read_pixels(now);
      const guint8* b = gdk_pixbuf_read_pixels(impl_->frames.front());
      // Pixels equal to the first frame's are taken as the start of the next loop, and that frame
      // is not stored again. The size test lets a second frame that matches the first be kept, and
      // comparing lengths first keeps memcmp within both buffers.
      if (impl_->frames.size() > 1 && gdk_pixbuf_get_byte_length(now) == gdk_pixbuf_get_byte_length(impl_->frames.front()) &&
          std::memcmp(a, b, gdk_pixbuf_get_byte_length(now)) == 0)
        break;
    }
    g_object_unref(iter);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  g_object_unref(animation);
  status_ = impl_->frames.empty() ? GenericError : Ok;
}

Image::~Image() = default;

UINT Image::GetWidth() const {
  return impl_->frames.empty() ? 0 : static_cast<UINT>(gdk_pixbuf_get_width(impl_->frames.front()));
}
UINT Image::GetHeight() const {
  return impl_->frames.empty() ? 0 : static_cast<UINT>(gdk_pixbuf_get_height(impl_->frames.front()));
}
// A still image also reports the time dimension, with a frame count of 1.
UINT Image::GetFrameDimensionsCount() const { return impl_->frames.empty() ? 0 : 1; }
Status Image::GetFrameDimensionsList(GUID* ids, UINT count) const {
  if (!ids || count < 1) return InvalidParameter;
  ids[0] = FrameDimensionTime;
  return Ok;
}
UINT Image::GetFrameCount(const GUID* id) const {
  if (!id || !(*id == FrameDimensionTime)) return 0;
  return static_cast<UINT>(impl_->frames.size());
}
Status Image::SelectActiveFrame(const GUID* id, UINT index) {
  if (!id || !(*id == FrameDimensionTime) || index >= impl_->frames.size()) return InvalidParameter;
  impl_->active = index;
  return Ok;
}

Graphics::Graphics(HDC hdc) : hdc_(hdc) {}
Graphics::~Graphics() = default;

Status Graphics::SetTextRenderingHint(TextRenderingHint) { return Ok; }

Status Graphics::DrawImage(Image* image, int x, int y, int width, int height) {
  cairo_t* cr = orvik::win::internal::DcCairo(hdc_);
  if (!cr || !image || image->impl()->frames.empty() || width <= 0 || height <= 0) return InvalidParameter;
  GdkPixbuf* frame = image->impl()->frames[image->impl()->active];
  cairo_save(cr);
  // Translating before scaling keeps x and y in DC pixels; the other way round they would be
  // multiplied by the scale. Drawing a 100 pixel frame at width 200 scales by 2.
  cairo_translate(cr, x, y);
  cairo_scale(cr, static_cast<double>(width) / gdk_pixbuf_get_width(frame),
              static_cast<double>(height) / gdk_pixbuf_get_height(frame));
  cairo_surface_t* surface = ToSurface(frame);
  cairo_set_source_surface(cr, surface, 0, 0);
  // Painted with the context's current operator, which by cairo's default blends transparent
  // pixels over what is already there.
  cairo_paint(cr);
  cairo_surface_destroy(surface);
  cairo_restore(cr);
  return Ok;
}

namespace {
// The caller owns the returned layout and must unref it. A negative length means the text ends at
// its terminating null.
PangoLayout* MakeLayout(cairo_t* cr, const WCHAR* text, int length, const Font* font) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_new();
  std::string family = orvik_win_internal::WideToUtf8(font->family());
  pango_font_description_set_family(desc, family.c_str());
  // An absolute size is in device units, not points, so the screen's DPI does not change it: 16
  // pixels are passed as 16 * 1024 = 16384.
  pango_font_description_set_absolute_size(desc, font->PixelSize() * PANGO_SCALE);
  if (font->style() & FontStyleBold) pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  std::wstring wide = length < 0 ? std::wstring(text) : std::wstring(text, static_cast<std::size_t>(length));
  std::string utf8 = orvik_win_internal::WideToUtf8(wide);
  pango_layout_set_text(layout, utf8.c_str(), -1);
  return layout;
}
}  // namespace

Status Graphics::DrawString(const WCHAR* text, int length, const Font* font, const PointF& origin, const Brush* brush) {
  cairo_t* cr = orvik::win::internal::DcCairo(hdc_);
  if (!cr || !text || !font || !brush) return InvalidParameter;
  DWORD argb = brush->Argb();
  cairo_save(cr);
  // The brush colour holds alpha in its top byte, then red, green and blue: 0x80FF0000 gives red
  // 1.0 at alpha 128 / 255, about 0.5.
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        ((argb >> 24) & 0xFF) / 255.0);
  PangoLayout* layout = MakeLayout(cr, text, length, font);
  // Pango places the layout's top left corner at the current point, so the origin is the top of
  // the text and not its baseline.
  cairo_move_to(cr, origin.X, origin.Y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_restore(cr);
  return Ok;
}

Status Graphics::MeasureString(const WCHAR* text, int length, const Font* font, const PointF& origin,
                               RectF* box) const {
  cairo_t* cr = orvik::win::internal::DcCairo(hdc_);
  if (!cr || !text || !font || !box) return InvalidParameter;
  PangoLayout* layout = MakeLayout(cr, text, length, font);
  PangoRectangle logical;
  // Takes the logical box, which covers advance widths and line height, not the ink. A string of
  // spaces therefore still has a width.
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  *box = RectF(origin.X, origin.Y, static_cast<float>(logical.width), static_cast<float>(logical.height));
  return Ok;
}

}  // namespace Gdiplus
