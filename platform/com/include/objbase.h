// COM library functions of the COM stand-in: task memory, GUID creation and text, the
// free-threaded marshaler and per-thread error information.
#pragma once

#include <windows.h>

#include "propidl.h"
#include "unknwn.h"

using BSTR = wchar_t*;

// Task memory is the C heap, so any module of the process may free what another allocated.
void* CoTaskMemAlloc(SIZE_T cb);
void* CoTaskMemRealloc(void* pv, SIZE_T cb);
void CoTaskMemFree(void* pv);

BSTR SysAllocString(const wchar_t* psz);
void SysFreeString(BSTR bstr);

// A random (version 4) GUID.
HRESULT CoCreateGuid(GUID* pguid);
// Registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case; returns the characters
// written including the terminating zero, or 0 when cchMax is below 39.
int StringFromGUID2(REFGUID rguid, LPWSTR lpsz, int cchMax);

// An object answering IMarshal for `punkOuter`: its IUnknown methods delegate to the outer object.
HRESULT CoCreateFreeThreadedMarshaler(IUnknown* punkOuter, IUnknown** ppunkMarshal);

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// The calling thread's error object (replaced by each SetErrorInfo, taken by GetErrorInfo).
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

#define CoInitializeEx(reserved, flags) (S_OK)
#define CoUninitialize() ((void)0)
