/*
 * Describes where a network comes from and which back-end it is to run on, as plain structs passed
 * through the library's C interface. A caller fills a source with one of the configure functions,
 * pairs it with back-end info and hands both to the create function; the compare and hash
 * functions work on the same pairing. Sources hold bare pointers and sizes, so the memory behind
 * them has to outlive the source. The assertions pin the binary layout: a moved field stops the
 * build instead of being misread by a caller compiled separately.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "zirpa/zirpa_enums.h"
#include "zirpa/zirpa_export.h"
#include "zirpa/zirpa_frame.h"

// A loaded network (opaque); made by zirpa_create_nn_model or by the library's model registry.
struct zirpa_nn_model;

struct ZIRPA_EXPORT zirpa_nn_model_onnx_file {
  const char* model_path;
};

struct ZIRPA_EXPORT zirpa_nn_model_onnx_in_mem {
  // Travels with a size because model bytes may contain zeros, so there is no terminator to search
  // for.
  const void* data;
  size_t size;
};

struct ZIRPA_EXPORT zirpa_nn_model_tensorflow_file {
  const char* model_path;
  const char* config_path;  // may be null
};

// Model and config are separate buffers, each with its own length. At 32 bytes this is the largest
// member of the union in zirpa_nn_model_source and so decides that struct's size.
struct ZIRPA_EXPORT zirpa_nn_model_tensorflow_in_mem {
  const void* model_data;
  size_t model_size;
  const void* config_data;
  size_t config_size;
};

struct ZIRPA_EXPORT zirpa_nn_model_coreml_file {
  const char* model_path;
  zirpa_coreml_model_config config;
};

struct ZIRPA_EXPORT zirpa_memory_buffer {
  const void* data;
  size_t size;
};

// Where a network is. The member in force is named by kind; unused bytes are zero.
struct ZIRPA_EXPORT zirpa_nn_model_source {
  // Has to be checked before the union is read: the bytes there do not show which member was
  // written, and a path taken for a data pointer would be parsed as a model.
  zirpa_nn_model_source_kind kind;
  union {
    zirpa_nn_model_onnx_file onnx_file;
    zirpa_nn_model_onnx_in_mem onnx_in_mem;
    zirpa_nn_model_tensorflow_file tensorflow_file;
    zirpa_nn_model_tensorflow_in_mem tensorflow_in_mem;
    zirpa_nn_model_coreml_file coreml_file;
    // The network is loaded already; the source holds just the handle.
    zirpa_nn_model* instantiated_model;
  };
};

// The back-end a model source is instantiated for; device name and threads serve OpenVINO only.
struct ZIRPA_EXPORT zirpa_nn_model_backend_info {
  zirpa_nn_model_backend backend;
  const char* device_name;
  int32_t threads;
};

// The model an engine currently feeds.
struct ZIRPA_EXPORT zirpa_nn_model_traits {
  zirpa_color_space target_color_space;
  uint32_t width;
  uint32_t height;
  float score_threshold;
  uint64_t segmentation_spec_index;
};

// These sizes assume 8-byte pointers and size_t, so a 32-bit build stops here.
static_assert(sizeof(zirpa_nn_model_onnx_file) == 8);
static_assert(sizeof(zirpa_nn_model_onnx_in_mem) == 16);
static_assert(sizeof(zirpa_nn_model_tensorflow_file) == 16);
static_assert(sizeof(zirpa_nn_model_tensorflow_in_mem) == 32);
static_assert(offsetof(zirpa_nn_model_tensorflow_in_mem, config_data) == 16);
static_assert(offsetof(zirpa_nn_model_tensorflow_in_mem, config_size) == 24);
static_assert(sizeof(zirpa_nn_model_coreml_file) == 16);
static_assert(offsetof(zirpa_nn_model_coreml_file, config) == 8);
static_assert(sizeof(zirpa_memory_buffer) == 16);

// kind and its padding take the first 8 bytes and the largest union member 32, which gives 40. A
// new member above 32 bytes would change the size for existing callers.
static_assert(sizeof(zirpa_nn_model_source) == 40);
static_assert(offsetof(zirpa_nn_model_source, kind) == 0);
static_assert(offsetof(zirpa_nn_model_source, onnx_file) == 8);
static_assert(offsetof(zirpa_nn_model_source, onnx_in_mem) == 8);
static_assert(offsetof(zirpa_nn_model_source, tensorflow_file) == 8);
static_assert(offsetof(zirpa_nn_model_source, tensorflow_in_mem) == 8);
static_assert(offsetof(zirpa_nn_model_source, coreml_file) == 8);
static_assert(offsetof(zirpa_nn_model_source, instantiated_model) == 8);

// backend is padded to 8 bytes to align the pointer, threads sits at 16, and 4 more bytes of
// padding round 20 up to 24. Padding has no defined content, so compare the fields and not the raw
// bytes.
static_assert(sizeof(zirpa_nn_model_backend_info) == 24);
static_assert(offsetof(zirpa_nn_model_backend_info, backend) == 0);
static_assert(offsetof(zirpa_nn_model_backend_info, device_name) == 8);
static_assert(offsetof(zirpa_nn_model_backend_info, threads) == 16);

// Four 4-byte fields end at 16, where the 8-byte index is already aligned, so 16 + 8 = 24 leaves
// no padding.
static_assert(sizeof(zirpa_nn_model_traits) == 24);
static_assert(offsetof(zirpa_nn_model_traits, target_color_space) == 0);
static_assert(offsetof(zirpa_nn_model_traits, width) == 4);
static_assert(offsetof(zirpa_nn_model_traits, height) == 8);
static_assert(offsetof(zirpa_nn_model_traits, score_threshold) == 12);
static_assert(offsetof(zirpa_nn_model_traits, segmentation_spec_index) == 16);

ZIRPA_EXTERN_C_BEGIN

// Each fills the whole source; nothing is copied, the source points at the caller's data.
ZIRPA_EXPORT void zirpa_configure_onnx_file_model_source(const char* path, zirpa_nn_model_source* out);
ZIRPA_EXPORT void zirpa_configure_onnx_in_memory_model_source(const void* data, size_t size,
                                                              zirpa_nn_model_source* out);
ZIRPA_EXPORT void zirpa_configure_tensorflow_file_model_source(const char* model_path, const char* config_path,
                                                               zirpa_nn_model_source* out);
ZIRPA_EXPORT void zirpa_configure_tensorflow_in_memory_model_source(const void* model, size_t model_size,
                                                                    const void* config, size_t config_size,
                                                                    zirpa_nn_model_source* out);
// The source has room for the config itself, whereas for the path it has just a pointer.
ZIRPA_EXPORT void zirpa_configure_coreml_file_model_source(const char* path, const zirpa_coreml_model_config* config,
                                                           zirpa_nn_model_source* out);
ZIRPA_EXPORT void zirpa_configure_instantiated_model_source(zirpa_nn_model* model, zirpa_nn_model_source* out);

// When this serves as the equality for a table keyed by the hash below, pairs that compare equal
// must also hash alike, so a change to one of the two needs a matching change in the other.
ZIRPA_EXPORT bool zirpa_compare_nn_model_sources(const zirpa_nn_model_source* a,
                                                 const zirpa_nn_model_backend_info* a_backend,
                                                 const zirpa_nn_model_source* b,
                                                 const zirpa_nn_model_backend_info* b_backend);
// backend points at the back-end field of a zirpa_nn_model_backend_info.
ZIRPA_EXPORT uint64_t zirpa_compute_nn_model_source_hash(const zirpa_nn_model_source* source, const int32_t* backend);

// 0 and a new handle on success (also when nothing was loaded), 1 on failure.
ZIRPA_EXPORT int zirpa_create_nn_model(const zirpa_nn_model_source* source,
                                       const zirpa_nn_model_backend_info* backend, zirpa_nn_model** out);
// Frees a handle; null is accepted.
ZIRPA_EXPORT int zirpa_destroy_nn_model(zirpa_nn_model* model);

ZIRPA_EXTERN_C_END
