/*
 * Keeps a model's bytes in memory, unparsed, until a segmentation builds its session from them.
 */
#include "segmentation/impl/onnxruntime/onnxrt_model.h"

#include <cstring>

#include "segmentation/impl/models/model_file.h"

namespace zirpa {

OnnxRtModel::OnnxRtModel(const std::filesystem::path& path) : bytes_(ReadModelFile(path)) {}

OnnxRtModel::OnnxRtModel(const void* data, size_t size) : bytes_(size) {
  // A zero size skips memcpy, whose pointers must be valid even when nothing is copied.
  if (size) std::memcpy(bytes_.data(), data, size);
}

std::shared_ptr<NNModel> MakeOnnxRtModel(const std::filesystem::path& path) {
  return std::make_shared<OnnxRtModel>(path);
}

std::shared_ptr<NNModel> MakeOnnxRtModel(const void* data, size_t size) {
  return std::make_shared<OnnxRtModel>(data, size);
}

}  // namespace zirpa
