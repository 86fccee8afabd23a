// URL escaping of the shell utility library.
#pragma once

#include "win/types.h"

#define URL_ESCAPE_SEGMENT_ONLY 0x00002000
#define URL_ESCAPE_PERCENT 0x00001000
#define URL_ESCAPE_SPACES_ONLY 0x04000000
#define URL_DONT_ESCAPE_EXTRA_INFO 0x02000000
#define URL_ESCAPE_AS_UTF8 0x00040000

// Escapes control characters, space, the characters unsafe in a URL and "%" as "%XX"; with
// URL_ESCAPE_SEGMENT_ONLY also "#", "?" and "/". Characters outside ASCII are escaped as their
// UTF-8 bytes. `length` is the buffer size in characters; a short buffer gives E_POINTER and
// the size needed (with the terminator) in `length`.
HRESULT UrlEscapeW(PCWSTR url, PWSTR escaped, DWORD* length, DWORD flags);
HRESULT UrlEscapeA(LPCSTR url, LPSTR escaped, DWORD* length, DWORD flags);
