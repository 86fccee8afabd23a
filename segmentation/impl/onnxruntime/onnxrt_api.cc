/*
 * Fetches the ONNX Runtime C function table once for the whole process and turns failed C calls
 * into C++ exceptions.
 */
#include "segmentation/impl/onnxruntime/onnxrt_api.h"

#include <stdexcept>
#include <string>

namespace zirpa::onnxrt {

namespace {
constexpr uint32_t kApiVersion = 18;
const OrtApi* const g_api = OrtGetApiBase()->GetApi(kApiVersion);
}  // namespace

const OrtApi& Api() {
  if (!g_api) throw std::runtime_error("ONNX Runtime API version 18 is not available");
  return *g_api;
}

void Check(OrtStatus* status) {
  if (!status) return;
  const OrtApi& api = Api();
  // Copied before ReleaseStatus, which frees the text that the status owns.
  std::string message = api.GetErrorMessage(status);
  OrtErrorCode code = api.GetErrorCode(status);
  api.ReleaseStatus(status);
  throw Ort::Exception(std::move(message), code);
}

}  // namespace zirpa::onnxrt
