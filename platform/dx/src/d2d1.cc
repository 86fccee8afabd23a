// Direct2D on cairo: device contexts draw on the surface of the window DC they are bound to; SVG
// documents keep an element tree (for recolouring) and render with librsvg.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <com/object.h>
#include <d2d1.h>

#include "dwrite_internal.h"
#include "utf_internal.h"
#include "win/internal/gdi_surface.h"

namespace orvik::dx {
namespace {

using orvik::com::Implements;
using orvik_win_internal::Utf8ToWide;
using orvik_win_internal::WideToUtf8;

// --- Memory stream -------------------------------------------------------------------------

class MemStream final : public Implements<MemStream, IStream> {
 public:
  explicit MemStream(std::string data) : data_(std::move(data)) {}
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* read) override {
    if (!pv) return E_POINTER;
    ULONG n = static_cast<ULONG>(std::min<std::size_t>(cb, data_.size() - pos_));
    std::memcpy(pv, data_.data() + pos_, n);
    pos_ += n;
    if (read) *read = n;
    return n == cb ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* written) override {
    if (!pv) return E_POINTER;
    if (pos_ + cb > data_.size()) data_.resize(pos_ + cb);
    std::memcpy(data_.data() + pos_, pv, cb);
    pos_ += cb;
    if (written) *written = cb;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    long long base = origin == STREAM_SEEK_SET ? 0 : (origin == STREAM_SEEK_CUR ? static_cast<long long>(pos_)
                                                                              : static_cast<long long>(data_.size()));
    long long to = base + move.QuadPart;
    if (to < 0) return E_INVALIDARG;
    pos_ = static_cast<std::size_t>(std::min<long long>(to, static_cast<long long>(data_.size())));
    if (position) position->QuadPart = pos_;
    return S_OK;
  }
  std::string Remaining() const { return data_.substr(pos_); }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// --- SVG element tree ----------------------------------------------------------------------

struct Node {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::shared_ptr<Node>> children;
  std::string text;  // character data inside the element (style sheets, titles)

  const std::string* Find(const std::string& key) const {
    for (auto& [k, v] : attributes)
      if (k == key) return &v;
    return nullptr;
  }
  void Set(const std::string& key, std::string value) {
    for (auto& [k, v] : attributes)
      if (k == key) {
        v = std::move(value);
        return;
      }
    attributes.emplace_back(key, std::move(value));
  }
};

// A small XML reader for SVG icons: elements, attributes, character data; declarations and
// comments are skipped. Nullptr for malformed input.
class XmlReader {
 public:
  explicit XmlReader(const std::string& s) : s_(s) {}
  std::shared_ptr<Node> Document() {
    SkipMisc();
    auto root = Element();
    return root;
  }

 private:
  void SkipSpace() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  void SkipMisc() {
    for (;;) {
      SkipSpace();
      if (s_.compare(i_, 4, "<!--") == 0) {
        auto e = s_.find("-->", i_);
        i_ = e == std::string::npos ? s_.size() : e + 3;
      } else if (s_.compare(i_, 2, "<?") == 0 || s_.compare(i_, 2, "<!") == 0) {
        auto e = s_.find('>', i_);
        i_ = e == std::string::npos ? s_.size() : e + 1;
      } else {
        return;
      }
    }
  }
  std::string Name() {
    std::size_t b = i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == ':' || s_[i_] == '-' ||
                              s_[i_] == '_' || s_[i_] == '.'))
      ++i_;
    return s_.substr(b, i_ - b);
  }
  std::shared_ptr<Node> Element() {
    if (i_ >= s_.size() || s_[i_] != '<') return nullptr;
    ++i_;
    auto n = std::make_shared<Node>();
    n->name = Name();
    if (n->name.empty()) return nullptr;
    for (;;) {
      SkipSpace();
      if (i_ >= s_.size()) return nullptr;
      if (s_.compare(i_, 2, "/>") == 0) {
        i_ += 2;
        return n;
      }
      if (s_[i_] == '>') {
        ++i_;
        break;
      }
      std::string key = Name();
      SkipSpace();
      if (key.empty() || i_ >= s_.size() || s_[i_] != '=') return nullptr;
      ++i_;
      SkipSpace();
      if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) return nullptr;
      char q = s_[i_++];
      auto e = s_.find(q, i_);
      if (e == std::string::npos) return nullptr;
      n->attributes.emplace_back(key, s_.substr(i_, e - i_));
      i_ = e + 1;
    }
    for (;;) {
      std::size_t b = i_;
      while (i_ < s_.size() && s_[i_] != '<') ++i_;
      n->text += s_.substr(b, i_ - b);
      if (i_ >= s_.size()) return nullptr;
      if (s_.compare(i_, 4, "<!--") == 0) {
        SkipMisc();
        continue;
      }
      if (s_.compare(i_, 2, "</") == 0) {
        i_ += 2;
        std::string end = Name();
        SkipSpace();
        if (end != n->name || i_ >= s_.size() || s_[i_] != '>') return nullptr;
        ++i_;
        return n;
      }
      auto child = Element();
      if (!child) return nullptr;
      n->children.push_back(child);
    }
  }
  const std::string& s_;
  std::size_t i_ = 0;
};

void Write(const Node& n, std::string& out) {
  out += "<" + n.name;
  for (auto& [k, v] : n.attributes) out += " " + k + "=\"" + v + "\"";
  if (n.children.empty() && n.text.empty()) {
    out += "/>";
    return;
  }
  out += ">" + n.text;
  for (auto& c : n.children) Write(*c, out);
  out += "</" + n.name + ">";
}

bool ParseColor(const std::string& v, D2D1_COLOR_F* c) {
  auto hex = [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : (std::tolower(ch) - 'a' + 10); };
  if (v.size() == 7 && v[0] == '#') {
    *c = {(hex(v[1]) * 16 + hex(v[2])) / 255.0f, (hex(v[3]) * 16 + hex(v[4])) / 255.0f,
          (hex(v[5]) * 16 + hex(v[6])) / 255.0f, 1.0f};
    return true;
  }
  if (v.size() == 4 && v[0] == '#') {
    *c = {hex(v[1]) * 17 / 255.0f, hex(v[2]) * 17 / 255.0f, hex(v[3]) * 17 / 255.0f, 1.0f};
    return true;
  }
  if (v == "black") return *c = {0, 0, 0, 1}, true;
  if (v == "white") return *c = {1, 1, 1, 1}, true;
  return false;
}

std::string ColorText(const D2D1_COLOR_F& c) {
  auto byte = [](float f) { return static_cast<int>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255)); };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
  return buf;
}

class SvgPaint final : public Implements<SvgPaint, ID2D1SvgPaint> {
 public:
  SvgPaint(D2D1_SVG_PAINT_TYPE type, D2D1_COLOR_F color) : type_(type), color_(color) {}
  D2D1_SVG_PAINT_TYPE STDMETHODCALLTYPE GetPaintType() override { return type_; }
  HRESULT STDMETHODCALLTYPE SetColor(const D2D1_COLOR_F& color) override {
    type_ = D2D1_SVG_PAINT_TYPE_COLOR;
    color_ = color;
    return S_OK;
  }
  void STDMETHODCALLTYPE GetColor(D2D1_COLOR_F* color) override {
    if (color) *color = color_;
  }

 private:
  D2D1_SVG_PAINT_TYPE type_;
  D2D1_COLOR_F color_;
};

class SvgElement final : public Implements<SvgElement, ID2D1SvgElement> {
 public:
  SvgElement(std::shared_ptr<Node> root, std::shared_ptr<Node> node) : root_(std::move(root)), node_(std::move(node)) {}

  HRESULT STDMETHODCALLTYPE GetFirstChild(ID2D1SvgElement** child) override {
    if (!child) return E_POINTER;
    *child = node_->children.empty() ? nullptr : new SvgElement(root_, node_->children.front());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNextChild(ID2D1SvgElement* reference, ID2D1SvgElement** next) override {
    if (!reference || !next) return E_POINTER;
    *next = nullptr;
    auto* ref = static_cast<SvgElement*>(reference);
    for (std::size_t i = 0; i < node_->children.size(); ++i) {
      if (node_->children[i] != ref->node_) continue;
      if (i + 1 < node_->children.size()) *next = new SvgElement(root_, node_->children[i + 1]);
      return S_OK;
    }
    return E_INVALIDARG;
  }
  BOOL STDMETHODCALLTYPE IsAttributeSpecified(PCWSTR name, BOOL* inherited) override {
    if (inherited) *inherited = FALSE;
    return name && node_->Find(WideToUtf8(name)) ? TRUE : FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetAttributeValue(PCWSTR name, ID2D1SvgPaint** value) override {
    if (!name || !value) return E_POINTER;
    *value = nullptr;
    const std::string* v = node_->Find(WideToUtf8(name));
    if (!v) return E_INVALIDARG;
    D2D1_COLOR_F c{0, 0, 0, 1};
    D2D1_SVG_PAINT_TYPE type = D2D1_SVG_PAINT_TYPE_NONE;
    if (*v == "none") type = D2D1_SVG_PAINT_TYPE_NONE;
    else if (*v == "currentColor") type = D2D1_SVG_PAINT_TYPE_CURRENT_COLOR;
    else if (v->rfind("url(", 0) == 0) type = D2D1_SVG_PAINT_TYPE_URI;
    else if (ParseColor(*v, &c)) type = D2D1_SVG_PAINT_TYPE_COLOR;
    else return E_INVALIDARG;
    *value = new SvgPaint(type, c);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAttributeValue(PCWSTR name, ID2D1SvgPaint* value) override {
    if (!name || !value) return E_POINTER;
    std::string key = WideToUtf8(name);
    switch (value->GetPaintType()) {
      case D2D1_SVG_PAINT_TYPE_COLOR: {
        D2D1_COLOR_F c;
        value->GetColor(&c);
        node_->Set(key, ColorText(c));
        if (c.a < 1.0f) node_->Set(key + "-opacity", std::to_string(c.a));
        return S_OK;
      }
      case D2D1_SVG_PAINT_TYPE_NONE: node_->Set(key, "none"); return S_OK;
      case D2D1_SVG_PAINT_TYPE_CURRENT_COLOR: node_->Set(key, "currentColor"); return S_OK;
      default: return E_INVALIDARG;
    }
  }
  HRESULT STDMETHODCALLTYPE SetAttributeValue(PCWSTR name, FLOAT value) override {
    if (!name) return E_POINTER;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", value);
    node_->Set(WideToUtf8(name), buf);
    return S_OK;
  }

 private:
  std::shared_ptr<Node> root_;
  std::shared_ptr<Node> node_;
};

class SvgDocument final : public Implements<SvgDocument, ID2D1SvgDocument> {
 public:
  SvgDocument(std::shared_ptr<Node> root, D2D1_SIZE_F viewport) : root_(std::move(root)), viewport_(viewport) {}
  void STDMETHODCALLTYPE GetRoot(ID2D1SvgElement** root) override {
    if (root) *root = new SvgElement(root_, root_);
  }
  HRESULT STDMETHODCALLTYPE SetViewportSize(D2D1_SIZE_F size) override {
    viewport_ = size;
    return S_OK;
  }
  D2D1_SIZE_F STDMETHODCALLTYPE GetViewportSize() override { return viewport_; }
  std::string Text() const {
    std::string out;
    Write(*root_, out);
    return out;
  }

 private:
  std::shared_ptr<Node> root_;
  D2D1_SIZE_F viewport_;
};

// --- Device context ------------------------------------------------------------------------

class SolidBrush final : public Implements<SolidBrush, ID2D1SolidColorBrush> {
 public:
  explicit SolidBrush(D2D1_COLOR_F c) : color_(c) {}
  void STDMETHODCALLTYPE SetColor(const D2D1_COLOR_F& c) override { color_ = c; }
  D2D1_COLOR_F STDMETHODCALLTYPE GetColor() const override { return color_; }

 private:
  D2D1_COLOR_F color_;
};

void SetSource(cairo_t* cr, ID2D1Brush* brush) {
  D2D1_COLOR_F c = brush ? static_cast<SolidBrush*>(static_cast<ID2D1SolidColorBrush*>(brush))->GetColor()
                         : D2D1_COLOR_F{0, 0, 0, 1};
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

class DeviceContext final : public Implements<DeviceContext, ID2D1DeviceContext5> {
 public:
  HRESULT STDMETHODCALLTYPE BindDC(HDC hdc, const RECT* rect) override {
    if (!orvik::win::internal::DcCairo(hdc)) return E_INVALIDARG;
    dc_ = hdc;
    if (rect) rect_ = *rect;
    HWND hwnd = orvik::win::internal::DcWindow(hdc);
    UINT dpi = hwnd ? GetDpiForWindow(hwnd) : GetDpiForSystem();
    dpi_ = dpi ? static_cast<FLOAT>(dpi) : 96.0f;
    return S_OK;
  }
  void STDMETHODCALLTYPE BeginDraw() override {
    cr_ = orvik::win::internal::DcCairo(dc_);
    drawing_ = cr_ != nullptr;
    if (drawing_) {
      cairo_save(cr_);
      cairo_rectangle(cr_, rect_.left, rect_.top, rect_.right - rect_.left, rect_.bottom - rect_.top);
      cairo_clip(cr_);
    }
  }
  HRESULT STDMETHODCALLTYPE EndDraw() override {
    if (!drawing_) return D2DERR_WRONG_STATE;
    // The DC went away while drawing (its window was destroyed): the target must be made again.
    bool lost = orvik::win::internal::DcCairo(dc_) != cr_;
    if (!lost) cairo_restore(cr_);
    drawing_ = false;
    cr_ = nullptr;
    return lost ? D2DERR_RECREATE_TARGET : S_OK;
  }
  void STDMETHODCALLTYPE Clear(const D2D1_COLOR_F& c) override {
    if (!drawing_) return;
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a);
    cairo_paint(cr_);
    cairo_restore(cr_);
  }
  void STDMETHODCALLTYPE SetTransform(const D2D1_MATRIX_3X2_F& t) override { transform_ = t; }
  void STDMETHODCALLTYPE GetTransform(D2D1_MATRIX_3X2_F* t) override {
    if (t) *t = transform_;
  }
  HRESULT STDMETHODCALLTYPE CreateSolidColorBrush(const D2D1_COLOR_F& c, ID2D1SolidColorBrush** brush) override {
    if (!brush) return E_POINTER;
    *brush = new SolidBrush(c);
    return S_OK;
  }
  void STDMETHODCALLTYPE FillRectangle(const D2D1_RECT_F& r, ID2D1Brush* brush) override {
    if (!drawing_) return;
    cairo_save(cr_);
    Apply();
    SetSource(cr_, brush);
    cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_fill(cr_);
    cairo_restore(cr_);
  }
  HRESULT STDMETHODCALLTYPE CreateSvgDocument(IStream* stream, D2D1_SIZE_F viewport, ID2D1SvgDocument** doc) override {
    if (!stream || !doc) return E_POINTER;
    *doc = nullptr;
    std::string text = static_cast<MemStream*>(stream)->Remaining();
    auto root = XmlReader(text).Document();
    if (!root || root->name != "svg") return E_INVALIDARG;
    *doc = new SvgDocument(root, viewport);
    return S_OK;
  }
  void STDMETHODCALLTYPE DrawSvgDocument(ID2D1SvgDocument* doc) override {
    if (!drawing_ || !doc) return;
    auto* d = static_cast<SvgDocument*>(doc);
    std::string text = d->Text();
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
    if (!handle) {
      if (error) g_error_free(error);
      return;
    }
    D2D1_SIZE_F size = d->GetViewportSize();
    RsvgRectangle viewport{0, 0, size.width, size.height};
    cairo_save(cr_);
    Apply();
    rsvg_handle_render_document(handle, cr_, &viewport, nullptr);
    cairo_restore(cr_);
    g_object_unref(handle);
  }
  void STDMETHODCALLTYPE DrawTextLayout(D2D1_POINT_2F origin, IDWriteTextLayout* layout, ID2D1Brush* brush) override {
    if (!drawing_ || !layout) return;
    cairo_save(cr_);
    Apply();
    SetSource(cr_, brush);
    cairo_move_to(cr_, origin.x, origin.y);
    DrawLayoutText(layout, cr_);
    cairo_restore(cr_);
  }
  void STDMETHODCALLTYPE GetDpi(FLOAT* x, FLOAT* y) override {
    if (x) *x = dpi_;
    if (y) *y = dpi_;
  }

 private:
  void Apply() {
    cairo_matrix_t m;
    cairo_matrix_init(&m, transform_._11, transform_._12, transform_._21, transform_._22, transform_._31,
                      transform_._32);
    cairo_transform(cr_, &m);
  }

  HDC dc_ = nullptr;
  RECT rect_{0, 0, 0, 0};
  cairo_t* cr_ = nullptr;
  bool drawing_ = false;
  D2D1_MATRIX_3X2_F transform_{1, 0, 0, 1, 0, 0};
  FLOAT dpi_ = 96.0f;
};

class Factory final : public Implements<Factory, ID2D1Factory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateDCDeviceContext(ID2D1DeviceContext5** context) override {
    if (!context) return E_POINTER;
    *context = new DeviceContext;
    return S_OK;
  }
  void STDMETHODCALLTYPE GetDesktopDpi(FLOAT* x, FLOAT* y) override {
    FLOAT dpi = static_cast<FLOAT>(GetDpiForSystem());
    if (x) *x = dpi;
    if (y) *y = dpi;
  }
};

}  // namespace
}  // namespace orvik::dx

HRESULT D2D1CreateFactory(D2D1_FACTORY_TYPE, REFIID riid, void** factory) {
  if (!factory) return E_POINTER;
  *factory = nullptr;
  if (riid != ID2D1Factory::kIid && riid != IID_IUnknown) return E_NOINTERFACE;
  *factory = static_cast<ID2D1Factory*>(new orvik::dx::Factory);
  return S_OK;
}

IStream* SHCreateMemStream(const BYTE* init, UINT size) {
  if (!init && size) return nullptr;
  return new orvik::dx::MemStream(std::string(reinterpret_cast<const char*>(init), size));
}
