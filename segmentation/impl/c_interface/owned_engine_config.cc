/*
 * Makes an engine configuration independent of the memory it came from. The constructor starts
 * with a plain copy, which still points at the maker's memory, then copies the spec array and
 * replaces the pointers in each copied spec through Own and Keep, and at last points the
 * configuration at its own array. The copies live in member containers, so the pointers stay good
 * as long as this object does.
 */
#include "segmentation/impl/c_interface/owned_engine_config.h"

#include <cstring>

namespace zirpa {

OwnedEngineConfig::OwnedEngineConfig(const zirpa_mce_engine_config& config) : config_(config) {
  auto& sw = config_.segmentations_switching_config;
  // A null array or a zero count leaves specs_ empty, and both fields are then normalized to null
  // and 0 below.
  if (sw.segmentations && sw.segmentations_count) {
    specs_.assign(sw.segmentations, sw.segmentations + sw.segmentations_count);
  }
  for (auto& spec : specs_) {
    // Only the part that the implementation tag selects is rewritten; pointers in a spec with
    // another tag stay as they were copied.
    switch (spec.nn_segmentation_impl) {
      case ZIRPA_MCE_SEGMENTATION_IMPL_DNN:
        Own(spec.dnn.model_source);
        break;
      case ZIRPA_MCE_SEGMENTATION_IMPL_WINML:
        Own(spec.winml.model_source);
        Own(spec.winml.discrete_gpu_model_source);
        break;
      case ZIRPA_MCE_SEGMENTATION_IMPL_OPENVINO:
        Own(spec.openvino.model_source);
        spec.openvino.device_name = Keep(spec.openvino.device_name);
        break;
      case ZIRPA_MCE_SEGMENTATION_IMPL_PYSCRIPT:
        spec.pyscript.model_path = Keep(spec.pyscript.model_path);
        spec.pyscript.module_name = Keep(spec.pyscript.module_name);
        spec.pyscript.class_name = Keep(spec.pyscript.class_name);
        spec.pyscript.method_name = Keep(spec.pyscript.method_name);
        break;
      case ZIRPA_MCE_SEGMENTATION_IMPL_COREML:
        Own(spec.coreml.model_source);
        break;
      case ZIRPA_MCE_SEGMENTATION_IMPL_ONNXRT:
        Own(spec.onnxrt.model_source);
        break;
      default:
        break;
    }
  }
  // Set only after the loop, when specs_ no longer changes size, so the pointer to its storage
  // stays valid.
  sw.segmentations = specs_.empty() ? nullptr : specs_.data();
  sw.segmentations_count = specs_.size();
}

const char* OwnedEngineConfig::Keep(const char* text) {
  // Null stays null, so a text that was not given can still be told from an empty one.
  if (!text) return nullptr;
  // The deque matters here: appending never moves existing strings, whereas a growing vector
  // would, and a short string keeps its characters inside the object, so earlier c_str() pointers
  // would dangle.
  texts_.emplace_back(text);
  return texts_.back().c_str();
}

const void* OwnedEngineConfig::Keep(const void* data, size_t size) {
  if (!data) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The bytes are copied by size alone, so the buffer may contain zeros.
  buffers_.emplace_back(bytes, bytes + size);
  return buffers_.back().data();
}

void OwnedEngineConfig::Own(zirpa_nn_model_source& s) {
  switch (s.kind) {
    case ZIRPA_NN_MODEL_SOURCE_ONNX_FILE:
      s.onnx_file.model_path = Keep(s.onnx_file.model_path);
      break;
    case ZIRPA_NN_MODEL_SOURCE_ONNX_IN_MEMORY:
      s.onnx_in_mem.data = Keep(s.onnx_in_mem.data, s.onnx_in_mem.size);
      break;
    case ZIRPA_NN_MODEL_SOURCE_TENSORFLOW_FILE:
      s.tensorflow_file.model_path = Keep(s.tensorflow_file.model_path);
      s.tensorflow_file.config_path = Keep(s.tensorflow_file.config_path);
      break;
    case ZIRPA_NN_MODEL_SOURCE_TENSORFLOW_IN_MEMORY:
      s.tensorflow_in_mem.model_data = Keep(s.tensorflow_in_mem.model_data, s.tensorflow_in_mem.model_size);
      s.tensorflow_in_mem.config_data = Keep(s.tensorflow_in_mem.config_data, s.tensorflow_in_mem.config_size);
      break;
    case ZIRPA_NN_MODEL_SOURCE_COREML_FILE:
      s.coreml_file.model_path = Keep(s.coreml_file.model_path);
      break;
    case ZIRPA_NN_MODEL_SOURCE_INSTANTIATED:
      if (s.instantiated_model) {
        // A new record around the same model member replaces the maker's record. It is held by
        // unique_ptr, so its address survives growth of models_.
        models_.push_back(std::make_unique<zirpa_nn_model>(zirpa_nn_model{s.instantiated_model->model}));
        s.instantiated_model = models_.back().get();
      }
      break;
  }
}

}  // namespace zirpa
