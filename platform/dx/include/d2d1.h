// Direct2D as the title bar draws with it: a factory, devices over Direct3D 11 devices of the
// DirectX stand-in, device contexts drawing into bitmaps over DXGI surfaces (a swap chain's back
// buffer), solid brushes, transforms, rectangles, SVG documents (with their element tree and
// paints) and DirectWrite text layouts; drawn with cairo and librsvg into the surface's memory.
#pragma once

#include <cmath>

#include <dxgi.h>
#include <objidl.h>
#include <unknwn.h>
#include <windows.h>

using FLOAT = float;
using PCWSTR = const wchar_t*;

#define D2DERR_RECREATE_TARGET static_cast<HRESULT>(0x8899000CL)
#define D2DERR_WRONG_STATE static_cast<HRESULT>(0x88990001L)
#define D2DERR_NOT_INITIALIZED static_cast<HRESULT>(0x88990002L)
#define D2DERR_UNSUPPORTED_PIXEL_FORMAT static_cast<HRESULT>(0x88982F80L)

#define ORVIK_D2D_IID(base, n) \
  ORVIK_COM_IID(base, 0x5d2d1100 + (n), 0x2d21, 0x4a7e, 0x8c, 0x15, 0x3b, 0x90, 0x12, 0x6e, 0xd4, 0x5a)

enum D2D1_DEVICE_CONTEXT_OPTIONS {
  D2D1_DEVICE_CONTEXT_OPTIONS_NONE = 0,
  D2D1_DEVICE_CONTEXT_OPTIONS_ENABLE_MULTITHREADED_OPTIMIZATIONS = 1,
};
enum D2D1_ALPHA_MODE {
  D2D1_ALPHA_MODE_UNKNOWN = 0,
  D2D1_ALPHA_MODE_PREMULTIPLIED = 1,
  D2D1_ALPHA_MODE_STRAIGHT = 2,
  D2D1_ALPHA_MODE_IGNORE = 3,
};
enum D2D1_BITMAP_OPTIONS {
  D2D1_BITMAP_OPTIONS_NONE = 0,
  D2D1_BITMAP_OPTIONS_TARGET = 1,
  D2D1_BITMAP_OPTIONS_CANNOT_DRAW = 2,
  D2D1_BITMAP_OPTIONS_CPU_READ = 4,
  D2D1_BITMAP_OPTIONS_GDI_COMPATIBLE = 8,
};
inline D2D1_BITMAP_OPTIONS operator|(D2D1_BITMAP_OPTIONS a, D2D1_BITMAP_OPTIONS b) {
  return static_cast<D2D1_BITMAP_OPTIONS>(static_cast<int>(a) | static_cast<int>(b));
}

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
struct D2D1_PIXEL_FORMAT {
  DXGI_FORMAT format;
  D2D1_ALPHA_MODE alphaMode;
};
struct ID2D1ColorContext;
struct D2D1_BITMAP_PROPERTIES1 {
  D2D1_PIXEL_FORMAT pixelFormat;
  FLOAT dpiX;
  FLOAT dpiY;
  D2D1_BITMAP_OPTIONS bitmapOptions;
  ID2D1ColorContext* colorContext;  // not used here
};

namespace D2D1 {

inline D2D1_COLOR_F ColorF(FLOAT r, FLOAT g, FLOAT b, FLOAT a = 1.0f) { return {r, g, b, a}; }
inline D2D1_RECT_F RectF(FLOAT l = 0, FLOAT t = 0, FLOAT r = 0, FLOAT b = 0) { return {l, t, r, b}; }
inline D2D1_POINT_2F Point2F(FLOAT x = 0, FLOAT y = 0) { return {x, y}; }
inline D2D1_SIZE_F SizeF(FLOAT w = 0, FLOAT h = 0) { return {w, h}; }
inline D2D1_PIXEL_FORMAT PixelFormat(DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN,
                                     D2D1_ALPHA_MODE alpha = D2D1_ALPHA_MODE_UNKNOWN) {
  return {format, alpha};
}
inline D2D1_BITMAP_PROPERTIES1 BitmapProperties1(D2D1_BITMAP_OPTIONS options = D2D1_BITMAP_OPTIONS_NONE,
                                                 D2D1_PIXEL_FORMAT format = PixelFormat(), FLOAT dpi_x = 96.0f,
                                                 FLOAT dpi_y = 96.0f) {
  return {format, dpi_x, dpi_y, options, nullptr};
}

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

struct ID2D1Image : ID2D1Resource {
  ORVIK_D2D_IID(ID2D1Resource, 1)
 protected:
  ~ID2D1Image() = default;
};

struct ID2D1Bitmap : ID2D1Image {
  ORVIK_D2D_IID(ID2D1Image, 2)
  virtual D2D1_SIZE_U STDMETHODCALLTYPE GetPixelSize() = 0;
  virtual void STDMETHODCALLTYPE GetDpi(FLOAT* dpi_x, FLOAT* dpi_y) = 0;

 protected:
  ~ID2D1Bitmap() = default;
};

// A bitmap over a DXGI surface: it holds the surface while it lives.
struct ID2D1Bitmap1 : ID2D1Bitmap {
  ORVIK_D2D_IID(ID2D1Bitmap, 3)
  virtual D2D1_BITMAP_OPTIONS STDMETHODCALLTYPE GetOptions() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSurface(IDXGISurface** surface) = 0;

 protected:
  ~ID2D1Bitmap1() = default;
};

// Draws between BeginDraw and EndDraw into its target bitmap, in device-independent pixels at
// the context's DPI (96 unless SetDpi changed it: one unit is one pixel). EndDraw answers
// D2DERR_RECREATE_TARGET once the device under the context is lost, D2DERR_WRONG_STATE without a
// BeginDraw or without a target.
struct ID2D1DeviceContext : ID2D1Resource {
  ORVIK_D2D_IID(ID2D1Resource, 4)
  virtual void STDMETHODCALLTYPE BeginDraw() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndDraw() = 0;
  virtual void STDMETHODCALLTYPE Clear(const D2D1_COLOR_F& color) = 0;
  virtual void STDMETHODCALLTYPE SetTransform(const D2D1_MATRIX_3X2_F& transform) = 0;
  virtual void STDMETHODCALLTYPE GetTransform(D2D1_MATRIX_3X2_F* transform) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSolidColorBrush(const D2D1_COLOR_F& color, ID2D1SolidColorBrush** brush) = 0;
  virtual void STDMETHODCALLTYPE FillRectangle(const D2D1_RECT_F& rect, ID2D1Brush* brush) = 0;
  virtual void STDMETHODCALLTYPE DrawTextLayout(D2D1_POINT_2F origin, IDWriteTextLayout* layout, ID2D1Brush* brush) = 0;
  virtual void STDMETHODCALLTYPE SetDpi(FLOAT dpi_x, FLOAT dpi_y) = 0;
  virtual void STDMETHODCALLTYPE GetDpi(FLOAT* dpi_x, FLOAT* dpi_y) = 0;
  // A surface of a texture of the context's Direct3D device (E_INVALIDARG for any other), of
  // B8G8R8A8 pixels.
  virtual HRESULT STDMETHODCALLTYPE CreateBitmapFromDxgiSurface(IDXGISurface* surface,
                                                                const D2D1_BITMAP_PROPERTIES1* properties,
                                                                ID2D1Bitmap1** bitmap) = 0;
  // A bitmap of this context made with D2D1_BITMAP_OPTIONS_TARGET, or null for none.
  virtual void STDMETHODCALLTYPE SetTarget(ID2D1Image* image) = 0;
  virtual void STDMETHODCALLTYPE GetTarget(ID2D1Image** image) = 0;

 protected:
  ~ID2D1DeviceContext() = default;
};

struct ID2D1DeviceContext5 : ID2D1DeviceContext {
  ORVIK_D2D_IID(ID2D1DeviceContext, 5)
  virtual HRESULT STDMETHODCALLTYPE CreateSvgDocument(IStream* stream, D2D1_SIZE_F viewport, ID2D1SvgDocument** doc) = 0;
  virtual void STDMETHODCALLTYPE DrawSvgDocument(ID2D1SvgDocument* doc) = 0;

 protected:
  ~ID2D1DeviceContext5() = default;
};

// A Direct2D device over a DXGI device; its contexts answer ID2D1DeviceContext5.
struct ID2D1Device : ID2D1Resource {
  ORVIK_D2D_IID(ID2D1Resource, 6)
  virtual HRESULT STDMETHODCALLTYPE CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS options,
                                                        ID2D1DeviceContext** context) = 0;

 protected:
  ~ID2D1Device() = default;
};

struct ID2D1Factory : IUnknown {
  ORVIK_COM_IID(IUnknown, 0x06152247, 0x6f50, 0x465a, 0x92, 0x45, 0x11, 0x8b, 0xfd, 0x3b, 0x60, 0x07)
  virtual void STDMETHODCALLTYPE GetDesktopDpi(FLOAT* dpi_x, FLOAT* dpi_y) = 0;

 protected:
  ~ID2D1Factory() = default;
};

struct ID2D1Factory1 : ID2D1Factory {
  ORVIK_D2D_IID(ID2D1Factory, 7)
  // A device over a DXGI device of the Direct3D 11 stand-in (E_INVALIDARG for any other).
  virtual HRESULT STDMETHODCALLTYPE CreateDevice(IDXGIDevice* dxgi_device, ID2D1Device** device) = 0;

 protected:
  ~ID2D1Factory1() = default;
};

HRESULT D2D1CreateFactory(D2D1_FACTORY_TYPE type, REFIID riid, void** factory);
template <class T>
HRESULT D2D1CreateFactory(D2D1_FACTORY_TYPE type, T** factory) {
  return D2D1CreateFactory(type, T::kIid, reinterpret_cast<void**>(factory));
}
