// Test control of the Media Foundation stand-in.
#pragma once

#include <mfidl.h>

#include <string>

#include "../src/mf_testing_iids.h"

namespace orvik::mf::testing {

// The filter text of a sensor profile for one stream, or empty when there is none.
inline std::wstring SensorProfileFilter(IMFSensorProfile* profile, UINT32 stream) {
  IOrvikSensorProfileInfo* info = nullptr;
  if (!profile || FAILED(profile->QueryInterface(IOrvikSensorProfileInfo::kIid, reinterpret_cast<void**>(&info))))
    return {};
  wchar_t buffer[512] = {};
  const HRESULT hr = info->GetFilterText(stream, buffer, 512);
  info->Release();
  return SUCCEEDED(hr) ? std::wstring(buffer) : std::wstring();
}

}  // namespace orvik::mf::testing
