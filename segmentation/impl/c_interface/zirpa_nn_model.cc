/*
 * Fills model source records, compares and hashes them, and creates and destroys model handles.
 * The configure functions zero the record, set its kind and store the caller's pointers without
 * copying the data behind them, so those strings and buffers must stay alive while the record is
 * in use. Comparison and hashing both use the kind to decide which member to read. They have to
 * change together, because sources that compare equal must also hash equal.
 */
#include "zirpa/zirpa_nn_model.h"

#include <cstring>
#include <string_view>

#include <boost/container_hash/hash.hpp>

#include "segmentation/impl/c_interface/guarded_export.h"
#include "segmentation/impl/nn_model.h"

using zirpa::detail::kNNModelSource;

namespace {

// The kind is set after the memset, which would otherwise wipe it. Fields that a configure
// function leaves alone are therefore zero.
zirpa_nn_model_source ZeroSource(zirpa_nn_model_source_kind kind) {
  zirpa_nn_model_source source;
  std::memset(static_cast<void*>(&source), 0, sizeof(source));
  source.kind = kind;
  return source;
}

// A null text is a value of its own: equal to another null, unequal to every text.
bool TextsEqual(const char* a, const char* b) {
  // strcmp must not see a null; with at least one null here, the pointers match only if both are
  // null.
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// Two blocks of size 0 are equal whatever their pointers, so null with 0 matches a real pointer
// with 0. At a nonzero size, a null block equals only another null block of the same size.
bool BytesEqual(const void* a, size_t a_size, const void* b, size_t b_size) {
  if (a_size != b_size) return false;
  if (a_size == 0) return true;
  if (a == nullptr || b == nullptr) return a == b;
  return std::memcmp(a, b, a_size) == 0;
}

// Mixed in for a null text, so that a missing path still takes its own step in the seed instead of
// being skipped.
constexpr uint64_t kNullTextMarker = 0x6e756c6c74657874ULL;

void CombineText(uint64_t& seed, const char* text) {
  if (text == nullptr) {
    boost::hash_combine(seed, kNullTextMarker);
    return;
  }
  // The string_view makes the hash cover the characters, not the address: two copies of one path
  // in different buffers hash alike, as TextsEqual requires.
  boost::hash_combine(seed, boost::hash<std::string_view>()(std::string_view(text)));
}

void CombineBytes(uint64_t& seed, const void* data, size_t size) {
  // Adding nothing for an empty block agrees with BytesEqual, which ignores the pointers at size
  // 0.
  if (data == nullptr || size == 0) return;
  const auto* bytes = static_cast<const unsigned char*>(data);
  boost::hash_range(seed, bytes, bytes + size);
}

}  // namespace

extern "C" {

void zirpa_configure_onnx_file_model_source(const char* path, zirpa_nn_model_source* out) {
  *out = ZeroSource(ZIRPA_NN_MODEL_SOURCE_ONNX_FILE);
  out->onnx_file.model_path = path;
}

void zirpa_configure_onnx_in_memory_model_source(const void* data, size_t size, zirpa_nn_model_source* out) {
  *out = ZeroSource(ZIRPA_NN_MODEL_SOURCE_ONNX_IN_MEMORY);
  out->onnx_in_mem.data = data;
  out->onnx_in_mem.size = size;
}

void zirpa_configure_tensorflow_file_model_source(const char* model_path, const char* config_path,
                                                  zirpa_nn_model_source* out) {
  *out = ZeroSource(ZIRPA_NN_MODEL_SOURCE_TENSORFLOW_FILE);
  out->tensorflow_file.model_path = model_path;
  // A null config path is kept as null, which comparison and hashing treat as distinct from an
  // empty text.
  out->tensorflow_file.config_path = config_path;
}

void zirpa_configure_tensorflow_in_memory_model_source(const void* model, size_t model_size, const void* config,
                                                       size_t config_size, zirpa_nn_model_source* out) {
  *out = ZeroSource(ZIRPA_NN_MODEL_SOURCE_TENSORFLOW_IN_MEMORY);
  out->tensorflow_in_mem.model_data = model;
  out->tensorflow_in_mem.model_size = model_size;
  out->tensorflow_in_mem.config_data = config;
  out->tensorflow_in_mem.config_size = config_size;
}

void zirpa_configure_coreml_file_model_source(const char* path, const zirpa_coreml_model_config* config,
                                              zirpa_nn_model_source* out) {
  *out = ZeroSource(ZIRPA_NN_MODEL_SOURCE_COREML_FILE);
  out->coreml_file.model_path = path;
  // A null config stores the defaults, so with the same path it compares equal to a source given
  // those defaults explicitly.
  out->coreml_file.config = config != nullptr ? *config : zirpa_create_default_coreml_model_config();
}

void zirpa_configure_instantiated_model_source(zirpa_nn_model* model, zirpa_nn_model_source* out) {
  *out = ZeroSource(ZIRPA_NN_MODEL_SOURCE_INSTANTIATED);
  out->instantiated_model = model;
}

bool zirpa_compare_nn_model_sources(const zirpa_nn_model_source* a, const zirpa_nn_model_backend_info* a_backend,
                                    const zirpa_nn_model_source* b, const zirpa_nn_model_backend_info* b_backend) {
  // The kinds must match before the switch, since the cases read b's member by a's kind. Of the
  // backend info, only the backend field counts.
  if (a_backend->backend != b_backend->backend || a->kind != b->kind) return false;
  switch (a->kind) {
    case ZIRPA_NN_MODEL_SOURCE_ONNX_FILE:
      return TextsEqual(a->onnx_file.model_path, b->onnx_file.model_path);
    case ZIRPA_NN_MODEL_SOURCE_ONNX_IN_MEMORY:
      return BytesEqual(a->onnx_in_mem.data, a->onnx_in_mem.size, b->onnx_in_mem.data, b->onnx_in_mem.size);
    case ZIRPA_NN_MODEL_SOURCE_TENSORFLOW_FILE:
      return TextsEqual(a->tensorflow_file.model_path, b->tensorflow_file.model_path) &&
             TextsEqual(a->tensorflow_file.config_path, b->tensorflow_file.config_path);
    case ZIRPA_NN_MODEL_SOURCE_TENSORFLOW_IN_MEMORY:
      return BytesEqual(a->tensorflow_in_mem.model_data, a->tensorflow_in_mem.model_size,
                        b->tensorflow_in_mem.model_data, b->tensorflow_in_mem.model_size) &&
             BytesEqual(a->tensorflow_in_mem.config_data, a->tensorflow_in_mem.config_size,
                        b->tensorflow_in_mem.config_data, b->tensorflow_in_mem.config_size);
    case ZIRPA_NN_MODEL_SOURCE_COREML_FILE:
      return TextsEqual(a->coreml_file.model_path, b->coreml_file.model_path) &&
             a->coreml_file.config.compute_units == b->coreml_file.config.compute_units &&
             a->coreml_file.config.allow_low_precision_accumulation_on_gpu ==
                 b->coreml_file.config.allow_low_precision_accumulation_on_gpu;
    // Instantiated sources land here, so they never compare equal, even when both hold the same
    // model pointer.
    default:
      return false;
  }
}

uint64_t zirpa_compute_nn_model_source_hash(const zirpa_nn_model_source* source, const int32_t* backend) {
  // Combining depends on order, so the model goes in before the config in both TensorFlow cases.
  uint64_t seed = 0;
  switch (source->kind) {
    case ZIRPA_NN_MODEL_SOURCE_ONNX_FILE:
      CombineText(seed, source->onnx_file.model_path);
      break;
    case ZIRPA_NN_MODEL_SOURCE_ONNX_IN_MEMORY:
      CombineBytes(seed, source->onnx_in_mem.data, source->onnx_in_mem.size);
      break;
    case ZIRPA_NN_MODEL_SOURCE_TENSORFLOW_FILE:
      CombineText(seed, source->tensorflow_file.model_path);
      CombineText(seed, source->tensorflow_file.config_path);
      break;
    case ZIRPA_NN_MODEL_SOURCE_TENSORFLOW_IN_MEMORY:
      CombineBytes(seed, source->tensorflow_in_mem.model_data, source->tensorflow_in_mem.model_size);
      CombineBytes(seed, source->tensorflow_in_mem.config_data, source->tensorflow_in_mem.config_size);
      break;
    // Core ML file and instantiated sources hash to 0 without the backend being read. Core ML
    // sources that differ thus share a hash and are told apart by comparison.
    default:
      return 0;
  }
  boost::hash_combine(seed, static_cast<int64_t>(*backend));
  return seed;
}

int zirpa_create_nn_model(const zirpa_nn_model_source* source, const zirpa_nn_model_backend_info* backend,
                          zirpa_nn_model** out) {
  return zirpa::detail::Guarded(
      ZIRPA_EXPORT_SITE(kNNModelSource), spdlog::level::err, zirpa::detail::LibraryLogger{},
      [&] {
        auto handle = std::make_unique<zirpa_nn_model>();
        // If this throws, the unique_ptr frees the handle and the out pointer is not written. On
        // success, ownership passes to the caller, who gives it back through
        // zirpa_destroy_nn_model.
        handle->model = zirpa::CreateNNModel(*source, *backend);
        *out = handle.release();
        return 0;
      },
      1);
}

int zirpa_destroy_nn_model(zirpa_nn_model* model) {
  // Taken once so that the log line and the guard report the same site.
  const auto site = ZIRPA_EXPORT_SITE(kNNModelSource);
  return zirpa::detail::Guarded(
      site, spdlog::level::err, zirpa::detail::LibraryLogger{},
      [&] {
        zirpa::detail::LogAt(zirpa::GetVessikLogger(), site, spdlog::level::info, "Destroying NN model");
        delete model;
        return 0;
      },
      1);
}

}  // extern "C"
