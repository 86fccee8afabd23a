// Basic Windows types, with the widths of 64-bit Windows.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using INT = int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DWORD64 = std::uint64_t;
using DWORDLONG = std::uint64_t;
using BOOL = int;
using BOOLEAN = std::uint8_t;
using CHAR = char;
using WCHAR = wchar_t;
using SIZE_T = std::size_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = ULONG_PTR;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using HRESULT = std::int32_t;
using INT8 = std::int8_t;
using UINT8 = std::uint8_t;
using INT16 = std::int16_t;
using UINT16 = std::uint16_t;
using INT32 = std::int32_t;
using UINT32 = std::uint32_t;
using INT64 = std::int64_t;
using UINT64 = std::uint64_t;
using ATOM = WORD;

using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using PWSTR = wchar_t*;
using PCWSTR = const wchar_t*;
using LPDWORD = DWORD*;
using PDWORD = DWORD*;
using LPBOOL = BOOL*;
using LPBYTE = BYTE*;

using HANDLE = void*;
// Each handle gets its own dummy struct, so passing an HMENU where an HWND is expected fails to
// compile. All of them still convert implicitly to HANDLE, which is void*, but need a cast to come
// back. The macro leaves out the final semicolon, which the user supplies.
#define ORVIK_DECLARE_HANDLE(name) \
  struct name##__ {                \
    int unused;                    \
  };                               \
  using name = name##__*
ORVIK_DECLARE_HANDLE(HWND);
ORVIK_DECLARE_HANDLE(HINSTANCE);
ORVIK_DECLARE_HANDLE(HKEY);
ORVIK_DECLARE_HANDLE(HMENU);
ORVIK_DECLARE_HANDLE(HICON);
ORVIK_DECLARE_HANDLE(HBITMAP);
ORVIK_DECLARE_HANDLE(HDC);
ORVIK_DECLARE_HANDLE(HMONITOR);
ORVIK_DECLARE_HANDLE(HBRUSH);
ORVIK_DECLARE_HANDLE(HFONT);
ORVIK_DECLARE_HANDLE(HCURSOR);
ORVIK_DECLARE_HANDLE(HGDIOBJ);
ORVIK_DECLARE_HANDLE(HRSRC);
ORVIK_DECLARE_HANDLE(HGLOBAL);
using HMODULE = HINSTANCE;

#ifndef TRUE
// BOOL is an int, so test results against FALSE or zero: a nonzero value such as GetMessageW's -1
// is true yet differs from TRUE.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// All bits set, so a null check does not catch it.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
#define MAX_PATH 260

#define WINAPI
#define CALLBACK
#define APIENTRY
#define STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT

// The result is unsigned: a packed 0xFFFF reads as 65535, so signed coordinates need a cast to a
// 16-bit signed type first.
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))
// The high half is widened to DWORD before the shift, since a WORD would promote to int and could
// shift into its sign bit. MAKELONG(0x1234, 0x8000) has the bits 0x80001234, a negative LONG.
#define MAKELONG(a, b) \
  (static_cast<LONG>((static_cast<WORD>(static_cast<DWORD_PTR>(a) & 0xffff)) | \
                     (static_cast<DWORD>(static_cast<WORD>(static_cast<DWORD_PTR>(b) & 0xffff)) << 16)))

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using KNOWNFOLDERID = GUID;
using REFKNOWNFOLDERID = const KNOWNFOLDERID&;

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
#define IsEqualGUID(a, b) ((a) == (b))
#define IsEqualIID(a, b) ((a) == (b))
#define IsEqualCLSID(a, b) ((a) == (b))

struct RECT {
  LONG left, top, right, bottom;
};
struct POINT {
  LONG x, y;
};
struct SIZE {
  LONG cx, cy;
};
using LPRECT = RECT*;
using LPPOINT = POINT*;

// Both views share the same eight bytes, with LowPart first, which matches QuadPart only on a
// little-endian machine. HighPart 1 with LowPart 0 reads as 4294967296.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};
// Aligned to four bytes only, so copy the halves into a ULARGE_INTEGER for 64-bit arithmetic
// instead of casting the pointer.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  // The offset halves overlay Pointer, so only one view holds at a time. Offset 0 with OffsetHigh
  // 1 means byte 4294967296.
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    PVOID Pointer;
  };
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;
using PUINT = UINT*;
