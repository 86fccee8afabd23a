#pragma once

#include <onnxruntime_c_api.h>

#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>
#undef ORT_API_MANUAL_INIT

namespace zirpa::onnxrt {

// The ONNX Runtime function table of API version 18, fetched once when the library is loaded.
// Throws std::runtime_error when the runtime does not offer that version.
const OrtApi& Api();

// Turns a non-null status into Ort::Exception with the runtime's message and code; the status is
// released.
void Check(OrtStatus* status);

}  // namespace zirpa::onnxrt
