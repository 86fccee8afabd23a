// The two exports of orvikMediaSource.
#include <objbase.h>

#include "media_source_activate.h"
#include "module_objects.h"

using namespace orvikCamera::implementation;

// Hands out the class factory for the one class id served here. Another id gets
// CLASS_E_CLASSNOTAVAILABLE, with error info naming it when that can be created.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_orvikMediaSourceActivate) {
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
      create->SetGUID(rclsid);
      IErrorInfo* info = nullptr;
      if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        SetErrorInfo(0, info);
        info->Release();
      }
      create->Release();
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  // Exceptions must not cross the COM boundary, so they become HRESULTs.
  try {
    auto* factory = new MediaSourceActivateFactory();
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    // Drops the creation reference, leaving the caller's reference from QueryInterface as the
    // owner.
    factory->Release();
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return ModuleObjectCount().load() == 0 ? S_OK : S_FALSE;
}
