// WMI as the system queries use it: the locator, one namespace ("ROOT\CIMV2"), WQL queries of the
// class Win32_ComputerSystem, answered from the machine's firmware tables (/sys/class/dmi/id).
#pragma once

#include <objbase.h>

#include "unknwn.h"

// Declares the chain of calls that answers a WMI query. CoCreateInstance yields the locator,
// ConnectServer the services, ExecQuery an enumerator, Next the result objects, and Get one
// property as a VARIANT. Each step returns the interface the next one is called on, so the order
// is fixed, and each interface pointer obtained is a reference to release.
#define VT_EMPTY 0
#define VT_NULL 1
#define VT_I4 3
// The enum in propidl.h also uses the names VT_EMPTY, VT_NULL and VT_I4. Its include must stay
// above these macros, or they would turn the enumerators into bare numbers and break it.
#define VT_BSTR 8

struct VARIANT {
  WORD vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  // vt says which member is valid: 3 (VT_I4) means lVal, 8 (VT_BSTR) means bstrVal.
  union {
    LONG lVal;
    BSTR bstrVal;
    LONGLONG llVal;
  };
};

void VariantInit(VARIANT* variant);
HRESULT VariantClear(VARIANT* variant);

#define CLSCTX_INPROC_SERVER 0x1
// The numeric arguments of CoSetProxyBlanket, in its parameter order.
#define RPC_C_AUTHN_WINNT 10
#define RPC_C_AUTHZ_NONE 0
#define RPC_C_AUTHN_LEVEL_CALL 3
#define RPC_C_IMP_LEVEL_IMPERSONATE 3
#define EOAC_NONE 0
// Separate bits for ExecQuery's flags; both together give 0x30.
#define WBEM_FLAG_RETURN_IMMEDIATELY 0x10
#define WBEM_FLAG_FORWARD_ONLY 0x20
// All bits set, which is -1 as the LONG timeout of Next.
#define WBEM_INFINITE static_cast<LONG>(0xFFFFFFFF)
// A success code: FAILED is false for 1, so a loop over Next has to compare with it or look at the
// returned count to notice the end.
#define WBEM_S_FALSE static_cast<HRESULT>(1)
#define WBEM_E_NOT_FOUND static_cast<HRESULT>(0x80041002L)
#define WBEM_E_INVALID_NAMESPACE static_cast<HRESULT>(0x8004100EL)
#define WBEM_E_INVALID_CLASS static_cast<HRESULT>(0x80041010L)
#define WBEM_E_INVALID_QUERY_TYPE static_cast<HRESULT>(0x80041018L)
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154L)

struct IWbemClassObject : IUnknown {
  ORVIK_COM_IID(IUnknown, 0xdc12a681, 0x737f, 0x11cf, 0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0xd1, 0xf5)
  virtual HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG flags, VARIANT* value, LONG* type, LONG* flavor) = 0;

 protected:
  ~IWbemClassObject() = default;
};

// Next takes an array, so `objects` needs room for `count` pointers.
struct IEnumWbemClassObject : IUnknown {
  ORVIK_COM_IID(IUnknown, 0x027947e1, 0xd731, 0x11ce, 0xa3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01)
  virtual HRESULT STDMETHODCALLTYPE Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;

 protected:
  ~IEnumWbemClassObject() = default;
};

// BSTR is a non-const wchar_t*, so a string literal does not convert; pass SysAllocString results
// and free them afterwards.
struct IWbemServices : IUnknown {
  ORVIK_COM_IID(IUnknown, 0x9556dc99, 0x828c, 0x11cf, 0xa3, 0x7e, 0x00, 0xaa, 0x00, 0x32, 0x40, 0xc7)
  virtual HRESULT STDMETHODCALLTYPE ExecQuery(BSTR language, BSTR query, LONG flags, IUnknown* context,
                                              IEnumWbemClassObject** result) = 0;

 protected:
  ~IWbemServices() = default;
};

struct IWbemLocator : IUnknown {
  ORVIK_COM_IID(IUnknown, 0xdc12a687, 0x737f, 0x11cf, 0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0xd1, 0xf5)
  virtual HRESULT STDMETHODCALLTYPE ConnectServer(BSTR network_resource, BSTR user, BSTR password, BSTR locale,
                                                  LONG security_flags, BSTR authority, IUnknown* context,
                                                  IWbemServices** services) = 0;

 protected:
  ~IWbemLocator() = default;
};

// {4590F811-1D3A-11D0-891F-00AA004B2E24}
inline constexpr CLSID CLSID_WbemLocator = {0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
// The CLSID picks the class to create, this IID the interface wanted from it. IID_PPV_ARGS
// supplies the last two arguments of CoCreateInstance together.
inline constexpr IID IID_IWbemLocator = IWbemLocator::kIid;

// Only CLSID_WbemLocator is known; other classes give REGDB_E_CLASSNOTREG.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authn_service, DWORD authz_service, wchar_t* principal_name,
                          DWORD authn_level, DWORD imp_level, void* auth_info, DWORD capabilities);
