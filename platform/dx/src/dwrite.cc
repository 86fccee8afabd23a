// DirectWrite on pango: text formats name a face and size; layouts measure and draw with pango.
#include <pango/pangocairo.h>

#include <memory>
#include <string>

#include <com/object.h>

#include "dwrite_internal.h"
#include "utf_internal.h"

namespace orvik::dx {
namespace {

// Builds text formats and layouts on Pango and draws them with cairo. The factory makes a
// TextFormat that holds only font settings; CreateTextLayout then copies it through Layout and
// adds text and box size, so one class plays both parts. GetMetrics and Draw each build a fresh
// PangoLayout through Make, which keeps measured and drawn text under the same font, width limit
// and ellipsis. Objects are owned by their own self_ pointer until FinalRelease.
std::string ToUtf8(const wchar_t* text, std::size_t length) {
  return orvik_win_internal::WideToUtf8(std::wstring(text, length));
}

class TextFormat final : public orvik::com::Implements<TextFormat, IDWriteTextLayout> {
 public:
  TextFormat(std::string family, FLOAT size, DWRITE_FONT_WEIGHT weight, DWRITE_FONT_STYLE style)
      : family_(std::move(family)), size_(size), weight_(weight), style_(style) {}

  HRESULT STDMETHODCALLTYPE SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT alignment) override {
    alignment_ = alignment;
    return S_OK;
  }
  FLOAT STDMETHODCALLTYPE GetFontSize() override { return size_; }

  HRESULT STDMETHODCALLTYPE GetMetrics(DWRITE_TEXT_METRICS* m) override {
    if (!m) return E_INVALIDARG;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    PangoLayout* layout = Make(cr);
    PangoRectangle ink, logical;
    // These extents cover the whole text, trailing spaces included; the 1x1 surface only supplies
    // a context to measure with.
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    int trailing = 0;
    // Trailing spaces count in widthIncludingTrailingWhitespace only.
    std::string trimmed = text_;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    // The copy keeps font, width limit and ellipsis, so the two widths differ only by the spaces
    // cut. For "ab  " the plain layout measures "ab" and the first one all four characters.
    PangoLayout* plain = pango_layout_copy(layout);
    pango_layout_set_text(plain, trimmed.c_str(), -1);
    PangoRectangle plain_logical;
    pango_layout_get_pixel_extents(plain, nullptr, &plain_logical);
    trailing = logical.width;
    *m = {};
    m->width = static_cast<FLOAT>(plain_logical.width);
    m->widthIncludingTrailingWhitespace = static_cast<FLOAT>(trailing);
    m->height = static_cast<FLOAT>(logical.height);
    m->layoutWidth = max_width_;
    m->layoutHeight = max_height_;
    m->lineCount = static_cast<UINT32>(pango_layout_get_line_count(layout));
    g_object_unref(plain);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return S_OK;
  }

  // The copy constructor leaves text, box size and self_ behind, so the format stays unchanged and
  // can serve many layouts.
  std::shared_ptr<TextFormat> Layout(std::string text, FLOAT max_width, FLOAT max_height) const {
    auto copy = std::make_shared<TextFormat>(*this);
    copy->text_ = std::move(text);
    copy->max_width_ = max_width;
    copy->max_height_ = max_height;
    return copy;
  }

  // The caller owns the returned layout and must g_object_unref it.
  PangoLayout* Make(cairo_t* cr) const {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, family_.c_str());
    // DirectWrite sizes are pixels (DIPs at 96 DPI).
    pango_font_description_set_absolute_size(desc, size_ * PANGO_SCALE);
    pango_font_description_set_weight(desc, static_cast<PangoWeight>(weight_));
    pango_font_description_set_style(desc, style_ == DWRITE_FONT_STYLE_ITALIC ? PANGO_STYLE_ITALIC
                                                                              : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout, desc);
    // Pango keeps its own copy of the description, so it can be freed here.
    pango_font_description_free(desc);
    pango_layout_set_text(layout, text_.c_str(), -1);
    // Pango units are 1024 to the pixel, so a width of 100 becomes 102400. Zero or less leaves the
    // width unset, and without a width the ellipsis below never takes effect.
    if (max_width_ > 0) pango_layout_set_width(layout, static_cast<int>(max_width_ * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    // Line breaks in the text do not start new paragraphs, which keeps the output to one line.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    return layout;
  }

  void Draw(cairo_t* cr) const {
    PangoLayout* layout = Make(cr);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    double dy = 0;
    // With a box 30 high and text 18 high, CENTER moves down by 6 and FAR by 12; NEAR stays at 0.
    if (alignment_ == DWRITE_PARAGRAPH_ALIGNMENT_CENTER) dy = (max_height_ - logical.height) / 2.0;
    if (alignment_ == DWRITE_PARAGRAPH_ALIGNMENT_FAR) dy = max_height_ - logical.height;
    // The move is relative, so the caller must have set a current point on cr; cairo reports an
    // error without one.
    cairo_rel_move_to(cr, 0, dy);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  }

  // Dropping self_ destroys the object once no other shared_ptr holds it, so nothing may touch its
  // members afterwards.
  void FinalRelease() { self_.reset(); }
  // Layouts made by the factory keep themselves alive until their last Release.
  std::shared_ptr<TextFormat> self_;

  // The base is built afresh rather than copied, so a layout does not inherit the format's
  // reference count.
  TextFormat(const TextFormat& o)
      : orvik::com::Implements<TextFormat, IDWriteTextLayout>(),
        family_(o.family_), size_(o.size_), weight_(o.weight_), style_(o.style_), alignment_(o.alignment_) {}

 private:
  std::string family_;
  FLOAT size_;
  DWRITE_FONT_WEIGHT weight_;
  DWRITE_FONT_STYLE style_;
  DWRITE_PARAGRAPH_ALIGNMENT alignment_ = DWRITE_PARAGRAPH_ALIGNMENT_NEAR;
  std::string text_;
  FLOAT max_width_ = 0;
  FLOAT max_height_ = 0;
};

class Factory final : public orvik::com::Implements<Factory, IDWriteFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateTextFormat(PCWSTR family, IDWriteFontCollection*, DWRITE_FONT_WEIGHT weight,
                                             DWRITE_FONT_STYLE style, DWRITE_FONT_STRETCH, FLOAT size, PCWSTR,
                                             IDWriteTextFormat** format) override {
    if (!family || !format || size <= 0) return E_INVALIDARG;
    auto f = std::make_shared<TextFormat>(ToUtf8(family, wcslen(family)), size, weight, style);
    // This deliberate cycle keeps the object alive after the local pointer goes; without it the
    // caller would receive a dangling pointer.
    f->self_ = f;
    *format = f.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateTextLayout(const wchar_t* text, UINT32 length, IDWriteTextFormat* format,
                                             FLOAT max_width, FLOAT max_height, IDWriteTextLayout** layout) override {
    // Null text is accepted when the length is 0 and gives an empty layout.
    if (!format || !layout || (!text && length)) return E_INVALIDARG;
    // The cast is unchecked, so the format must be one that this factory made.
    auto l = static_cast<TextFormat*>(format)->Layout(text ? ToUtf8(text, length) : std::string(), max_width, max_height);
    l->self_ = l;
    *layout = l.get();
    return S_OK;
  }
};

}  // namespace

void DrawLayoutText(IDWriteTextLayout* layout, cairo_t* cr) {
  if (layout) static_cast<TextFormat*>(layout)->Draw(cr);
}

}  // namespace orvik::dx

HRESULT DWriteCreateFactory(DWRITE_FACTORY_TYPE, REFIID iid, IUnknown** factory) {
  if (!factory) return E_POINTER;
  *factory = nullptr;
  if (iid != IDWriteFactory::kIid && iid != IID_IUnknown) return E_NOINTERFACE;
  *factory = static_cast<IDWriteFactory*>(new orvik::dx::Factory);
  return S_OK;
}
