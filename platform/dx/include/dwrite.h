// DirectWrite text formats and layouts on pango (fonts: the Windows face names map to the
// installed Liberation or DejaVu faces through fontconfig).
#pragma once

#include <unknwn.h>
#include <windows.h>

using FLOAT = float;
using PCWSTR = const wchar_t*;

// Declares the part of DirectWrite needed to lay out and measure text. DWriteCreateFactory gives a
// factory, which makes a format from a face name, weight, style and size, then a layout from a
// string, that format and a maximum box. GetMetrics on the layout reports the resulting extent and
// line count.
enum DWRITE_FACTORY_TYPE { DWRITE_FACTORY_TYPE_SHARED = 0, DWRITE_FACTORY_TYPE_ISOLATED = 1 };
enum DWRITE_FONT_WEIGHT { DWRITE_FONT_WEIGHT_NORMAL = 400, DWRITE_FONT_WEIGHT_BOLD = 700 };
enum DWRITE_FONT_STYLE { DWRITE_FONT_STYLE_NORMAL = 0, DWRITE_FONT_STYLE_OBLIQUE = 1, DWRITE_FONT_STYLE_ITALIC = 2 };
enum DWRITE_FONT_STRETCH { DWRITE_FONT_STRETCH_NORMAL = 5 };
// Places the text vertically in the layout box. Text 20 high in a box 100 high starts at 0 with
// NEAR, 40 with CENTER and 80 with FAR.
enum DWRITE_PARAGRAPH_ALIGNMENT {
  DWRITE_PARAGRAPH_ALIGNMENT_NEAR = 0,
  DWRITE_PARAGRAPH_ALIGNMENT_FAR = 1,
  DWRITE_PARAGRAPH_ALIGNMENT_CENTER = 2,
};

// The first five fields measure the text, while layoutWidth and layoutHeight are the box it was
// given; width leaves out trailing spaces.
struct DWRITE_TEXT_METRICS {
  FLOAT left, top, width, widthIncludingTrailingWhitespace, height, layoutWidth, layoutHeight;
  UINT32 maxBidiReorderingDepth, lineCount;
};

struct IDWriteFontCollection;

struct IDWriteTextFormat : IUnknown {
  ORVIK_COM_IID(IUnknown, 0x9c906818, 0x31d7, 0x4fd3, 0xa1, 0x51, 0x7c, 0x5e, 0x22, 0x5d, 0xb5, 0x5a)
  virtual HRESULT STDMETHODCALLTYPE SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT alignment) = 0;
  virtual FLOAT STDMETHODCALLTYPE GetFontSize() = 0;

 protected:
  ~IDWriteTextFormat() = default;
};

// Being a format too, a layout takes its own paragraph alignment through the inherited setter.
struct IDWriteTextLayout : IDWriteTextFormat {
  ORVIK_COM_IID(IDWriteTextFormat, 0x53737037, 0x6d14, 0x410b, 0x9b, 0xfe, 0x0b, 0x18, 0x2b, 0xb7, 0x09, 0x61)
  virtual HRESULT STDMETHODCALLTYPE GetMetrics(DWRITE_TEXT_METRICS* metrics) = 0;

 protected:
  ~IDWriteTextLayout() = default;
};

struct IDWriteFactory : IUnknown {
  ORVIK_COM_IID(IUnknown, 0xb859ee5a, 0xd838, 0x4b5b, 0xa2, 0xe8, 0x1a, 0xdc, 0x7d, 0x93, 0xdb, 0x48)
  virtual HRESULT STDMETHODCALLTYPE CreateTextFormat(PCWSTR family, IDWriteFontCollection* collection,
                                                     DWRITE_FONT_WEIGHT weight, DWRITE_FONT_STYLE style,
                                                     DWRITE_FONT_STRETCH stretch, FLOAT size, PCWSTR locale,
                                                     IDWriteTextFormat** format) = 0;
  // The length counts wchar_t elements, not bytes.
  virtual HRESULT STDMETHODCALLTYPE CreateTextLayout(const wchar_t* text, UINT32 length, IDWriteTextFormat* format,
                                                     FLOAT max_width, FLOAT max_height, IDWriteTextLayout** layout) = 0;

 protected:
  ~IDWriteFactory() = default;
};

// The result is typed IUnknown** whatever iid asks for, so callers cast the address of their
// pointer, and its type must match iid.
HRESULT DWriteCreateFactory(DWRITE_FACTORY_TYPE type, REFIID iid, IUnknown** factory);
