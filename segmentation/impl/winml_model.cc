/*
 * Creates Windows ML models for the library from a path or a memory block. Both constructors go
 * through Instantiate, which logs an InferenceError and rethrows it, so a WinmlModel that exists
 * holds a model that was loaded.
 */
#include <stdexcept>

#include "segmentation/impl/models/model_file.h"
#include "segmentation/impl/winml.h"
#include "segmentation/impl/winml_errors.h"

namespace zirpa {

namespace {
constexpr const char* kSource = "segmentation/impl/winml_model";

template <typename Make>
std::shared_ptr<winml::InstantiatedModel> Instantiate(Make&& make, const char* function) {
  try {
    return make();
  } catch (const winml::InferenceError& e) {
    // __LINE__ is the line in this helper, so the function argument has to tell which caller
    // failed.
    LogInferenceError(e, kSource, __LINE__, function, true);
    throw;
  }
}
}  // namespace

WinmlModel::WinmlModel(const std::filesystem::path& path) {
  model_ = Instantiate(
      [&] {
        // Just the last extension counts, and its case matters: "face.onnx.aes" is read into
        // memory first, while "face.onnx" is loaded by path.
        if (path.extension() == ".aes") {
          const std::vector<uint8_t> bytes = ReadModelFile(path);
          return winml::InstantiatedModel::Create(bytes.data(), bytes.size());
        }
        return winml::InstantiatedModel::Create(path);
      },
      "zirpa::WinmlModel::WinmlModel");
}

WinmlModel::WinmlModel(const void* data, size_t size) {
  model_ = Instantiate([&] { return winml::InstantiatedModel::Create(data, size); }, "zirpa::WinmlModel::WinmlModel");
}

std::shared_ptr<NNModel> MakeWinmlModel(const std::filesystem::path& path) { return std::make_shared<WinmlModel>(path); }
std::shared_ptr<NNModel> MakeWinmlModel(const void* data, size_t size) {
  return std::make_shared<WinmlModel>(data, size);
}

}  // namespace zirpa
