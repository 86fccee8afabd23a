// Test control of the Media Foundation stand-in's DXGI device manager.
#pragma once

#include <windows.h>

namespace orvik::mf::testing {

// OpenDeviceHandle / GetVideoService of every device manager fail with `result` while it is a
// failure.
void SetOpenDeviceHandleResult(HRESULT result);
void SetGetVideoServiceResult(HRESULT result);

}  // namespace orvik::mf::testing
