// Interfaces through which tests observe stand-in objects that may live in another module.
#pragma once

#include <mfidl.h>

struct IOrvikSensorProfileInfo : IUnknown {
  ORVIK_MF_IID(IUnknown, 200)
  // The filter text added for `stream`.
  virtual HRESULT STDMETHODCALLTYPE GetFilterText(UINT32 stream, wchar_t* buffer, UINT32 size) = 0;

 protected:
  ~IOrvikSensorProfileInfo() = default;
};
