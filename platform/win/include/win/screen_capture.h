// What a screen-share picker needs: top-level windows of every process in z-order, monitors and
// their display settings and names, and GDI copies of the screen and of windows into bitmaps.
#pragma once

#include "win/gdi.h"
#include "win/types.h"
#include "win/window_layout.h"

// Top-level windows of this process and of the other processes of the same user and object
// namespace, front to back.
BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam);
#define GW_OWNER 4
// Only GW_OWNER: the owner of a top-level window, null for none.
HWND GetWindow(HWND hWnd, UINT uCmd);
int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount);

// Desktop window manager: a window that its program cloaked reads as cloaked by its app.
#define DWMWA_CLOAK 13
#define DWMWA_CLOAKED 14
#define DWM_CLOAKED_APP 0x00000001
HRESULT DwmGetWindowAttribute(HWND hwnd, DWORD dwAttribute, PVOID pvAttribute, DWORD cbAttribute);
HRESULT DwmSetWindowAttribute(HWND hwnd, DWORD dwAttribute, LPCVOID pvAttribute, DWORD cbAttribute);

// Monitors; each is shown by the display device "\\.\DISPLAY<n>", n counted from 1.
#define MONITORINFOF_PRIMARY 0x00000001
#define CCHDEVICENAME 32
struct MONITORINFOEXW : MONITORINFO {
  WCHAR szDevice[CCHDEVICENAME];
};
using MONITORENUMPROC = BOOL (*)(HMONITOR, HDC, LPRECT, LPARAM);
BOOL EnumDisplayMonitors(HDC hdc, const RECT* lprcClip, MONITORENUMPROC lpfnEnum, LPARAM dwData);

#define ENUM_CURRENT_SETTINGS (static_cast<DWORD>(-1))
#define DM_POSITION 0x00000020L
#define DM_PELSWIDTH 0x00080000L
#define DM_PELSHEIGHT 0x00100000L
struct DEVMODEW {
  WCHAR dmDeviceName[32];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  POINT dmPosition;
  DWORD dmDisplayOrientation;
  DWORD dmDisplayFixedOutput;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmDisplayFlags;
  DWORD dmDisplayFrequency;
};
// The current settings of the display device that shows a monitor; FALSE for any other device.
BOOL EnumDisplaySettingsW(LPCWSTR lpszDeviceName, DWORD iModeNum, DEVMODEW* lpDevMode);

// Display configuration: one active path per monitor, source i and target i on one adapter.
#ifndef ORVIK_LUID_DEFINED
#define ORVIK_LUID_DEFINED
struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
#endif
#define QDC_ONLY_ACTIVE_PATHS 0x00000002
enum DISPLAYCONFIG_DEVICE_INFO_TYPE : UINT32 {
  DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME = 1,
  DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME = 2,
};
struct DISPLAYCONFIG_PATH_SOURCE_INFO {
  LUID adapterId;
  UINT32 id;
  UINT32 modeInfoIdx;
  UINT32 statusFlags;
};
struct DISPLAYCONFIG_PATH_TARGET_INFO {
  LUID adapterId;
  UINT32 id;
  UINT32 modeInfoIdx;
  UINT32 outputTechnology;
  UINT32 rotation;
  UINT32 scaling;
  UINT32 refreshRateNumerator;
  UINT32 refreshRateDenominator;
  UINT32 scanLineOrdering;
  BOOL targetAvailable;
  UINT32 statusFlags;
};
struct DISPLAYCONFIG_PATH_INFO {
  DISPLAYCONFIG_PATH_SOURCE_INFO sourceInfo;
  DISPLAYCONFIG_PATH_TARGET_INFO targetInfo;
  UINT32 flags;
};
struct DISPLAYCONFIG_MODE_INFO {
  UINT32 infoType;
  UINT32 id;
  LUID adapterId;
  BYTE mode[48];
};
struct DISPLAYCONFIG_DEVICE_INFO_HEADER {
  DISPLAYCONFIG_DEVICE_INFO_TYPE type;
  UINT32 size;
  LUID adapterId;
  UINT32 id;
};
struct DISPLAYCONFIG_SOURCE_DEVICE_NAME {
  DISPLAYCONFIG_DEVICE_INFO_HEADER header;
  WCHAR viewGdiDeviceName[CCHDEVICENAME];
};
struct DISPLAYCONFIG_TARGET_DEVICE_NAME {
  DISPLAYCONFIG_DEVICE_INFO_HEADER header;
  UINT32 flags;
  UINT32 outputTechnology;
  UINT16 edidManufactureId;
  UINT16 edidProductCodeId;
  UINT32 connectorInstance;
  WCHAR monitorFriendlyDeviceName[64];
  WCHAR monitorDevicePath[128];
};
LONG GetDisplayConfigBufferSizes(UINT32 flags, UINT32* numPathArrayElements, UINT32* numModeInfoArrayElements);
LONG QueryDisplayConfig(UINT32 flags, UINT32* numPathArrayElements, DISPLAYCONFIG_PATH_INFO* pathArray,
                        UINT32* numModeInfoArrayElements, DISPLAYCONFIG_MODE_INFO* modeInfoArray, void* currentTopologyId);
// A target's friendly name is known only where the monitor reported one (ERROR_GEN_FAILURE else).
LONG DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* requestPacket);

// Bitmaps and memory DCs. A bitmap is 32 bits per pixel (B, G, R and a fourth byte).
#ifndef BI_RGB
#define BI_RGB 0L
#endif
#ifndef DIB_RGB_COLORS
#define DIB_RGB_COLORS 0
#endif
#define SRCCOPY 0x00CC0020
#define CAPTUREBLT 0x40000000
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

// The whole window, frame included, as it was last painted (a copy taken now; drawing on it does
// not reach the window). Windows of other processes too.
HDC GetWindowDC(HWND hWnd);
HDC CreateCompatibleDC(HDC hdc);
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
BOOL DeleteDC(HDC hdc);
BOOL DeleteObject(HGDIOBJ ho);
int GetObjectW(HGDIOBJ h, int c, LPVOID pv);
// From the screen DC (GetDC(nullptr)) it copies what the monitors show: the visible top-level
// windows of all processes in z-order over a black desktop; from a window DC, that window.
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
// Copies `cLines` rows from row `start` in the format of `lpbmi` (24 or 32 bits per pixel, BI_RGB;
// bottom-up for a positive height); returns the rows copied, 0 on failure. With no `lpvBits` it
// fills in the bitmap's size.
int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage);
// HGDIOBJ is a distinct handle type here, so bitmaps pass through these overloads.
inline int GetObjectW(HBITMAP h, int c, LPVOID pv) { return GetObjectW(reinterpret_cast<HGDIOBJ>(h), c, pv); }
inline HGDIOBJ SelectObject(HDC hdc, HBITMAP h) { return SelectObject(hdc, reinterpret_cast<HGDIOBJ>(h)); }
inline BOOL DeleteObject(HBITMAP h) { return DeleteObject(reinterpret_cast<HGDIOBJ>(h)); }
