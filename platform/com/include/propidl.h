// PROPVARIANT of the COM stand-in.
#pragma once

#include <windows.h>

struct IUnknown;

using VARTYPE = std::uint16_t;
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_UI1 = 17,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_LPWSTR = 31,
  VT_CLSID = 72,
  VT_VECTOR = 0x1000,
};

struct CAUB {
  ULONG cElems;
  BYTE* pElems;
};

struct PROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    BYTE bVal;
    LONG lVal;
    ULONG ulVal;
    LARGE_INTEGER hVal;
    ULARGE_INTEGER uhVal;
    double dblVal;
    short boolVal;
    CLSID* puuid;
    LPWSTR pwszVal;
    IUnknown* punkVal;
    CAUB caub;
  };
};
using LPPROPVARIANT = PROPVARIANT*;
using REFPROPVARIANT = const PROPVARIANT&;

inline void PropVariantInit(PROPVARIANT* pvar) {
  pvar->vt = VT_EMPTY;
  pvar->wReserved1 = pvar->wReserved2 = pvar->wReserved3 = 0;
  pvar->uhVal.QuadPart = 0;
  pvar->caub.cElems = 0;
  pvar->caub.pElems = nullptr;
}

// Frees what the value owns (strings, GUIDs, blobs in task memory; releases an interface) and
// leaves it empty.
HRESULT PropVariantClear(PROPVARIANT* pvar);
// Deep copy; the destination is overwritten without being cleared.
HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);
