// Window geometry, show states, painting, activation, focus, input and monitors.
#pragma once

#include "win/gdi.h"
#include "win/types.h"
#include "win/ui.h"

// This and the next message bracket a move, size or Z-order change: the first arrives before it,
// with a WINDOWPOS that the handler may still edit, the second once it has taken effect.
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_GETOBJECT 0x003D
#define OBJID_CLIENT (static_cast<LONG>(0xFFFFFFFC))
#define WM_GETDPISCALEDSIZE 0x02E4
#define WM_DPICHANGED 0x02E0
#define WM_NCHITTEST 0x0084
#define WM_NCPAINT 0x0085
#define WM_NCACTIVATE 0x0086
#define WM_NCMOUSEMOVE 0x00A0
#define WM_NCLBUTTONDOWN 0x00A1
#define WM_NCLBUTTONUP 0x00A2
#define WM_NCLBUTTONDBLCLK 0x00A3
#define WM_NCMOUSELEAVE 0x02A2
#define WM_MOUSELEAVE 0x02A3
#define WM_MOUSEHOVER 0x02A1
#define WM_SIZING 0x0214
#define WM_MOVING 0x0216
#define WM_ENTERSIZEMOVE 0x0231
#define WM_EXITSIZEMOVE 0x0232
#define WM_ENTERMENULOOP 0x0211
#define WM_EXITMENULOOP 0x0212
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
// The turn is the signed high word of wParam, in units of WHEEL_DELTA: one notch towards the user
// is -120. Finer devices send smaller steps, so a handler has to add them up.
#define WM_MOUSEWHEEL 0x020A
#define WHEEL_DELTA 120
#define WM_LBUTTONDBLCLK 0x0203
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021

// Hit codes can be negative, so a WM_NCHITTEST result must be compared as a signed value.
// HTTRANSPARENT passes the hit on to a window below it of the same thread.
#define HTERROR (-2)
#define HTTRANSPARENT (-1)
#define HTNOWHERE 0
#define HTCLIENT 1
#define HTCAPTION 2
#define HTSYSMENU 3
#define HTMINBUTTON 8
#define HTMAXBUTTON 9
#define HTLEFT 10
#define HTRIGHT 11
#define HTTOP 12
#define HTTOPLEFT 13
#define HTTOPRIGHT 14
#define HTBOTTOM 15
#define HTBOTTOMLEFT 16
#define HTBOTTOMRIGHT 17
#define HTBORDER 18
#define HTCLOSE 20

// The edges follow the order of the hit codes, so an HT edge less 9 is its WMSZ value: HTLEFT 10
// gives 1 and HTBOTTOMRIGHT 17 gives 8.
#define WMSZ_LEFT 1
#define WMSZ_RIGHT 2
#define WMSZ_TOP 3
#define WMSZ_TOPLEFT 4
#define WMSZ_TOPRIGHT 5
#define WMSZ_BOTTOM 6
#define WMSZ_BOTTOMLEFT 7
#define WMSZ_BOTTOMRIGHT 8

// Windows uses the low four bits of a WM_SYSCOMMAND wParam itself, so mask with 0xFFF0 before
// comparing: 0xF008, sizing by the bottom right corner, is still SC_SIZE.
#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_RESTORE 0xF120

#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

// WM_ACTIVATE carries this in the low word of wParam alone; the high word tells whether the window
// is minimised.
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

// These are bits that add up: left and right held together give 0x0003, so test with "&" and not
// with "==".
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_MBUTTON 0x0010

// The SWP_NO* flags make SetWindowPos ignore the matching arguments. Without them each argument
// counts, so zeros passed for the size really shrink the window to nothing.
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
// Needed after a style change through SetWindowLongPtrW, as the frame is otherwise not measured
// anew.
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOOWNERZORDER 0x0200

// HWND_TOP is the null handle, so a null insert-after argument raises the window unless
// SWP_NOZORDER is given.
#define HWND_TOP (reinterpret_cast<HWND>(static_cast<LONG_PTR>(0)))
#define HWND_BOTTOM (reinterpret_cast<HWND>(static_cast<LONG_PTR>(1)))
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-2)))

#define RDW_INVALIDATE 0x0001
// Has an effect only together with RDW_INVALIDATE.
#define RDW_ERASE 0x0004
#define RDW_ALLCHILDREN 0x0080
#define RDW_UPDATENOW 0x0100
#define RDW_FRAME 0x0400

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CYCAPTION 4
#define SM_CXFRAME 32
#define SM_CYFRAME 33
// The sizing border is this padding plus SM_CXFRAME or SM_CYFRAME; using the frame value alone
// makes it too thin.
#define SM_CXPADDEDBORDER 92

// With this choice a window or point off every monitor gives a null monitor, which the caller has
// to handle.
#define MONITOR_DEFAULTTONULL 0
#define MONITOR_DEFAULTTOPRIMARY 1
#define MONITOR_DEFAULTTONEAREST 2

#define TME_HOVER 0x00000001
#define TME_LEAVE 0x00000002
#define TME_NONCLIENT 0x00000010
#define HOVER_DEFAULT 0xFFFFFFFF

#define WDA_NONE 0x00000000
#define WDA_MONITOR 0x00000001
// Contains the bit of WDA_MONITOR (0x11 & 0x01 is 1), so the affinity must be compared as a whole
// value.
#define WDA_EXCLUDEFROMCAPTURE 0x00000011

#define LWA_ALPHA 0x00000002
#define WS_EX_COMPOSITED 0x02000000L

// The DPI of 100 % scaling: a length of 20 made for 96 DPI becomes 20 * 144 / 96 = 30 at 144 DPI.
#define USER_DEFAULT_SCREEN_DPI 96

// Each half is cut to 16 bits before joining, so a negative low part cannot spill into the high
// one: (3, 2) gives 0x00020003 and (-1, 0) gives 0x0000FFFF.
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>((static_cast<WORD>(l)) | (static_cast<DWORD>(static_cast<WORD>(h)) << 16))))
// The cast through short restores the sign, which points left of or above the primary monitor
// need: 0xFFFB gives -5, where a plain low word would give 65531.
#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<short>(static_cast<WORD>((lp) & 0xffff))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<short>(static_cast<WORD>(((lp) >> 16) & 0xffff))))
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>((static_cast<WORD>(l)) | (static_cast<DWORD>(static_cast<WORD>(h)) << 16))))

struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};
struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x, y, cx, cy;
  UINT flags;
};
// For WM_NCCALCSIZE, rgrc[0] comes in as the proposed window rectangle and goes out as the client
// rectangle; leaving it unchanged makes the client area cover the whole window.
struct NCCALCSIZE_PARAMS {
  RECT rgrc[3];
  WINDOWPOS* lppos;
};
struct WINDOWPLACEMENT {
  UINT length;
  UINT flags;
  UINT showCmd;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  // The restored rectangle, kept while the window is minimised or maximised, unlike the answer of
  // GetWindowRect.
  RECT rcNormalPosition;
};
struct TRACKMOUSEEVENT {
  // The caller sets the structure's size here before the call.
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};
struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  // The monitor less the taskbar and docked bars.
  RECT rcWork;
  DWORD dwFlags;
};
// Filled by BeginPaint and handed unchanged to EndPaint, which has to follow each BeginPaint.
struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

// Geometry. Top-level rectangles are in screen pixels, children's in their parent's client area.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint);
BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint);
// Converts the points in place; a null window stands for the screen. A RECT passes as two points.
int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints);
// Grows a wanted client rectangle in place to the window rectangle around it, so a rectangle
// starting at 0, 0 can come back with a negative left and top.
BOOL AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle);
BOOL AdjustWindowRectExForDpi(LPRECT lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle, UINT dpi);
HWND SetParent(HWND hWndChild, HWND hWndNewParent);
BOOL GetWindowPlacement(HWND hWnd, WINDOWPLACEMENT* lpwndpl);

// Show states. A top-level window maximises to its monitor's work area.
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsWindowVisible(HWND hWnd);
BOOL IsIconic(HWND hWnd);
BOOL IsZoomed(HWND hWnd);
// Returns whether the window was disabled before the call, not whether the call succeeded.
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
BOOL IsWindowEnabled(HWND hWnd);

// Painting: a window paints into its own off-screen surface between BeginPaint and EndPaint.
BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
BOOL UpdateWindow(HWND hWnd);
BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags);
HDC BeginPaint(HWND hWnd, PAINTSTRUCT* lpPaint);
BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);
// Each device context got here goes back through ReleaseDC.
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);

// Activation and focus (per process; there is one user here).
HWND SetActiveWindow(HWND hWnd);
HWND GetActiveWindow();
HWND SetFocus(HWND hWnd);
HWND GetFocus();
HWND WindowFromPoint(POINT Point);
BOOL GetCursorPos(LPPOINT lpPoint);
// One request serves for one notice: after WM_MOUSELEAVE arrives, tracking must be asked for
// again.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* lpEventTrack);
HWND SetCapture(HWND hWnd);
BOOL ReleaseCapture();
HWND GetCapture();

// Monitors and DPI (one primary monitor of 1920 x 1080 at 96 DPI unless a test sets others).
HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags);
HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags);
BOOL GetMonitorInfoW(HMONITOR hMonitor, MONITORINFO* lpmi);
UINT GetDpiForWindow(HWND hwnd);
UINT GetDpiForSystem();
int GetSystemMetrics(int nIndex);
int GetSystemMetricsForDpi(int nIndex, UINT dpi);
// The longest time between the presses of a double click (milliseconds): 500.
UINT GetDoubleClickTime();
BOOL EnableNonClientDpiScaling(HWND hwnd);
// Asks for WM_DPICHANGED at the window's children too (older systems without the above).
BOOL EnableChildWindowDpiMessage(HWND hwnd, BOOL enable);
enum PROCESS_DPI_AWARENESS { PROCESS_DPI_UNAWARE = 0, PROCESS_SYSTEM_DPI_AWARE = 1, PROCESS_PER_MONITOR_DPI_AWARE = 2 };
// The process is per-monitor aware.
HRESULT GetProcessDpiAwareness(HANDLE process, PROCESS_DPI_AWARENESS* value);

// Layered windows and capture exclusion.
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF crKey, BYTE bAlpha, DWORD dwFlags);
BOOL SetWindowDisplayAffinity(HWND hWnd, DWORD dwAffinity);
BOOL GetWindowDisplayAffinity(HWND hWnd, DWORD* pdwAffinity);

using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
// Every descendant of the window, parents before their children.
BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam);

// Window properties.
BOOL SetPropW(HWND hWnd, LPCWSTR lpString, HANDLE hData);
HANDLE GetPropW(HWND hWnd, LPCWSTR lpString);
// Takes the entry off the window and returns its handle; what the handle refers to stays for the
// caller to release.
HANDLE RemovePropW(HWND hWnd, LPCWSTR lpString);

// System parameters: the icon-title font for a DPI.
#define SPI_GETICONTITLELOGFONT 0x001F
#define LF_FACESIZE 32
struct LOGFONTW {
  // A negative height is that of the characters, a positive one that of the cell with its internal
  // leading.
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  // Holds at most 31 characters and the terminator.
  WCHAR lfFaceName[LF_FACESIZE];
};
BOOL SystemParametersInfoForDpi(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni, UINT dpi);

// Visual styles: part sizes of the theme classes the product measures ("WINDOW" caption).
using HTHEME = void*;
#define WP_CAPTION 1
// A caption state for GetThemePartSize. It shares its prefix and its value 1 with the class style
// CS_VREDRAW but has nothing to do with it.
#define CS_ACTIVE 1
enum THEMESIZE { TS_MIN = 0, TS_TRUE = 1, TS_DRAW = 2 };
HTHEME OpenThemeData(HWND hwnd, LPCWSTR pszClassList);
HRESULT GetThemePartSize(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, const RECT* prc, THEMESIZE eSize,
                         SIZE* psz);
// Ends the use of a handle from OpenThemeData.
HRESULT CloseThemeData(HTHEME hTheme);
