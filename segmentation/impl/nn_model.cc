/*
 * Creates a neural network model from a source description and a backend choice. CreateNNModel
 * switches on the source kind and hands the matching member to the factory for that kind, which
 * then looks at the backend. Callers must be ready for a model, for a null pointer on empty input
 * or an unsupported pairing, and for an exception, which the OpenCV DNN backend raises for ONNX
 * and TensorFlow sources. A source that is already instantiated ignores the backend.
 */
#include "segmentation/impl/nn_model.h"

#include <stdexcept>
#include <string>

#include <boost/filesystem/path.hpp>
#include <spdlog/spdlog.h>

#include "segmentation/impl/engines/fake_mask_calc_engine.h"
#include "segmentation/impl/onnxruntime/onnxrt_model.h"
#include "segmentation/impl/openvino.h"
#include "segmentation/impl/winml.h"
#include "zirpa/vessik_logger.h"

namespace zirpa {

NNModel::~NNModel() = default;

namespace {

constexpr const char* kSource = "segmentation/impl/nn_model";
constexpr const char* kDnnDisabled = "Support for OpenCV DNN module has not been compiled in";

// The caller passes its own name in function, because the source location is built here and not at
// the place of the call. The format string is checked against the argument types at compile time.
template <typename... Args>
void Log(spdlog::level::level_enum level, const char* function, spdlog::format_string_t<Args...> format,
         Args&&... args) {
  GetVessikLogger()->log(spdlog::source_loc{kSource, __LINE__, function}, level, format, std::forward<Args>(args)...);
}

// Narrow path to the wide form the back-ends take (UTF-8 on this platform).
std::filesystem::path ToModelPath(const char* narrow) {
  return std::filesystem::path(boost::filesystem::path(narrow).wstring());
}

}  // namespace

// A missing path gives null before the backend is looked at, and without a log entry. A backend
// that cannot load ONNX is logged as an error and also gives null, so the log is what tells the
// two cases apart.
std::shared_ptr<NNModel> CreateNNModelFromONNXFile(const zirpa_nn_model_onnx_file& file,
                                                   const zirpa_nn_model_backend_info& backend) {
  if (!file.model_path) return nullptr;
  static constexpr const char* fn = "zirpa::CreateNNModelFromONNXFile";
  switch (backend.backend) {
    case ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN:
      // Logged before the throw, so the log shows which model was asked for.
      Log(spdlog::level::info, fn, "DNN ONNX model {}", file.model_path);
      throw std::runtime_error(kDnnDisabled);
    case ZIRPA_NN_MODEL_BACKEND_WINML:
      Log(spdlog::level::info, fn, "WinML ONNX model {}", file.model_path);
      return MakeWinmlModel(ToModelPath(file.model_path));
    case ZIRPA_NN_MODEL_BACKEND_ONNXRT:
      Log(spdlog::level::info, fn, "OnnxRt ONNX model {}", file.model_path);
      return MakeOnnxRtModel(ToModelPath(file.model_path));
    case ZIRPA_NN_MODEL_BACKEND_OPENVINO:
      // A null device name is replaced by an empty text for the log only, since a null C string
      // cannot be formatted. The model factory below receives the pointer unchanged.
      Log(spdlog::level::info, fn, "OpenVino ONNX model, file: {}, device: {}, threads: {}", file.model_path,
          backend.device_name ? backend.device_name : "", backend.threads);
      return MakeOpenVINOModel(ToModelPath(file.model_path), backend.device_name);
    default:
      Log(spdlog::level::err, fn, "Wrong ML engine type.");
      return nullptr;
  }
}

// Mirrors the file variant for a model already in memory. A null pointer and a size of zero both
// count as no model and give null, so a non-null buffer of size 0 does not reach a back-end.
std::shared_ptr<NNModel> CreateNNModelFromONNXInMemoryBuffer(const zirpa_nn_model_onnx_in_mem& buffer,
                                                             const zirpa_nn_model_backend_info& backend) {
  if (!buffer.data || buffer.size == 0) return nullptr;
  static constexpr const char* fn = "zirpa::CreateNNModelFromONNXInMemoryBuffer";
  switch (backend.backend) {
    case ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN:
      Log(spdlog::level::info, fn, "DNN ONNX in memory buffer");
      throw std::runtime_error(kDnnDisabled);
    case ZIRPA_NN_MODEL_BACKEND_WINML:
      Log(spdlog::level::info, fn, "WinML ONNX in memory buffer");
      return MakeWinmlModel(buffer.data, buffer.size);
    case ZIRPA_NN_MODEL_BACKEND_ONNXRT:
      Log(spdlog::level::info, fn, "OnnxRt ONNX in memory buffer");
      return MakeOnnxRtModel(buffer.data, buffer.size);
    case ZIRPA_NN_MODEL_BACKEND_OPENVINO:
      Log(spdlog::level::info, fn, "OpenVino ONNX in memory buffer");
      return MakeOpenVINOModel(buffer.data, buffer.size, backend.device_name);
    default:
      Log(spdlog::level::err, fn, "Wrong ML engine type.");
      return nullptr;
  }
}

// TensorFlow models are tied to the OpenCV DNN backend. With that support disabled the function
// has no path that yields a model: it throws for OpenCV DNN and returns null, without logging, for
// other backends.
std::shared_ptr<NNModel> CreateNNModelFromTensorflowFile(const zirpa_nn_model_tensorflow_file& file,
                                                         const zirpa_nn_model_backend_info& backend) {
  if (!file.model_path) return nullptr;
  if (backend.backend == ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN) {
    // config_path is optional, and an absent one is logged as empty text.
    Log(spdlog::level::info, "zirpa::CreateNNModelFromTensorflowFile", "DNN Tensorflow model {}; config {}",
        file.model_path, file.config_path ? file.config_path : "");
    throw std::runtime_error(kDnnDisabled);
  }
  return nullptr;
}

// Follows the same rule as the file variant: null for an empty buffer or another backend, an
// exception for OpenCV DNN.
std::shared_ptr<NNModel> CreateNNModelFromTensorflowInMemoryBuffer(const zirpa_nn_model_tensorflow_in_mem& buffer,
                                                                   const zirpa_nn_model_backend_info& backend) {
  if (!buffer.model_data || buffer.model_size == 0) return nullptr;
  if (backend.backend == ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN) {
    Log(spdlog::level::info, "zirpa::CreateNNModelFromTensorflowInMemoryBuffer", "DNN Tensorflow in memory buffer");
    throw std::runtime_error(kDnnDisabled);
  }
  return nullptr;
}

std::shared_ptr<NNModel> CreateNNModelFromCoreMLFile(const zirpa_nn_model_coreml_file& file,
                                                     const zirpa_nn_model_backend_info& backend) {
  if (!file.model_path) return nullptr;
  static constexpr const char* fn = "zirpa::CreateNNModelFromCoreMLFile";
  if (backend.backend == ZIRPA_NN_MODEL_BACKEND_COREML) {
    // This text is only for the log. A value outside the three known ones is described as unknown
    // there and is not rejected at this point.
    const char* units = file.config.compute_units == ZIRPA_COMPUTE_UNITS_CPU_ONLY      ? "cpu-only"
                        : file.config.compute_units == ZIRPA_COMPUTE_UNITS_CPU_AND_GPU ? "cpu-and-gpu"
                        : file.config.compute_units == ZIRPA_COMPUTE_UNITS_ALL         ? "all"
                                                                                       : "unknown CoreML model compute units enum";
    Log(spdlog::level::info, fn,
        "CoreML model; model path: {}; compute units: {}; allow low precision accumulation on GPU: {}",
        file.model_path, units, file.config.allow_low_precision_accumulation_on_gpu);
    CreateCoreMLModelFromFile();
  }
  Log(spdlog::level::err, fn, "CoreML model is supported by CoreML engine only");
  return nullptr;
}

// The kind decides which member of source is read, so it must match the member the caller filled
// in. A new source kind needs its own case here, or it ends in the default branch and gives null
// without a log entry.
std::shared_ptr<NNModel> CreateNNModel(const zirpa_nn_model_source& source, const zirpa_nn_model_backend_info& backend) {
  switch (source.kind) {
    case ZIRPA_NN_MODEL_SOURCE_ONNX_FILE:
      return CreateNNModelFromONNXFile(source.onnx_file, backend);
    case ZIRPA_NN_MODEL_SOURCE_ONNX_IN_MEMORY:
      return CreateNNModelFromONNXInMemoryBuffer(source.onnx_in_mem, backend);
    case ZIRPA_NN_MODEL_SOURCE_TENSORFLOW_FILE:
      return CreateNNModelFromTensorflowFile(source.tensorflow_file, backend);
    case ZIRPA_NN_MODEL_SOURCE_TENSORFLOW_IN_MEMORY:
      return CreateNNModelFromTensorflowInMemoryBuffer(source.tensorflow_in_mem, backend);
    case ZIRPA_NN_MODEL_SOURCE_COREML_FILE:
      return CreateNNModelFromCoreMLFile(source.coreml_file, backend);
    case ZIRPA_NN_MODEL_SOURCE_INSTANTIATED:
      // No model is created here: the result shares ownership with the registered instance, so
      // callers that use the same entry work on one object. A null entry gives null.
      if (source.instantiated_model == nullptr) return nullptr;
      return source.instantiated_model->model;
    default:
      return nullptr;
  }
}

}  // namespace zirpa
