// Code-page conversions between narrow text and wide text.
// wchar_t is UTF-16 where it is 16 bits wide and UTF-32 (one code point per unit) where it is 32.
#pragma once

#include "win/types.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

using LPCCH = const char*;
using LPCWCH = const wchar_t*;

// The ANSI code pages are taken as UTF-8, as on a system whose code page is UTF-8.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH multi_byte, int multi_byte_count,
                        LPWSTR wide, int wide_count);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH wide, int wide_count, LPSTR multi_byte,
                        int multi_byte_count, LPCCH default_char, LPBOOL used_default_char);

int lstrlenW(LPCWSTR text);
