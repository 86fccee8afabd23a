// The clipboard and the movable memory blocks its data lives in. The clipboard belongs to this
// process (there is no other program to paste into); tests read it back.
#pragma once

#include "win/types.h"

#define CF_TEXT 1
#define CF_UNICODETEXT 13
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
LPVOID GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
SIZE_T GlobalSize(HGLOBAL hMem);
HGLOBAL GlobalFree(HGLOBAL hMem);

// HGLOBAL is HANDLE on Windows: clipboard handles pass straight to the block functions.
inline LPVOID GlobalLock(HANDLE h) { return GlobalLock(static_cast<HGLOBAL>(h)); }
inline BOOL GlobalUnlock(HANDLE h) { return GlobalUnlock(static_cast<HGLOBAL>(h)); }
inline SIZE_T GlobalSize(HANDLE h) { return GlobalSize(static_cast<HGLOBAL>(h)); }

// Fails while another thread has the clipboard open.
BOOL OpenClipboard(HWND hWndNewOwner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
// The clipboard takes the block over (it is freed when replaced or emptied); only while open.
HANDLE SetClipboardData(UINT uFormat, HANDLE hMem);
inline HANDLE SetClipboardData(UINT uFormat, HGLOBAL hMem) { return SetClipboardData(uFormat, static_cast<HANDLE>(hMem)); }
HANDLE GetClipboardData(UINT uFormat);
BOOL IsClipboardFormatAvailable(UINT format);
