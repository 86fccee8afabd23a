// COM base interfaces of the COM stand-in: IUnknown, IClassFactory, IAgileObject, IMarshal and
// the error-information interfaces.
#pragma once

#include <windows.h>

#include "com/iid.h"

// Declares the abstract interfaces that COM objects and their callers share. QueryInterface trades
// an identifier for a counted pointer, and Release gives that reference back. Each interface
// carries its own kIid and BaseInterface, which the orvik::com helpers read to match an identifier
// along the inheritance chain. Reordering the virtual methods changes the vtable, so implementers
// and callers must be built against the same declarations.
struct IUnknown {
  ORVIK_COM_ROOT_IID(0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

  // Takes the identifier from the pointer's type. An interface without a kIid of its own would
  // inherit its base's and be asked for under the wrong one. A class that overrides the
  // two-argument form hides this overload from calls made on that class.
  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(Q::kIid, reinterpret_cast<void**>(pp));
  }

 protected:
  // Protected and non-virtual, so outside code cannot delete through an interface pointer;
  // orvik::com::Implements deletes the concrete type when Release reaches zero.
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
  ORVIK_COM_IID(IUnknown, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

// Marks an object that may be called directly from any thread.
struct IAgileObject : IUnknown {
  // Adds no methods: a successful QueryInterface is the whole answer.
  ORVIK_COM_IID(IUnknown, 0x94ea2b94, 0xe9cc, 0x49e0, 0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90)

 protected:
  ~IAgileObject() = default;
};

// Objects are never marshalled between apartments here; the free-threaded marshaler answers this
// interface and refuses every marshalling request.
struct IMarshal : IUnknown {
  ORVIK_COM_IID(IUnknown, 0x00000003, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
  virtual HRESULT STDMETHODCALLTYPE GetUnmarshalClass(REFIID riid, void* pv, DWORD dwDestContext,
                                                      void* pvDestContext, DWORD mshlflags,
                                                      CLSID* pCid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMarshalSizeMax(REFIID riid, void* pv, DWORD dwDestContext,
                                                      void* pvDestContext, DWORD mshlflags,
                                                      DWORD* pSize) = 0;

 protected:
  ~IMarshal() = default;
};

struct IErrorInfo : IUnknown {
  ORVIK_COM_IID(IUnknown, 0x1CF2B120, 0x547D, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19)
  virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) = 0;
  // BSTR is declared in objbase.h, which includes this header, so its underlying wchar_t* is
  // spelled out here.
  virtual HRESULT STDMETHODCALLTYPE GetSource(wchar_t** pBstrSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDescription(wchar_t** pBstrDescription) = 0;

 protected:
  ~IErrorInfo() = default;
};

// Fills in what IErrorInfo reads back. Neither interface derives from the other, so the object
// must be queried for IErrorInfo before it can be passed to SetErrorInfo.
struct ICreateErrorInfo : IUnknown {
  ORVIK_COM_IID(IUnknown, 0x22F03340, 0x547D, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19)
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSource(LPCWSTR szSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR szDescription) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

inline constexpr IID IID_IUnknown = IUnknown::kIid;
inline constexpr IID IID_IClassFactory = IClassFactory::kIid;
inline constexpr IID IID_IAgileObject = IAgileObject::kIid;
inline constexpr IID IID_IMarshal = IMarshal::kIid;
inline constexpr IID IID_IErrorInfo = IErrorInfo::kIid;
inline constexpr IID IID_ICreateErrorInfo = ICreateErrorInfo::kIid;
