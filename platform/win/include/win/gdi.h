// GDI on cairo: device contexts over window surfaces, brushes, regions, bitmaps.
#pragma once

#include "win/types.h"

// Must be a type distinct from HBRUSH, or the two DeleteObject overloads below would collide.
ORVIK_DECLARE_HANDLE(HRGN);

using COLORREF = DWORD;
// Red is in the lowest byte: RGB(0x11, 0x22, 0x33) is 0x00332211, the reverse of the 0x00RRGGBB
// pixels in win/internal/gdi_bitmap.h. The BYTE casts wrap larger values, so 256 becomes 0.
#define RGB(r, g, b) \
  (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                         (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>((c) & 0xff))
#define GetGValue(c) (static_cast<BYTE>(((c) >> 8) & 0xff))
#define GetBValue(c) (static_cast<BYTE>(((c) >> 16) & 0xff))

#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5
// Region kinds that CombineRgn and GetRgnBox return. An empty region is 1, not 0, so a non-zero
// result doesn't mean that there is any area.
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3

#define WHITE_BRUSH 0
#define BLACK_BRUSH 4

HBRUSH CreateSolidBrush(COLORREF color);
HGDIOBJ GetStockObject(int i);
namespace orvik::win::internal {
// Takes an untyped pointer so that one function serves every DeleteObject overload.
BOOL DeleteGdiObject(const void* object);
}
// Brushes and regions; bitmaps and memory DCs are in win/screen_capture.h.
inline BOOL DeleteObject(HBRUSH b) { return orvik::win::internal::DeleteGdiObject(b); }
inline BOOL DeleteObject(HRGN r) { return orvik::win::internal::DeleteGdiObject(r); }
int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);

// Regions are exact unions and differences of rectangles.
HRGN CreateRectRgn(int x1, int y1, int x2, int y2);
BOOL SetRectRgn(HRGN hrgn, int left, int top, int right, int bottom);
// As in GDI, hrgnDst must already be a region, since its content is replaced and no handle is
// created; RGN_COPY uses hrgnSrc1 alone.
int CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode);
BOOL PtInRegion(HRGN hrgn, int x, int y);
int GetRgnBox(HRGN hrgn, LPRECT lprc);

BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom);
BOOL SetRectEmpty(LPRECT lprc);
BOOL IsRectEmpty(const RECT* lprc);
// By the Windows convention the right and bottom edges lie outside: a RECT from 0 to 10 holds 9
// but not 10.
BOOL PtInRect(const RECT* lprc, POINT pt);
BOOL OffsetRect(LPRECT lprc, int dx, int dy);
BOOL InflateRect(LPRECT lprc, int dx, int dy);
BOOL EqualRect(const RECT* a, const RECT* b);
BOOL IntersectRect(LPRECT dst, const RECT* a, const RECT* b);
BOOL UnionRect(LPRECT dst, const RECT* a, const RECT* b);
