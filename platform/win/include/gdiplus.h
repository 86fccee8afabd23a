// GDI+ as the splash screen draws with it: start-up, images (PNG, JPEG, animated GIF frames),
// graphics over a device context, fonts, brushes and strings; on gdk-pixbuf, cairo and pango.
#pragma once

#include <memory>
#include <string>

#include <windows.h>

namespace Gdiplus {

enum Status { Ok = 0, GenericError = 1, InvalidParameter = 2, OutOfMemory = 3, FileNotFound = 10 };
enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3 };
enum FontStyle { FontStyleRegular = 0, FontStyleBold = 1 };
enum TextRenderingHint { TextRenderingHintSystemDefault = 0, TextRenderingHintAntiAlias = 4 };

struct GdiplusStartupInput {
  UINT32 GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output);
void GdiplusShutdown(ULONG_PTR token);

struct GUID_FrameDimension {
  int id;
};
// The time dimension of an animated image's frames.
extern const GUID FrameDimensionTime;

struct RectF {
  RectF() = default;
  RectF(float x, float y, float w, float h) : X(x), Y(y), Width(w), Height(h) {}
  float X = 0, Y = 0, Width = 0, Height = 0;
};
struct PointF {
  PointF(float x, float y) : X(x), Y(y) {}
  float X, Y;
};

class Color {
 public:
  // Packs the channels as 0xAARRGGBB: alpha 255 with 16, 32, 48 gives 0xFF102030.
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_((a << 24) | (r << 16) | (g << 8) | b) {}
  // Without an alpha the colour is opaque.
  Color(BYTE r, BYTE g, BYTE b) : Color(255, r, g, b) {}
  DWORD GetValue() const { return argb_; }
  static const DWORD White = 0xFFFFFFFF;

 private:
  DWORD argb_;
};

// A constructor cannot return a status, so callers ask GetLastStatus before using the image.
// Copying is disabled because the image is the single owner of its Impl.
class Image {
 public:
  explicit Image(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  Status GetLastStatus() const { return status_; }
  UINT GetWidth() const;
  UINT GetHeight() const;
  UINT GetFrameDimensionsCount() const;
  // As in GDI+, the caller provides an array of count entries, sized with GetFrameDimensionsCount.
  Status GetFrameDimensionsList(GUID* dimensionIDs, UINT count) const;
  UINT GetFrameCount(const GUID* dimensionID) const;
  Status SelectActiveFrame(const GUID* dimensionID, UINT frameIndex);

  // Impl is only declared here, so the destructor has to be defined where the type is complete;
  // defaulting it in this header would not compile for unique_ptr.
  struct Impl;
  // The pointer is borrowed and ends with the image.
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
  // Starts as a failure, so an image counts as loaded only after the constructor has said so.
  Status status_ = GenericError;
};

class FontFamily {
 public:
  // A null name becomes an empty one, as it does for a null family in Font.
  explicit FontFamily(const WCHAR* name) : name_(name ? name : L"") {}
  const std::wstring& name() const { return name_; }

 private:
  std::wstring name_;
};

class Font {
 public:
  // The family's name is copied, so the FontFamily may go away after this call. Sizes are in
  // points unless told otherwise, and PixelSize converts them at 96 dots per inch: 12 points are
  // 16 pixels. A size in any other unit is returned unchanged.
  Font(const FontFamily* family, float emSize, int style = FontStyleRegular, Unit unit = UnitPoint)
      : family_(family ? family->name() : L""), size_(emSize), style_(style), unit_(unit) {}
  const std::wstring& family() const { return family_; }
  // The size in pixels.
  float PixelSize() const { return unit_ == UnitPoint ? size_ * 96.0f / 72.0f : size_; }
  int style() const { return style_; }

 private:
  std::wstring family_;
  float size_;
  int style_;
  Unit unit_;
};

// Drawing code sees a brush only as one colour value in Color's packing.
class Brush {
 public:
  virtual ~Brush() = default;
  virtual DWORD Argb() const = 0;
};

class SolidBrush : public Brush {
 public:
  // Takes the value and keeps no link to the Color.
  explicit SolidBrush(const Color& color) : argb_(color.GetValue()) {}
  DWORD Argb() const override { return argb_; }

 private:
  DWORD argb_;
};

class StringFormat;

// The device context handle is the only member, so anything that must last between calls, such as
// a rendering hint, has to be kept outside this object. Copying is disabled, so one object stands
// for each construction.
class Graphics {
 public:
  explicit Graphics(HDC hdc);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;
  Status SetTextRenderingHint(TextRenderingHint hint);
  Status DrawImage(Image* image, int x, int y, int width, int height);
  Status DrawString(const WCHAR* text, int length, const Font* font, const PointF& origin, const Brush* brush);
  // The result comes back through boundingBox, while the returned Status only tells whether
  // measuring worked.
  Status MeasureString(const WCHAR* text, int length, const Font* font, const PointF& origin,
                       RectF* boundingBox) const;

 private:
  HDC hdc_;
};

}  // namespace Gdiplus
