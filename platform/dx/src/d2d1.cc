// Direct2D on cairo: device contexts draw into the memory of the Direct3D 11 texture under their
// target bitmap; SVG documents keep an element tree (for recolouring) and render with librsvg.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <com/object.h>
#include <d2d1.h>
#include <d3d11.h>

#include "d3d11_internal.h"
#include "dwrite_internal.h"
#include "utf_internal.h"

namespace orvik::dx {
namespace {

using orvik::com::Implements;
using orvik_win_internal::Utf8ToWide;
using orvik_win_internal::WideToUtf8;

// --- Memory stream -------------------------------------------------------------------------

class MemStream final : public Implements<MemStream, IStream> {
 public:
  // Takes the bytes by value and keeps them, so the stream does not depend on the caller's buffer.
  explicit MemStream(std::string data) : data_(std::move(data)) {}
  // Hands out what is left when cb asks for more, and reports that with S_FALSE and the count.
  // With 10 bytes, position 8 and cb 5, n is 2 and the position ends at 10; the next Read gives 0
  // bytes and S_FALSE.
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
    // Overwrites in place and grows only by the overhang: 5 bytes written at position 8 of 10
    // resize the data to 13. The resize must come before the memcpy, because it may move the
    // buffer.
    if (pos_ + cb > data_.size()) data_.resize(pos_ + cb);
    std::memcpy(data_.data() + pos_, pv, cb);
    pos_ += cb;
    if (written) *written = cb;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    long long base = origin == STREAM_SEEK_SET ? 0 : (origin == STREAM_SEEK_CUR ? static_cast<long long>(pos_)
                                                                              : static_cast<long long>(data_.size()));
    // Signed arithmetic, so that a move to before the start shows as a negative number and is
    // refused with the position unchanged: from position 4, a move of -6 gives -2.
    long long to = base + move.QuadPart;
    if (to < 0) return E_INVALIDARG;
    // A move past the end stops at the end instead of leaving a gap, which keeps pos_ within the
    // data.
    pos_ = static_cast<std::size_t>(std::min<long long>(to, static_cast<long long>(data_.size())));
    if (position) position->QuadPart = pos_;
    return S_OK;
  }
  // Copies the rest without moving the position, so two SVG documents made from the same stream
  // see the same bytes.
  std::string Remaining() const { return data_.substr(pos_); }

 private:
  std::string data_;
  // Stays at or below data_.size() between calls. Read's subtraction would wrap and Remaining's
  // substr would throw if it were larger.
  std::size_t pos_ = 0;
};

// --- SVG element tree ----------------------------------------------------------------------

struct Node {
  std::string name;
  // Kept in source order, which Write repeats. The reader appends without looking for duplicates;
  // Find and Set act on the first match.
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::shared_ptr<Node>> children;
  std::string text;  // character data inside the element (style sheets, titles)
  std::uint64_t revision = 0;  // of a document's root: counts the changes of the tree

  // The pointer leads into the attributes vector: a later Set that appends an attribute can
  // invalidate it.
  const std::string* Find(const std::string& key) const {
    for (auto& [k, v] : attributes)
      if (k == key) return &v;
    return nullptr;
  }
  // False when the attribute had that value already.
  bool Set(const std::string& key, std::string value) {
    for (auto& [k, v] : attributes)
      if (k == key) {
        // Reporting false here saves work: SvgElement::Set raises the revision on true, and a new
        // revision makes SvgDocument::Handle serialize and parse the whole tree again.
        if (v == value) return false;
        v = std::move(value);
        return true;
      }
    attributes.emplace_back(key, std::move(value));
    return true;
  }
};

// A small XML reader for SVG icons: elements, attributes, character data; declarations and
// comments are skipped. Nullptr for malformed input.
class XmlReader {
 public:
  explicit XmlReader(const std::string& s) : s_(s) {}
  // Meant for one use per reader, since the position is not reset. Anything after the root element
  // is not looked at.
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
      // Has to be tested before the "<!" case below: a comment may contain '>' and ends only at
      // "-->", while a declaration is taken to end at the first '>'.
      if (s_.compare(i_, 4, "<!--") == 0) {
        auto e = s_.find("-->", i_);
        i_ = e == std::string::npos ? s_.size() : e + 3;
      } else if (s_.compare(i_, 2, "<?") == 0 || s_.compare(i_, 2, "<!") == 0) {
        auto e = s_.find('>', i_);
        // An unterminated declaration moves to the end of the input, where Element then returns
        // nullptr.
        i_ = e == std::string::npos ? s_.size() : e + 1;
      } else {
        return;
      }
    }
  }
  // Gives an empty string, without moving, when no name character is next; Element treats that as
  // malformed where a name is required.
  std::string Name() {
    std::size_t b = i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == ':' || s_[i_] == '-' ||
                              s_[i_] == '_' || s_[i_] == '.'))
      ++i_;
    return s_.substr(b, i_ - b);
  }
  // Expects the position on '<' and leaves it just after the element's last '>'. It calls itself
  // for children, and a nullptr from any depth is passed up by each level, so one bad element
  // rejects the whole document.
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
      // The value runs to the same quote character that opened it, so the other kind may occur
      // inside. Entities such as &amp; are kept undecoded, which lets Write put them back
      // unescaped.
      auto e = s_.find(q, i_);
      if (e == std::string::npos) return nullptr;
      n->attributes.emplace_back(key, s_.substr(i_, e - i_));
      i_ = e + 1;
    }
    for (;;) {
      std::size_t b = i_;
      while (i_ < s_.size() && s_[i_] != '<') ++i_;
      // Character data found before, between and after children is joined into this one string;
      // its place among the children is not recorded.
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
        // The end tag must repeat the start tag's name; spaces are allowed only between the name
        // and '>'.
        if (end != n->name || i_ >= s_.size() || s_[i_] != '>') return nullptr;
        ++i_;
        return n;
      }
      auto child = Element();
      if (!child) return nullptr;
      n->children.push_back(child);
    }
  }
  // A reference, not a copy: the string must outlive the reader. CreateSvgDocument keeps it in a
  // local while a temporary reader runs.
  const std::string& s_;
  std::size_t i_ = 0;
};

// Appends the element and its subtree to out. It escapes nothing: text and attributes from the
// reader are still in their escaped source form, and the values set through SvgElement are hex
// colours, keywords and numbers.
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

// Understands #rrggbb, #rgb, black and white, each with alpha 1. For other text it returns false
// and leaves *c as it was, so the caller decides what that means.
bool ParseColor(const std::string& v, D2D1_COLOR_F* c) {
  auto hex = [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : (std::tolower(ch) - 'a' + 10); };
  if (v.size() == 7 && v[0] == '#') {
    *c = {(hex(v[1]) * 16 + hex(v[2])) / 255.0f, (hex(v[3]) * 16 + hex(v[4])) / 255.0f,
          (hex(v[5]) * 16 + hex(v[6])) / 255.0f, 1.0f};
    return true;
  }
  // A short digit stands for itself doubled, which is a factor of 17: in #f80, f gives 15 * 17 =
  // 255 and 8 gives 8 * 17 = 136, the same as #ff8800.
  if (v.size() == 4 && v[0] == '#') {
    *c = {hex(v[1]) * 17 / 255.0f, hex(v[2]) * 17 / 255.0f, hex(v[3]) * 17 / 255.0f, 1.0f};
    return true;
  }
  if (v == "black") return *c = {0, 0, 0, 1}, true;
  if (v == "white") return *c = {1, 1, 1, 1}, true;
  return false;
}

std::string ColorText(const D2D1_COLOR_F& c) {
  // Clamping keeps each channel to two hex digits, so the text is 7 characters plus the terminator
  // and fits buf exactly. A channel of 0.5 becomes 127.5, rounds to 128 and prints as 80.
  auto byte = [](float f) { return static_cast<int>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255)); };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
  return buf;
}

// A detached copy of an attribute's value: changing it leaves the document alone until the caller
// passes it to SvgElement::SetAttributeValue. SetColor also changes the type, so a paint read as
// "none" can be recoloured and written back.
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

// A light handle on one node. Each navigation call makes a new handle for the caller to release,
// so two handles may stand for the same element. Holding root_ as well keeps the tree alive after
// the document is gone and gives access to the revision counter stored there.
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
    // Unchecked cast: the reference must be an SvgElement.
    auto* ref = static_cast<SvgElement*>(reference);
    for (std::size_t i = 0; i < node_->children.size(); ++i) {
      // Compares nodes, not handles, because the caller's handle is a different object from any
      // made here. The last child gives S_OK with a null next; an element that is not a direct
      // child of this one gives E_INVALIDARG.
      if (node_->children[i] != ref->node_) continue;
      if (i + 1 < node_->children.size()) *next = new SvgElement(root_, node_->children[i + 1]);
      return S_OK;
    }
    return E_INVALIDARG;
  }
  BOOL STDMETHODCALLTYPE IsAttributeSpecified(PCWSTR name, BOOL* inherited) override {
    // Inheritance is not worked out: only attributes written on the element itself count as
    // specified.
    if (inherited) *inherited = FALSE;
    return name && node_->Find(WideToUtf8(name)) ? TRUE : FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetAttributeValue(PCWSTR name, ID2D1SvgPaint** value) override {
    if (!name || !value) return E_POINTER;
    *value = nullptr;
    const std::string* v = node_->Find(WideToUtf8(name));
    if (!v) return E_INVALIDARG;
    D2D1_COLOR_F c{0, 0, 0, 1};
    // The keywords and url( are tested before ParseColor, which knows only colours. A paint that
    // is not a colour carries opaque black as its colour, and for url( the target itself is not
    // kept, which is why SetAttributeValue refuses that type.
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
        Set(key, ColorText(c));
        // The #rrggbb text has no room for alpha, so a translucent colour puts it in a companion
        // attribute: fill with alpha 0.5 also sets fill-opacity to 0.500000.
        if (c.a < 1.0f) Set(key + "-opacity", std::to_string(c.a));
        return S_OK;
      }
      case D2D1_SVG_PAINT_TYPE_NONE: Set(key, "none"); return S_OK;
      case D2D1_SVG_PAINT_TYPE_CURRENT_COLOR: Set(key, "currentColor"); return S_OK;
      default: return E_INVALIDARG;
    }
  }
  HRESULT STDMETHODCALLTYPE SetAttributeValue(PCWSTR name, FLOAT value) override {
    if (!name) return E_POINTER;
    char buf[32];
    // %g drops trailing zeros, so 2.0 is stored as 2 and 2.5 as 2.5.
    std::snprintf(buf, sizeof buf, "%g", value);
    Set(WideToUtf8(name), buf);
    return S_OK;
  }

 private:
  void Set(const std::string& key, std::string value) {
    // Changes are counted on the root whichever node was edited, so the document needs to compare
    // just one number to learn that its renderer is out of date.
    if (node_->Set(key, std::move(value))) ++root_->revision;
  }

  std::shared_ptr<Node> root_;
  std::shared_ptr<Node> node_;
};

class SvgDocument final : public Implements<SvgDocument, ID2D1SvgDocument> {
 public:
  SvgDocument(std::shared_ptr<Node> root, D2D1_SIZE_F viewport) : root_(std::move(root)), viewport_(viewport) {}
  ~SvgDocument() {
    if (handle_) g_object_unref(handle_);
  }
  // The renderer of the tree as it is now: parsed again only after the tree changed.
  RsvgHandle* Handle() {
    // The returned handle belongs to the document and is valid until a later call finds a changed
    // tree, or the document dies. After a failed parse handle_ is null, so this test fails and the
    // next call tries again.
    if (handle_ && handle_revision_ == root_->revision) return handle_;
    if (handle_) g_object_unref(handle_);
    handle_ = nullptr;
    std::string text = Text();
    GError* error = nullptr;
    handle_ = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
    if (error) g_error_free(error);
    handle_revision_ = root_->revision;
    return handle_;
  }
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
  RsvgHandle* handle_ = nullptr;
  std::uint64_t handle_revision_ = 0;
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

// The cast is unchecked, so the brush must be a SolidBrush, the one brush class here. No brush
// paints opaque black.
void SetSource(cairo_t* cr, ID2D1Brush* brush) {
  D2D1_COLOR_F c = brush ? static_cast<SolidBrush*>(static_cast<ID2D1SolidColorBrush*>(brush))->GetColor()
                         : D2D1_COLOR_F{0, 0, 0, 1};
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

// The removal reason of the Direct3D device behind a DXGI device (S_OK while it works).
HRESULT RemovedReason(IDXGIDevice* dxgi) {
  ID3D11Device* d3d = nullptr;
  // A missing device, or one without a Direct3D 11 interface, counts as failed too, so callers can
  // test the result with FAILED alone.
  if (!dxgi || FAILED(dxgi->QueryInterface(IID_ID3D11Device, reinterpret_cast<void**>(&d3d)))) return E_FAIL;
  const HRESULT reason = d3d->GetDeviceRemovedReason();
  d3d->Release();
  return reason;
}

class Bitmap final : public Implements<Bitmap, ID2D1Bitmap1> {
 public:
  Bitmap(ID2D1DeviceContext* owner, IDXGISurface* surface, const D2D1_BITMAP_PROPERTIES1& properties,
         const TexturePixels& pixels)
      : owner_(owner), surface_(surface), properties_(properties), pixels_(pixels) {
    // pixels_ holds a raw pointer into the texture's memory; this reference keeps that memory
    // alive as long as the bitmap.
    surface_->AddRef();
  }
  ~Bitmap() { surface_->Release(); }
  D2D1_SIZE_U STDMETHODCALLTYPE GetPixelSize() override { return {pixels_.width, pixels_.height}; }
  void STDMETHODCALLTYPE GetDpi(FLOAT* x, FLOAT* y) override {
    if (x) *x = properties_.dpiX;
    if (y) *y = properties_.dpiY;
  }
  D2D1_BITMAP_OPTIONS STDMETHODCALLTYPE GetOptions() override { return properties_.bitmapOptions; }
  HRESULT STDMETHODCALLTYPE GetSurface(IDXGISurface** surface) override {
    if (!surface) return E_POINTER;
    surface_->AddRef();
    *surface = surface_;
    return S_OK;
  }
  const ID2D1DeviceContext* owner() const { return owner_; }
  const TexturePixels& pixels() const { return pixels_; }

 private:
  // Not counted: the context holds a reference to its target bitmap, and one in return would keep
  // both alive for good.
  const ID2D1DeviceContext* const owner_;  // identity only: the context that made it
  IDXGISurface* const surface_;
  const D2D1_BITMAP_PROPERTIES1 properties_;
  const TexturePixels pixels_;
};

class DeviceContext final : public Implements<DeviceContext, ID2D1DeviceContext5> {
 public:
  explicit DeviceContext(IDXGIDevice* dxgi) : dxgi_(dxgi) { dxgi_->AddRef(); }
  ~DeviceContext() {
    // Must come before the target is released, because the cairo surface works directly in the
    // target's pixels.
    EndCairo();
    if (target_) target_->Release();
    dxgi_->Release();
  }

  void STDMETHODCALLTYPE BeginDraw() override {
    // A second BeginDraw before EndDraw does nothing. Without a target the drawing state still
    // opens, but drawing_ stays false: the drawing calls are ignored and EndDraw reports the wrong
    // state.
    if (began_) return;
    began_ = true;
    if (!target_) return;
    const TexturePixels& p = target_->pixels();
    // Cairo gets the texture's own memory and pitch, so drawing needs no copy back. ARGB32 is a
    // native-endian 32-bit word, which on a little-endian machine lies in memory as B, G, R, A and
    // so fits the one format CreateBitmapFromDxgiSurface accepts.
    surface_ = cairo_image_surface_create_for_data(p.data, CAIRO_FORMAT_ARGB32, static_cast<int>(p.width),
                                                   static_cast<int>(p.height), static_cast<int>(p.pitch));
    cr_ = cairo_create(surface_);
    drawing_ = cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
  }
  HRESULT STDMETHODCALLTYPE EndDraw() override {
    if (!began_) return D2DERR_WRONG_STATE;
    began_ = false;
    // Saved first because EndCairo clears drawing_. A removed device is reported ahead of a
    // missing target, so the caller learns that it has to rebuild its resources.
    const bool had_target = drawing_;
    EndCairo();
    if (FAILED(RemovedReason(dxgi_))) return D2DERR_RECREATE_TARGET;
    return had_target ? S_OK : D2DERR_WRONG_STATE;
  }
  void STDMETHODCALLTYPE Clear(const D2D1_COLOR_F& c) override {
    if (!drawing_) return;
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    // SOURCE replaces the pixels, alpha included; cairo's default operator would blend a
    // transparent colour over the old picture and change nothing.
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
    // Unchecked cast: the stream must come from SHCreateMemStream. The bytes are read from its
    // current position.
    std::string text = static_cast<MemStream*>(stream)->Remaining();
    auto root = XmlReader(text).Document();
    if (!root || root->name != "svg") return E_INVALIDARG;
    *doc = new SvgDocument(root, viewport);
    return S_OK;
  }
  void STDMETHODCALLTYPE DrawSvgDocument(ID2D1SvgDocument* doc) override {
    if (!drawing_ || !doc) return;
    auto* d = static_cast<SvgDocument*>(doc);
    // May parse the tree again when an attribute has changed since the last draw. When librsvg
    // rejects the text there is no handle and nothing is drawn.
    RsvgHandle* handle = d->Handle();
    if (!handle) return;
    D2D1_SIZE_F size = d->GetViewportSize();
    RsvgRectangle viewport{0, 0, size.width, size.height};
    cairo_save(cr_);
    Apply();
    rsvg_handle_render_document(handle, cr_, &viewport, nullptr);
    cairo_restore(cr_);
  }
  void STDMETHODCALLTYPE DrawTextLayout(D2D1_POINT_2F origin, IDWriteTextLayout* layout, ID2D1Brush* brush) override {
    if (!drawing_ || !layout) return;
    cairo_save(cr_);
    Apply();
    SetSource(cr_, brush);
    // Has to follow Apply: cairo converts the point with the matrix in force at the time of the
    // call.
    cairo_move_to(cr_, origin.x, origin.y);
    DrawLayoutText(layout, cr_);
    cairo_restore(cr_);
  }
  void STDMETHODCALLTYPE SetDpi(FLOAT x, FLOAT y) override {
    // Zero for both: the default.
    if (x == 0 && y == 0) x = y = 96.0f;
    // Other mixes with a zero or negative value are ignored and the old setting stays.
    if (x > 0 && y > 0) dpi_x_ = x, dpi_y_ = y;
  }
  void STDMETHODCALLTYPE GetDpi(FLOAT* x, FLOAT* y) override {
    if (x) *x = dpi_x_;
    if (y) *y = dpi_y_;
  }
  HRESULT STDMETHODCALLTYPE CreateBitmapFromDxgiSurface(IDXGISurface* surface, const D2D1_BITMAP_PROPERTIES1* properties,
                                                        ID2D1Bitmap1** bitmap) override {
    if (!surface || !bitmap) return E_POINTER;
    *bitmap = nullptr;
    TexturePixels pixels{};
    if (!PixelsOf(surface, &pixels)) return E_INVALIDARG;
    // Only surfaces of this context's device.
    IDXGIDevice* owner = nullptr;
    if (FAILED(surface->GetDevice(IID_IDXGIDevice, reinterpret_cast<void**>(&owner)))) return E_INVALIDARG;
    // Compared by pointer only, so the reference can be dropped before the result is used.
    const bool same_device = owner == dxgi_;
    owner->Release();
    if (!same_device) return E_INVALIDARG;
    D2D1_BITMAP_PROPERTIES1 props = properties ? *properties : D2D1::BitmapProperties1();
    if (props.pixelFormat.format == DXGI_FORMAT_UNKNOWN) props.pixelFormat.format = pixels.format;
    // After an unknown format has been filled in from the texture, the formats must agree and be
    // BGRA, the layout that BeginDraw hands to cairo.
    if (props.pixelFormat.format != pixels.format || pixels.format != DXGI_FORMAT_B8G8R8A8_UNORM)
      return D2DERR_UNSUPPORTED_PIXEL_FORMAT;
    if (props.dpiX == 0 && props.dpiY == 0) props.dpiX = props.dpiY = 96.0f;
    *bitmap = new Bitmap(this, surface, props, pixels);
    return S_OK;
  }
  void STDMETHODCALLTYPE SetTarget(ID2D1Image* image) override {
    Bitmap* bitmap = image ? dynamic_cast<Bitmap*>(image) : nullptr;
    // Only target bitmaps of this context can be drawn into.
    if (image && (!bitmap || bitmap->owner() != this || !(bitmap->GetOptions() & D2D1_BITMAP_OPTIONS_TARGET))) return;
    // Taken before the old target is released, so that setting the current target again cannot
    // destroy it in between. A null image clears the target.
    if (bitmap) bitmap->AddRef();
    if (target_) target_->Release();
    target_ = bitmap;
  }
  void STDMETHODCALLTYPE GetTarget(ID2D1Image** image) override {
    if (!image) return;
    // The caller receives its own reference, or null when no target is set.
    if (target_) target_->AddRef();
    *image = target_;
  }

 private:
  void Apply() {
    // Cairo applies the matrix added last to a point first, so a point goes through the caller's
    // transform and then the DPI scale: at 192 DPI a translation by 10 moves the drawing 20
    // pixels. Callers wrap this in cairo_save and cairo_restore, or the scale would build up from
    // call to call.
    cairo_scale(cr_, dpi_x_ / 96.0, dpi_y_ / 96.0);
    cairo_matrix_t m;
    cairo_matrix_init(&m, transform_._11, transform_._12, transform_._21, transform_._22, transform_._31,
                      transform_._32);
    cairo_transform(cr_, &m);
  }
  // May be called when nothing is open, as the destructor does after EndDraw. The flush completes
  // pending drawing into the texture's memory before the surface goes.
  void EndCairo() {
    if (cr_) cairo_destroy(cr_);
    if (surface_) {
      cairo_surface_flush(surface_);
      cairo_surface_destroy(surface_);
    }
    cr_ = nullptr;
    surface_ = nullptr;
    drawing_ = false;
  }

  IDXGIDevice* const dxgi_;
  Bitmap* target_ = nullptr;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  bool began_ = false;
  bool drawing_ = false;
  D2D1_MATRIX_3X2_F transform_{1, 0, 0, 1, 0, 0};
  FLOAT dpi_x_ = 96.0f;
  FLOAT dpi_y_ = 96.0f;
};

class Device final : public Implements<Device, ID2D1Device> {
 public:
  explicit Device(IDXGIDevice* dxgi) : dxgi_(dxgi) { dxgi_->AddRef(); }
  ~Device() { dxgi_->Release(); }
  HRESULT STDMETHODCALLTYPE CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS, ID2D1DeviceContext** context) override {
    if (!context) return E_POINTER;
    *context = nullptr;
    // A context on a removed device is refused at once with the code that EndDraw would give
    // later.
    if (FAILED(RemovedReason(dxgi_))) return D2DERR_RECREATE_TARGET;
    *context = new DeviceContext(dxgi_);
    return S_OK;
  }

 private:
  IDXGIDevice* const dxgi_;
};

class Factory final : public Implements<Factory, ID2D1Factory1> {
 public:
  HRESULT STDMETHODCALLTYPE CreateDevice(IDXGIDevice* dxgi, ID2D1Device** device) override {
    if (!dxgi || !device) return E_POINTER;
    *device = nullptr;
    // Only DXGI devices that are Direct3D 11 devices of this stand-in.
    ID3D11Device* d3d = nullptr;
    if (FAILED(dxgi->QueryInterface(IID_ID3D11Device, reinterpret_cast<void**>(&d3d)))) return E_INVALIDARG;
    const bool bgra = (d3d->GetCreationFlags() & D3D11_CREATE_DEVICE_BGRA_SUPPORT) != 0;
    d3d->Release();
    if (!bgra) return E_INVALIDARG;  // Direct2D needs a device made with BGRA support
    *device = new Device(dxgi);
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
  auto* made = new orvik::dx::Factory;
  // QueryInterface adds the caller's reference and Release drops the one from construction. For an
  // unknown riid that leaves none, and the factory is destroyed here.
  const HRESULT hr = made->QueryInterface(riid, factory);
  made->Release();
  return hr;
}

IStream* SHCreateMemStream(const BYTE* init, UINT size) {
  // A null buffer is accepted only with size 0, which makes an empty stream.
  if (!init && size) return nullptr;
  return new orvik::dx::MemStream(std::string(reinterpret_cast<const char*>(init), size));
}
