// Direct2D as the title bar draws with it: a factory, device contexts bound to a window's DC,
// solid brushes, transforms, rectangles, SVG documents (with their element tree and paints) and
// DirectWrite text layouts; drawn with cairo and librsvg on the window's surface.
#pragma once

#include <cmath>

#include <objidl.h>
#include <unknwn.h>
#include <windows.h>

using FLOAT = float;
using PCWSTR = const wchar_t*;

#define D2DERR_RECREATE_TARGET static_cast<HRESULT>(0x8899000CL)
#define D2DERR_WRONG_STATE static_cast<HRESULT>(0x88990001L)
#define D2DERR_NOT_INITIALIZED static_cast<HRESULT>(0x88990002L)

enum D2D1_FACTORY_TYPE { D2D1_FACTORY_TYPE_SINGLE_THREADED = 0, D2D1_FACTORY_TYPE_MULTI_THREADED = 1 };
enum D2D1_SVG_PAINT_TYPE {
  D2D1_SVG_PAINT_TYPE_NONE = 0,
  D2D1_SVG_PAINT_TYPE_COLOR = 1,
  D2D1_SVG_PAINT_TYPE_CURRENT_COLOR = 2,
  D2D1_SVG_PAINT_TYPE_URI = 3,
};

struct D2D1_COLOR_F {
  FLOAT r, g, b, a;
};
struct D2D1_RECT_F {
  FLOAT left, top, right, bottom;
};
struct D2D1_POINT_2F {
  FLOAT x, y;
};
struct D2D1_SIZE_F {
  FLOAT width, height;
};
struct D2D1_SIZE_U {
  UINT32 width, height;
};
struct D2D1_MATRIX_3X2_F {
  FLOAT _11, _12, _21, _22, _31, _32;
};

namespace D2D1 {

inline D2D1_COLOR_F ColorF(FLOAT r, FLOAT g, FLOAT b, FLOAT a = 1.0f) { return {r, g, b, a}; }
inline D2D1_RECT_F RectF(FLOAT l = 0, FLOAT t = 0, FLOAT r = 0, FLOAT b = 0) { return {l, t, r, b}; }
inline D2D1_POINT_2F Point2F(FLOAT x = 0, FLOAT y = 0) { return {x, y}; }
inline D2D1_SIZE_F SizeF(FLOAT w = 0, FLOAT h = 0) { return {w, h}; }

class Matrix3x2F : public D2D1_MATRIX_3X2_F {
 public:
  Matrix3x2F(FLOAT m11, FLOAT m12, FLOAT m21, FLOAT m22, FLOAT dx, FLOAT dy) : D2D1_MATRIX_3X2_F{m11, m12, m21, m22, dx, dy} {}
  Matrix3x2F() : D2D1_MATRIX_3X2_F{1, 0, 0, 1, 0, 0} {}
  static Matrix3x2F Identity() { return {}; }
  static Matrix3x2F Translation(FLOAT x, FLOAT y) { return {1, 0, 0, 1, x, y}; }
  // Clockwise by `angle` degrees about `center`.
  static Matrix3x2F Rotation(FLOAT angle, D2D1_POINT_2F center = {0, 0}) {
    const double r = angle * 3.14159265358979323846 / 180.0;
    const FLOAT c = static_cast<FLOAT>(std::cos(r)), s = static_cast<FLOAT>(std::sin(r));
    return {c, s, -s, c, center.x - c * center.x + s * center.y, center.y - s * center.x - c * center.y};
  }
  Matrix3x2F operator*(const Matrix3x2F& o) const {
    return {_11 * o._11 + _12 * o._21,         _11 * o._12 + _12 * o._22,
            _21 * o._11 + _22 * o._21,         _21 * o._12 + _22 * o._22,
            _31 * o._11 + _32 * o._21 + o._31, _31 * o._12 + _32 * o._22 + o._32};
  }
};

}  // namespace D2D1

struct IDWriteTextLayout;

struct ID2D1Resource : IUnknown {
  ORVIK_COM_IID(IUnknown, 0x2cd90691, 0x12e2, 0x11dc, 0x9f, 0xed, 0x00, 0x11, 0x43, 0xa0, 0x55, 0xf9)
 protected:
  ~ID2D1Resource() = default;
};

struct ID2D1Brush : ID2D1Resource {
  ORVIK_COM_IID(ID2D1Resource, 0x2cd906a8, 0x12e2, 0x11dc, 0x9f, 0xed, 0x00, 0x11, 0x43, 0xa0, 0x55, 0xf9)
 protected:
  ~ID2D1Brush() = default;
};

struct ID2D1SolidColorBrush : ID2D1Brush {
  ORVIK_COM_IID(ID2D1Brush, 0x2cd906a9, 0x12e2, 0x11dc, 0x9f, 0xed, 0x00, 0x11, 0x43, 0xa0, 0x55, 0xf9)
  virtual void STDMETHODCALLTYPE SetColor(const D2D1_COLOR_F& color) = 0;
  virtual D2D1_COLOR_F STDMETHODCALLTYPE GetColor() const = 0;

 protected:
  ~ID2D1SolidColorBrush() = default;
};

struct ID2D1SvgPaint : ID2D1Resource {
  ORVIK_COM_IID(ID2D1Resource, 0xd59bab0a, 0x68a2, 0x455b, 0xa5, 0xdc, 0x9e, 0xb2, 0x85, 0x4e, 0x24, 0x90)
  virtual D2D1_SVG_PAINT_TYPE STDMETHODCALLTYPE GetPaintType() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetColor(const D2D1_COLOR_F& color) = 0;
  virtual void STDMETHODCALLTYPE GetColor(D2D1_COLOR_F* color) = 0;

 protected:
  ~ID2D1SvgPaint() = default;
};

struct ID2D1SvgElement : ID2D1Resource {
  ORVIK_COM_IID(ID2D1Resource, 0xac7b67a6, 0x183e, 0x49c1, 0xa8, 0x23, 0x0e, 0xbe, 0x40, 0xb0, 0xdb, 0x29)
  virtual HRESULT STDMETHODCALLTYPE GetFirstChild(ID2D1SvgElement** child) = 0;
  // S_OK with null at the last child.
  virtual HRESULT STDMETHODCALLTYPE GetNextChild(ID2D1SvgElement* reference, ID2D1SvgElement** next) = 0;
  virtual BOOL STDMETHODCALLTYPE IsAttributeSpecified(PCWSTR name, BOOL* inherited) = 0;
  // A paint attribute ("fill", "stroke"); E_INVALIDARG when it is not specified.
  virtual HRESULT STDMETHODCALLTYPE GetAttributeValue(PCWSTR name, ID2D1SvgPaint** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAttributeValue(PCWSTR name, ID2D1SvgPaint* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAttributeValue(PCWSTR name, FLOAT value) = 0;

 protected:
  ~ID2D1SvgElement() = default;
};

struct ID2D1SvgDocument : ID2D1Resource {
  ORVIK_COM_IID(ID2D1Resource, 0x86b88e4d, 0xafa4, 0x4d7b, 0x88, 0xe4, 0x68, 0xa5, 0x1c, 0x4a, 0x0a, 0xec)
  virtual void STDMETHODCALLTYPE GetRoot(ID2D1SvgElement** root) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetViewportSize(D2D1_SIZE_F size) = 0;
  virtual D2D1_SIZE_F STDMETHODCALLTYPE GetViewportSize() = 0;

 protected:
  ~ID2D1SvgDocument() = default;
};

// A device context bound to a window's DC with BindDC; drawing between BeginDraw and EndDraw
// lands on the window's surface.
struct ID2D1DeviceContext5 : ID2D1Resource {
  ORVIK_COM_IID(ID2D1Resource, 0x7836d248, 0x68cc, 0x4df6, 0xb9, 0xe8, 0xde, 0x99, 0x1b, 0xf6, 0x2e, 0xb7)
  virtual HRESULT STDMETHODCALLTYPE BindDC(HDC hdc, const RECT* rect) = 0;
  virtual void STDMETHODCALLTYPE BeginDraw() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndDraw() = 0;
  virtual void STDMETHODCALLTYPE Clear(const D2D1_COLOR_F& color) = 0;
  virtual void STDMETHODCALLTYPE SetTransform(const D2D1_MATRIX_3X2_F& transform) = 0;
  virtual void STDMETHODCALLTYPE GetTransform(D2D1_MATRIX_3X2_F* transform) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSolidColorBrush(const D2D1_COLOR_F& color, ID2D1SolidColorBrush** brush) = 0;
  virtual void STDMETHODCALLTYPE FillRectangle(const D2D1_RECT_F& rect, ID2D1Brush* brush) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSvgDocument(IStream* stream, D2D1_SIZE_F viewport, ID2D1SvgDocument** doc) = 0;
  virtual void STDMETHODCALLTYPE DrawSvgDocument(ID2D1SvgDocument* doc) = 0;
  virtual void STDMETHODCALLTYPE DrawTextLayout(D2D1_POINT_2F origin, IDWriteTextLayout* layout, ID2D1Brush* brush) = 0;
  virtual void STDMETHODCALLTYPE GetDpi(FLOAT* dpi_x, FLOAT* dpi_y) = 0;

 protected:
  ~ID2D1DeviceContext5() = default;
};

struct ID2D1Factory : IUnknown {
  ORVIK_COM_IID(IUnknown, 0x06152247, 0x6f50, 0x465a, 0x92, 0x45, 0x11, 0x8b, 0xfd, 0x3b, 0x60, 0x07)
  // A context drawing through window DCs (the DC render target's device context).
  virtual HRESULT STDMETHODCALLTYPE CreateDCDeviceContext(ID2D1DeviceContext5** context) = 0;
  virtual void STDMETHODCALLTYPE GetDesktopDpi(FLOAT* dpi_x, FLOAT* dpi_y) = 0;

 protected:
  ~ID2D1Factory() = default;
};

HRESULT D2D1CreateFactory(D2D1_FACTORY_TYPE type, REFIID riid, void** factory);
template <class T>
HRESULT D2D1CreateFactory(D2D1_FACTORY_TYPE type, T** factory) {
  return D2D1CreateFactory(type, T::kIid, reinterpret_cast<void**>(factory));
}
