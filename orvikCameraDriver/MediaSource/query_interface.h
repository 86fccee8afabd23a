// The end every QueryInterface of the media source's COM objects shares.
#pragma once

#include <unknwn.h>

namespace orvikCamera::implementation {

// Hands out found (the object's interface for riid, or null) with a new reference; IMarshal goes to
// the free-threaded marshaler when there is one; anything else is E_NOINTERFACE.
inline HRESULT FinishQueryInterface(IUnknown* found, REFIID riid, IUnknown* marshaler, void** ppv) {
  if (found) {
    *ppv = found;
    found->AddRef();
    return S_OK;
  }
  if (riid == IID_IMarshal && marshaler) return marshaler->QueryInterface(riid, ppv);
  return E_NOINTERFACE;
}

}  // namespace orvikCamera::implementation
