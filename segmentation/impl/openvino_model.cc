/*
 * Loads a network with OpenVINO, declares its input as 8-bit RGB and compiles it for one device.
 * Both constructors take the same path: the core gets its cache folder, the model is read from a
 * file or from memory, and CompileModel adds the input conversion and stores the result in
 * compiled_.
 */
#include <windows.h>

#include <algorithm>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "segmentation/impl/models/model_file.h"
#include "segmentation/impl/openvino.h"
#include "zirpa/vessik_logger.h"

namespace zirpa {

namespace {

constexpr const char* kSource = "segmentation/impl/openvino_model";

// Has to run before compile_model, which is where the core uses the cache folder. A folder that
// can't be resolved throws and so stops the model from loading.
std::string SetUpCore(ov::Core& core) {
  const std::string dir = OpenVINOCacheDir();
  core.set_property({{"CACHE_DIR", dir}});
  return dir;
}

}  // namespace

std::string OpenVINOCacheDir() {
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)) || !path) {
    // The shell may hand out memory even when the call fails, and the caller has to free it either
    // way.
    if (path) CoTaskMemFree(path);
    throw std::runtime_error("Unable to resolve model cache path!");
  }
  const std::wstring folder = std::wstring(path) + L"\\orvik-desktop\\ModelsCache\\";
  CoTaskMemFree(path);
  // The first call only measures. The explicit size leaves the terminating zero out of the count,
  // so the string gets exactly the converted bytes; a failed conversion yields an empty string,
  // not an exception.
  const int length = WideCharToMultiByte(CP_UTF8, 0, folder.c_str(), static_cast<int>(folder.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string utf8(static_cast<size_t>(std::max(length, 0)), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, folder.c_str(), static_cast<int>(folder.size()), utf8.data(), length, nullptr,
                        nullptr);
  }
  return utf8;
}

OpenVINOModel::OpenVINOModel(const std::filesystem::path& path, const std::string& device) {
  ov::Core core;
  SetUpCore(core);
  std::shared_ptr<ov::Model> model;
  if (path.extension() == ".aes") {
    const std::vector<uint8_t> bytes = ReadModelFile(path);
    // This overload takes the model's content, not a path. The weights tensor is empty, so the
    // content has to carry its own weights.
    model = core.read_model(std::string(bytes.begin(), bytes.end()), ov::Tensor());
  } else {
    model = core.read_model(path.string());
  }
  CompileModel(core, model, device);
}

OpenVINOModel::OpenVINOModel(const void* data, size_t size, const std::string& device) {
  ov::Core core;
  SetUpCore(core);
  const auto* bytes = static_cast<const char*>(data);
  CompileModel(core, core.read_model(std::string(bytes, bytes + size), ov::Tensor()), device);
}

void OpenVINOModel::CompileModel(ov::Core& core, const std::shared_ptr<ov::Model>& model, const std::string& device) {
  const auto inputs = model->inputs();
  if (inputs.empty()) throw std::runtime_error("Model doesn't have any usable input shape.");
  const ov::Shape dims = inputs[0].get_shape();
  if (dims.size() != 4) throw std::runtime_error("Model doesn't have any usable input shape.");
  ov::preprocess::PrePostProcessor ppp(model);
  // Describes the tensor callers will pass: one image, with the model's second, third and fourth
  // sizes read as height, width and channels. OpenVINOSegmentation compares the u8 type set here
  // with the image's element size.
  ppp.input()
      .tensor()
      .set_element_type(ov::element::u8)
      .set_shape({1, dims[1], dims[2], dims[3]})
      .set_layout("NHWC")
      .set_color_format(ov::preprocess::ColorFormat::RGB);
  compiled_ = core.compile_model(ppp.build(), device);
  GetVessikLogger()->log(spdlog::source_loc{kSource, __LINE__, "zirpa::OpenVINOModel::CompileModel"},
                         spdlog::level::info, "Compiled OpenVINO model on device {}", device);
}

std::shared_ptr<NNModel> MakeOpenVINOModel(const std::filesystem::path& path, const char* device) {
  // A std::string must not be built from a null pointer, so a null device becomes an empty name.
  return std::make_shared<OpenVINOModel>(path, device ? device : "");
}

std::shared_ptr<NNModel> MakeOpenVINOModel(const void* data, size_t size, const char* device) {
  return std::make_shared<OpenVINOModel>(data, size, device ? device : "");
}

void CreateOpenCVDNNSegmentation() { throw std::runtime_error("Support for OpenCV DNN module has not been compiled in"); }

void CreatePythonScriptSegmentation() {
  throw std::runtime_error("Support for segmentation executing python script is disabled");
}

}  // namespace zirpa
