/*
 * Declares the C-linkage interface for detecting a face rectangle in frames. A host fills an
 * engine configuration, from the defaults and the configure functions or from parsed JSON, creates
 * an engine, passes it frames one by one and finally destroys it. Engines and parsed
 * configurations are opaque handles, each with its own destroy function. Just the linkage is C:
 * bare struct names and static_assert without a message need a C++17 compiler.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "zirpa/zirpa_enums.h"
#include "zirpa/zirpa_export.h"
#include "zirpa/zirpa_fde_config.h"
#include "zirpa/zirpa_frame.h"
#include "zirpa/zirpa_mce.h"
#include "zirpa/zirpa_nn_model.h"

// Face-detection engine interface.

struct zirpa_fde_engine;
// Left incomplete for hosts, which hold a pointer and read the content through
// zirpa_fde_get_parsed_config.
struct zirpa_fde_parsed_config;

// The face rectangle of a frame; all zero on failure.
struct ZIRPA_EXPORT zirpa_fde_result {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// Options of configuration parsing; may be omitted by passing null.
struct ZIRPA_EXPORT zirpa_fde_config_source_context {
  zirpa_nn_model_registry_callback registry_callback;
  void* registry_user_data;
  const char* models_root_dir;
};

// The asserts pin the binary layout shared with hosts. Adding, reordering or retyping a field
// stops the build here, instead of letting an already built host read wrong offsets.
static_assert(sizeof(zirpa_fde_result) == 16);
static_assert(offsetof(zirpa_fde_result, x) == 0);
static_assert(offsetof(zirpa_fde_result, y) == 4);
static_assert(offsetof(zirpa_fde_result, width) == 8);
static_assert(offsetof(zirpa_fde_result, height) == 12);
// Three 8-byte pointers at 0, 8 and 16 make 24 bytes, so this compiles just for targets with
// 64-bit pointers.
static_assert(sizeof(zirpa_fde_config_source_context) == 24);
static_assert(offsetof(zirpa_fde_config_source_context, registry_callback) == 0);
static_assert(offsetof(zirpa_fde_config_source_context, registry_user_data) == 8);
static_assert(offsetof(zirpa_fde_config_source_context, models_root_dir) == 16);

// C linkage rules out overloads, which is why the file, string and model-source variants have
// separate names.
ZIRPA_EXTERN_C_BEGIN

ZIRPA_EXPORT int zirpa_fde_parse_json_file_config(const char* path, const zirpa_fde_config_source_context* context,
                                                  zirpa_fde_parsed_config** out);
ZIRPA_EXPORT int zirpa_fde_parse_json_string_config(const char* text, size_t length,
                                                    const zirpa_fde_config_source_context* context,
                                                    zirpa_fde_parsed_config** out);
ZIRPA_EXPORT const zirpa_fde_engine_config* zirpa_fde_get_parsed_config(const zirpa_fde_parsed_config* parsed);
ZIRPA_EXPORT int zirpa_fde_destroy_parsed_config(zirpa_fde_parsed_config* parsed);

ZIRPA_EXPORT int zirpa_fde_engine_create(const zirpa_fde_engine_config* config, zirpa_fde_engine** out);
// Takes the JSON directly and gives back just the engine, so the caller has no parsed
// configuration to destroy.
ZIRPA_EXPORT int zirpa_fde_engine_create_from_json_file(const char* path,
                                                        const zirpa_fde_config_source_context* context,
                                                        zirpa_fde_engine** out);
ZIRPA_EXPORT int zirpa_fde_engine_create_from_json_string(const char* text, size_t length,
                                                          const zirpa_fde_config_source_context* context,
                                                          zirpa_fde_engine** out);
ZIRPA_EXPORT int zirpa_fde_engine_destroy(zirpa_fde_engine* engine);
// Returns the rectangle by value with no status code, so a caller has to test for the all-zero
// result before using it.
ZIRPA_EXPORT zirpa_fde_result zirpa_fde_engine_next_frame(zirpa_fde_engine* engine, const zirpa_frame_span* frame);

ZIRPA_EXPORT zirpa_fde_engine_config zirpa_fde_create_default_config();
ZIRPA_EXPORT zirpa_fde_tracker_config zirpa_fde_create_default_tracker_config();
// Writes into a spec that the caller supplies. OpenCV DNN detection takes a model path and a
// configuration path, whereas the WinML variant below takes a single ONNX path.
ZIRPA_EXPORT void zirpa_fde_configure_opencv_dnn_detection(zirpa_fde_detection_spec* out, const char* model_path,
                                                           const char* config_path, int width, int height,
                                                           zirpa_color_space target);
ZIRPA_EXPORT void zirpa_fde_configure_opencv_dnn_detection_from_model_source(zirpa_fde_detection_spec* out,
                                                                             const zirpa_nn_model_source* source,
                                                                             int width, int height,
                                                                             zirpa_color_space target);
ZIRPA_EXPORT void zirpa_fde_configure_winml_detection(zirpa_fde_detection_spec* out, const char* onnx_path,
                                                      int width, int height, zirpa_color_space target);
ZIRPA_EXPORT void zirpa_fde_configure_winml_detection_from_model_source(zirpa_fde_detection_spec* out,
                                                                        const zirpa_nn_model_source* source,
                                                                        int width, int height,
                                                                        zirpa_color_space target);

// Reports the outcome as a bool, unlike zirpa::WinRTInitApartment, which throws for an unknown
// type. The apartment belongs to the calling thread, so initialise and uninitialise on the same
// one.
ZIRPA_EXPORT bool zirpa_winrt_init_apartment(zirpa_winrt_apartment_type type);
ZIRPA_EXPORT bool zirpa_winrt_uninit_apartment();
ZIRPA_EXPORT bool zirpa_winrt_is_supported();

ZIRPA_EXTERN_C_END
