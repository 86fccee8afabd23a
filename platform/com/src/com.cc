/*
 * Supplies COM runtime functions on top of the C++ standard library: task memory, strings, GUIDs,
 * PROPVARIANT ownership, the free-threaded marshaler and error information. Strings and
 * PROPVARIANT payloads come from CoTaskMemAlloc, so PropVariantClear can free what PropVariantCopy
 * allocated. The creation functions hand the new object's first reference to the caller. Error
 * information sits in one slot per thread, which SetErrorInfo fills and GetErrorInfo empties.
 */
#include <objbase.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <random>
#include <string>

#include "com/object.h"
#include "winrt/base.h"

// A request for zero bytes becomes one byte, since malloc(0) may return null and callers here read
// null as out of memory.
void* CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb == 0 ? 1 : cb); }
void* CoTaskMemRealloc(void* pv, SIZE_T cb) { return std::realloc(pv, cb == 0 ? 1 : cb); }
void CoTaskMemFree(void* pv) { std::free(pv); }

// Copies the text with its terminator, so L"text" takes 5 wide characters. Null input and a failed
// allocation both give null.
BSTR SysAllocString(const wchar_t* psz) {
  if (!psz) return nullptr;
  const size_t n = std::wcslen(psz);
  auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((n + 1) * sizeof(wchar_t)));
  if (out) std::wmemcpy(out, psz, n + 1);
  return out;
}
void SysFreeString(BSTR bstr) { CoTaskMemFree(bstr); }

HRESULT CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_INVALIDARG;
  static std::mutex mutex;
  static std::random_device device;
  static std::mt19937_64 engine(
      (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&mutex)));
  std::uint8_t bytes[16];
  {
    // All threads share the engine and each draw changes its state, so both 8-byte draws happen
    // under the lock; the rest works on local bytes.
    std::lock_guard lock(mutex);
    for (int i = 0; i < 16; i += 8) {
      const std::uint64_t v = engine();
      std::memcpy(bytes + i, &v, 8);
    }
  }
  // On a little-endian machine this is the high byte of Data3, so the 4 is the first digit of the
  // third printed group: 0xAB becomes 0x4B.
  bytes[7] = static_cast<std::uint8_t>((bytes[7] & 0x0F) | 0x40);  // version 4
  // Keeps the low six bits and sets the top two to 10, so 0xFF becomes 0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1
  std::memcpy(&pguid->Data1, bytes, 4);
  std::memcpy(&pguid->Data2, bytes + 4, 2);
  std::memcpy(&pguid->Data3, bytes + 6, 2);
  std::memcpy(pguid->Data4, bytes + 8, 8);
  return S_OK;
}

int StringFromGUID2(REFGUID g, LPWSTR lpsz, int cchMax) {
  // The text is 38 characters plus a terminator; a smaller buffer is left untouched. The returned
  // 39 counts the terminator.
  if (!lpsz || cchMax < 39) return 0;
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  for (int i = 0; i < 39; ++i) lpsz[i] = static_cast<wchar_t>(text[i]);
  return 39;
}

// The type tag decides what is freed. The reset at the end means that a second call finds nothing
// left to free.
HRESULT PropVariantClear(PROPVARIANT* pvar) {
  if (!pvar) return E_INVALIDARG;
  switch (pvar->vt) {
    case VT_LPWSTR:
      CoTaskMemFree(pvar->pwszVal);
      break;
    case VT_CLSID:
      CoTaskMemFree(pvar->puuid);
      break;
    case VT_VECTOR | VT_UI1:
      CoTaskMemFree(pvar->caub.pElems);
      break;
    case VT_UNKNOWN:
      if (pvar->punkVal) pvar->punkVal->Release();
      break;
    default:
      break;
  }
  PropVariantInit(pvar);
  return S_OK;
}

// Builds the copy in tmp and writes dst last, so a failed allocation leaves dst as it was. dst is
// not cleared first, so it may be uninitialised, but the caller must clear one that already owns
// data.
HRESULT PropVariantCopy(PROPVARIANT* dst, const PROPVARIANT* src) {
  if (!dst || !src) return E_INVALIDARG;
  PROPVARIANT tmp = *src;
  switch (src->vt) {
    case VT_LPWSTR:
      if (src->pwszVal) {
        tmp.pwszVal = SysAllocString(src->pwszVal);
        if (!tmp.pwszVal) return E_OUTOFMEMORY;
      }
      break;
    case VT_CLSID:
      if (src->puuid) {
        tmp.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
        if (!tmp.puuid) return E_OUTOFMEMORY;
        *tmp.puuid = *src->puuid;
      }
      break;
    case VT_VECTOR | VT_UI1:
      // With cElems 0 the allocator still returns a block, so an empty vector is not mistaken for
      // a failed allocation.
      tmp.caub.pElems = static_cast<BYTE*>(CoTaskMemAlloc(src->caub.cElems));
      if (!tmp.caub.pElems) return E_OUTOFMEMORY;
      if (src->caub.cElems) std::memcpy(tmp.caub.pElems, src->caub.pElems, src->caub.cElems);
      break;
    case VT_UNKNOWN:
      if (src->punkVal) src->punkVal->AddRef();
      break;
    default:
      break;
  }
  *dst = tmp;
  return S_OK;
}

namespace {

// The free-threaded marshaler, aggregated by its outer object: the returned IUnknown is the
// inner, non-delegating one (owned by the outer object); its IMarshal delegates IUnknown to the
// outer object. Agile objects are used directly from every thread, and no marshalling into
// another process is offered.
class FreeThreadedMarshaler final : public IUnknown {
 public:
  explicit FreeThreadedMarshaler(IUnknown* outer) : outer_(outer), marshal_(this) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    if (riid == IID_IMarshal) {
      *ppv = static_cast<IMarshal*>(&marshal_);
      // This counts on the outer object when there is one, so a held IMarshal keeps that object
      // alive.
      marshal_.AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG c = --count_;
    if (c == 0) delete this;
    return c;
  }

 private:
  // Has no count of its own: identity and lifetime calls go to the outer object, or to the
  // marshaler itself when it was created without one.
  class Marshal final : public IMarshal {
   public:
    explicit Marshal(FreeThreadedMarshaler* owner) : owner_(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      if (owner_->outer_) return owner_->outer_->QueryInterface(riid, ppv);
      return owner_->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
      return owner_->outer_ ? owner_->outer_->AddRef() : owner_->AddRef();
    }
    ULONG STDMETHODCALLTYPE Release() override {
      return owner_->outer_ ? owner_->outer_->Release() : owner_->Release();
    }
    HRESULT STDMETHODCALLTYPE GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID*) override {
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD*) override {
      return E_NOTIMPL;
    }

   private:
    FreeThreadedMarshaler* owner_;
  };

  IUnknown* outer_;  // not counted: the outer object owns the marshaler
  Marshal marshal_;
  // Starts at 1 for the reference that CoCreateFreeThreadedMarshaler hands out.
  std::atomic<ULONG> count_{1};
};

// Filled through ICreateErrorInfo and read through IErrorInfo on the same object. The getters
// return fresh strings that the caller frees with SysFreeString; a null text is stored as an empty
// one.
class ErrorInfo final : public orvik::com::Implements<ErrorInfo, IErrorInfo, ICreateErrorInfo> {
 public:
  HRESULT STDMETHODCALLTYPE GetGUID(GUID* g) override {
    if (!g) return E_POINTER;
    *g = guid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(wchar_t** out) override {
    if (!out) return E_POINTER;
    *out = SysAllocString(source_.c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDescription(wchar_t** out) override {
    if (!out) return E_POINTER;
    *out = SysAllocString(description_.c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID g) override {
    guid_ = g;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPCWSTR s) override {
    source_ = s ? s : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR s) override {
    description_ = s ? s : L"";
    return S_OK;
  }

 private:
  GUID guid_{};
  std::wstring source_;
  std::wstring description_;
};

thread_local winrt::com_ptr<IErrorInfo> t_error_info;

}  // namespace

HRESULT CoCreateFreeThreadedMarshaler(IUnknown* punkOuter, IUnknown** ppunkMarshal) {
  if (!ppunkMarshal) return E_INVALIDARG;
  auto* marshaler = new (std::nothrow) FreeThreadedMarshaler(punkOuter);
  *ppunkMarshal = marshaler;
  return marshaler ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  auto* info = orvik::com::MakeObject<ErrorInfo>();
  *pperrinfo = info;
  return info ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* perrinfo) {
  // Takes a reference to the new object and drops the one held before; null empties the slot.
  t_error_info.copy_from(perrinfo);
  return S_OK;
}

// Moves the slot's reference to the caller, so a second call without a new SetErrorInfo gives null
// and S_FALSE.
HRESULT GetErrorInfo(ULONG, IErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  *pperrinfo = t_error_info.detach();
  return *pperrinfo ? S_OK : S_FALSE;
}
