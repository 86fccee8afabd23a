// GDI bitmaps of the stand-in as the media source uses them: loading a bitmap resource of a
// module and reading its pixels back (kept here until the Windows stand-in has its GDI).
#pragma once

#include <windows.h>

#ifndef BI_RGB
#define BI_RGB 0L
#endif
#ifndef DIB_RGB_COLORS
#define DIB_RGB_COLORS 0
#endif

#ifndef MAKEINTRESOURCEW
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#endif

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
using LPBITMAPINFO = BITMAPINFO*;

// Loads bitmap resource `lpBitmapName` (an integer id) of `hInstance`; the bitmap is a
// device-dependent bitmap of a 32-bit display.
HBITMAP LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName);
int GetObjectW(HGDIOBJ h, int c, LPVOID pv);
HDC CreateCompatibleDC(HDC hdc);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
BOOL DeleteDC(HDC hdc);
BOOL DeleteObject(HGDIOBJ ho);
// Copies `cLines` rows from row `start` in the format of `lpbmi` (24 or 32 bits per pixel, BI_RGB;
// bottom-up for a positive height); returns the rows copied, 0 on failure.
// HGDIOBJ is a distinct handle type here, so bitmaps pass through these overloads.
inline int GetObjectW(HBITMAP h, int c, LPVOID pv) { return GetObjectW(reinterpret_cast<HGDIOBJ>(h), c, pv); }
inline HGDIOBJ SelectObject(HDC hdc, HBITMAP h) { return SelectObject(hdc, reinterpret_cast<HGDIOBJ>(h)); }
inline BOOL DeleteObject(HBITMAP h) { return DeleteObject(reinterpret_cast<HGDIOBJ>(h)); }
int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage);
