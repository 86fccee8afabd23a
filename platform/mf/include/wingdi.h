// GDI bitmaps as the media source uses them: loading a bitmap resource of a module; reading its
// pixels back is the Windows stand-in's GDI.
#pragma once

#include <windows.h>

#ifndef MAKEINTRESOURCEW
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#endif

// Loads bitmap resource `lpBitmapName` (an integer id) of `hInstance`; the bitmap is a
// device-dependent bitmap of a 32-bit display.
HBITMAP LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName);
