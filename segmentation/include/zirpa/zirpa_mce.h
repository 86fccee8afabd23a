/*
 * Declares the calls through which a program configures a mask engine, feeds it frames and tunes
 * it while it runs. A configuration comes from JSON, as a parsed handle whose record can be handed
 * to engine creation, or from a record the caller fills in; two further calls go from JSON
 * straight to an engine. The engine handle then goes into each frame, result and green-screen call
 * until it is destroyed. Configuration and lifetime calls that produce a handle return an int and
 * deliver the handle through the last parameter, while most frame calls answer with a bool.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "zirpa/zirpa_export.h"
#include "zirpa/zirpa_frame.h"
#include "zirpa/zirpa_mce_config.h"
#include "zirpa/zirpa_nn_model.h"

// Mask-calculation engine interface.

struct zirpa_mce_engine;         // opaque: an engine and everything it needs
// Bundles the configuration with its registry, so the record and the models it refers to have one
// owner. Callers hold it by pointer only and release it with zirpa_mce_destroy_parsed_config.
struct zirpa_mce_parsed_config;  // opaque: a parsed configuration and its model registry

// Model-instance callback: used for every model source marked as instantiated in the JSON.
typedef zirpa_nn_model* (*zirpa_nn_model_registry_callback)(const zirpa_nn_model_source* source,
                                                            const zirpa_nn_model_backend_info* backend,
                                                            void* user_data);

// External segmentation functions for the main and the low spec.
struct ZIRPA_EXPORT zirpa_mce_config_source_ext_seg {
  // Each function is paired with the user_data that follows it. The main and the low function have
  // separate pointers, so one function can serve both specs and tell them apart by its user_data.
  zirpa_external_segmentation_function function;
  void* user_data;
  zirpa_external_segmentation_function low_function;
  void* low_user_data;
};

// Options of configuration parsing; may be omitted by passing null.
struct ZIRPA_EXPORT zirpa_mce_config_source_context {
  // Called with registry_user_data as its last argument, which lets one callback work for several
  // registries without global state.
  zirpa_nn_model_registry_callback registry_callback;
  void* registry_user_data;
  zirpa_mce_config_source_ext_seg external_segmentation;
  const char* models_root_dir;  // replaces "${VESSIK_MODELS_ROOT_PATH}" in model paths
  // Held by value, which is why this header needs the full definition from zirpa_mce_config.h. A
  // null function inside it selects the internal switching algorithm, so a zeroed context leaves
  // switching internal.
  zirpa_mce_segmentation_external_switching_condition external_switching_condition;
};

// Outcome of one asynchronous frame, used both by the completion callback and by
// zirpa_mce_engine_get_async_result. request_id ties it to the call that started the work, since
// zirpa_mce_engine_next_frame_async hands out an id of the same type.
struct ZIRPA_EXPORT zirpa_mce_next_frame_async_result {
  int32_t error_value;
  uint64_t request_id;
  bool success;
};

// The result is read-only for the callback. user_data is the pointer given when the frame was
// submitted, so state can differ from one request to the next.
typedef void (*zirpa_mce_next_frame_async_callback)(const zirpa_mce_next_frame_async_result* result,
                                                    void* user_data);

static_assert(sizeof(zirpa_mce_config_source_ext_seg) == 32);
static_assert(offsetof(zirpa_mce_config_source_ext_seg, function) == 0);
static_assert(offsetof(zirpa_mce_config_source_ext_seg, user_data) == 8);
static_assert(offsetof(zirpa_mce_config_source_ext_seg, low_function) == 16);
static_assert(offsetof(zirpa_mce_config_source_ext_seg, low_user_data) == 24);
// Two pointers (16), the external segmentation block (32), the root path (8) and the switching
// condition (16) add up to 72 with no padding.
static_assert(sizeof(zirpa_mce_config_source_context) == 72);
static_assert(offsetof(zirpa_mce_config_source_context, registry_callback) == 0);
static_assert(offsetof(zirpa_mce_config_source_context, registry_user_data) == 8);
static_assert(offsetof(zirpa_mce_config_source_context, external_segmentation) == 16);
static_assert(offsetof(zirpa_mce_config_source_context, models_root_dir) == 48);
static_assert(offsetof(zirpa_mce_config_source_context, external_switching_condition) == 56);
// The 4-byte error is followed by 4 bytes of padding so that request_id lands on 8; success at 16
// is followed by 7 more, giving 24.
static_assert(sizeof(zirpa_mce_next_frame_async_result) == 24);
static_assert(offsetof(zirpa_mce_next_frame_async_result, error_value) == 0);
static_assert(offsetof(zirpa_mce_next_frame_async_result, request_id) == 8);
static_assert(offsetof(zirpa_mce_next_frame_async_result, success) == 16);

ZIRPA_EXTERN_C_BEGIN

// Configuration.
ZIRPA_EXPORT int zirpa_mce_parse_json_file_config(const char* path, const zirpa_mce_config_source_context* context,
                                                  zirpa_mce_parsed_config** out);
ZIRPA_EXPORT int zirpa_mce_parse_json_string_config(const char* text, size_t length,
                                                    const zirpa_mce_config_source_context* context,
                                                    zirpa_mce_parsed_config** out);
// Gives a read-only view, not a handle of its own: the destroy call takes the parsed handle, not
// this pointer. Finish using the record, and the segmentations array it points to, before
// destroying the handle.
ZIRPA_EXPORT const zirpa_mce_engine_config* zirpa_mce_get_parsed_config(const zirpa_mce_parsed_config* parsed);
ZIRPA_EXPORT int zirpa_mce_destroy_parsed_config(zirpa_mce_parsed_config* parsed);

// Returned by value, so there is nothing to free. A copy of this record duplicates the
// segmentations pointer but not the array behind it.
ZIRPA_EXPORT zirpa_mce_engine_config zirpa_mce_create_null_config();
ZIRPA_EXPORT zirpa_mce_of_config zirpa_mce_create_default_of_config();
ZIRPA_EXPORT zirpa_mce_of_pooling_config zirpa_mce_create_default_of_pooling_config();
ZIRPA_EXPORT zirpa_mce_of_rigid_model_config zirpa_mce_create_default_of_rigid_model_config();
ZIRPA_EXPORT zirpa_mce_of_in_bbox_config zirpa_mce_create_default_of_in_bbox_config();
// Counterpart of the default pooling record. The disabled state is expressed through the record's
// own values, because the record has no separate on/off field; ask zirpa_mce_is_of_pooling_enabled
// instead of comparing fields by hand. The rigid-model and in-box records follow the same pattern.
ZIRPA_EXPORT zirpa_mce_of_pooling_config zirpa_mce_create_disabled_of_pooling_config();
ZIRPA_EXPORT zirpa_mce_of_rigid_model_config zirpa_mce_create_disabled_of_rigid_model_config();
ZIRPA_EXPORT zirpa_mce_of_in_bbox_config zirpa_mce_create_disabled_of_in_bbox_config();
ZIRPA_EXPORT zirpa_mce_of_config zirpa_mce_create_of_config_without_improvements();
ZIRPA_EXPORT bool zirpa_mce_is_of_pooling_enabled(const zirpa_mce_of_pooling_config* config);
ZIRPA_EXPORT bool zirpa_mce_is_of_rigid_model_enabled(const zirpa_mce_of_rigid_model_config* config);
ZIRPA_EXPORT bool zirpa_mce_is_of_in_bbox_enabled(const zirpa_mce_of_in_bbox_config* config);

// Engine lifetime.
ZIRPA_EXPORT int zirpa_mce_engine_create(const zirpa_mce_engine_config* config, zirpa_mce_engine** out);
ZIRPA_EXPORT int zirpa_mce_engine_create_from_json_file(const char* path,
                                                        const zirpa_mce_config_source_context* context,
                                                        zirpa_mce_engine** out);
ZIRPA_EXPORT int zirpa_mce_engine_create_from_json_string(const char* text, size_t length,
                                                          const zirpa_mce_config_source_context* context,
                                                          zirpa_mce_engine** out);
// Takes the handle by value, so the caller's own pointer keeps its old address afterwards and must
// not be used again.
ZIRPA_EXPORT int zirpa_mce_engine_destroy(zirpa_mce_engine* engine);
ZIRPA_EXPORT int zirpa_mce_engine_restart(zirpa_mce_engine* engine, size_t spec_index);

// Frames.
ZIRPA_EXPORT const zirpa_frame* zirpa_mce_engine_next_frame(zirpa_mce_engine* engine, const zirpa_frame_span* frame,
                                                            bool* out_flag);
// Works on masks in memory the caller supplies, so it returns a bool where
// zirpa_mce_engine_next_frame returns a frame. The const applies to the span record, not to the
// pixels: data is a plain void pointer, so the mask can still be written through a const span.
ZIRPA_EXPORT bool zirpa_mce_engine_next_frame_ext_mem(zirpa_mce_engine* engine, const zirpa_frame_span* frame,
                                                      const zirpa_frame_span* previous_mask,
                                                      const zirpa_frame_span* mask, bool* out_flag);
// A span only points at its pixels and does not keep them alive. Keep the frame, the previous mask
// and the mask buffers valid and unchanged until the request has finished. Store the value from
// request_id if results are to be matched with submissions.
ZIRPA_EXPORT bool zirpa_mce_engine_next_frame_async(zirpa_mce_engine* engine, const zirpa_frame_span* frame,
                                                    const zirpa_frame_span* previous_mask,
                                                    const zirpa_frame_span* mask,
                                                    zirpa_mce_next_frame_async_callback callback, void* user_data,
                                                    uint64_t* request_id);
ZIRPA_EXPORT bool zirpa_mce_engine_next_frame_async_in_progress(zirpa_mce_engine* engine);
ZIRPA_EXPORT void zirpa_mce_engine_wait_for_async_result(zirpa_mce_engine* engine);
// The bounded form of the wait: it returns a bool because it may come back before the result is
// there, whereas the unbounded form above returns nothing.
ZIRPA_EXPORT bool zirpa_mce_engine_wait_for_async_result_for(zirpa_mce_engine* engine, int64_t milliseconds);
// Fills a record owned by the caller, so the answer stays usable independently of the engine's own
// storage.
ZIRPA_EXPORT bool zirpa_mce_engine_get_async_result(zirpa_mce_engine* engine,
                                                    zirpa_mce_next_frame_async_result* out);
ZIRPA_EXPORT bool zirpa_mce_engine_get_current_model_traits(zirpa_mce_engine* engine, zirpa_nn_model_traits* out);
ZIRPA_EXPORT void zirpa_mce_set_last_frame_proc_duration(zirpa_mce_engine* engine, uint64_t milliseconds);

// Green screen; each answers false, touching nothing, when the engine has no green-screen segmentation.
ZIRPA_EXPORT bool zirpa_mce_green_screen_get_colors(zirpa_mce_engine* engine, zirpa_mce_green_screen_colors* out);
// Uses the record with colours first. The green-screen segmentation spec holds the same parts in
// another order, so neither can be cast to the other.
ZIRPA_EXPORT bool zirpa_mce_green_screen_get_config(zirpa_mce_engine* engine, zirpa_mce_green_screen_config* out);
ZIRPA_EXPORT bool zirpa_mce_green_screen_get_key_red(zirpa_mce_engine* engine, uint8_t* out);
ZIRPA_EXPORT bool zirpa_mce_green_screen_get_key_green(zirpa_mce_engine* engine, uint8_t* out);
ZIRPA_EXPORT bool zirpa_mce_green_screen_get_key_blue(zirpa_mce_engine* engine, uint8_t* out);
ZIRPA_EXPORT bool zirpa_mce_green_screen_get_lower_threshold(zirpa_mce_engine* engine, double* out);
ZIRPA_EXPORT bool zirpa_mce_green_screen_get_upper_threshold(zirpa_mce_engine* engine, double* out);
ZIRPA_EXPORT bool zirpa_mce_green_screen_get_thresholds(zirpa_mce_engine* engine,
                                                        zirpa_mce_green_screen_thresholds* out);
ZIRPA_EXPORT bool zirpa_mce_green_screen_request_estimation(zirpa_mce_engine* engine);
ZIRPA_EXPORT bool zirpa_mce_green_screen_set_automation(zirpa_mce_engine* engine, bool automation);
ZIRPA_EXPORT bool zirpa_mce_green_screen_set_colors(zirpa_mce_engine* engine,
                                                    const zirpa_mce_green_screen_colors* colors);
ZIRPA_EXPORT bool zirpa_mce_green_screen_set_config(zirpa_mce_engine* engine,
                                                    const zirpa_mce_green_screen_config* config);
// Single-value setters cover one channel or threshold per call. To change several values as a
// group, use the calls that take a whole record, which avoids passing through a half-changed mix
// such as new red with old green.
ZIRPA_EXPORT bool zirpa_mce_green_screen_set_key_red(zirpa_mce_engine* engine, uint8_t value);
ZIRPA_EXPORT bool zirpa_mce_green_screen_set_key_green(zirpa_mce_engine* engine, uint8_t value);
ZIRPA_EXPORT bool zirpa_mce_green_screen_set_key_blue(zirpa_mce_engine* engine, uint8_t value);
ZIRPA_EXPORT bool zirpa_mce_green_screen_set_lower_threshold(zirpa_mce_engine* engine, double value);
ZIRPA_EXPORT bool zirpa_mce_green_screen_set_upper_threshold(zirpa_mce_engine* engine, double value);
ZIRPA_EXPORT bool zirpa_mce_green_screen_set_thresholds(zirpa_mce_engine* engine,
                                                        const zirpa_mce_green_screen_thresholds* thresholds);

// Machine checks.
ZIRPA_EXPORT bool zirpa_mce_is_powerful_enough_to_run_nn_only();
ZIRPA_EXPORT bool zirpa_mce_is_a_low_end_machine();
// 64 bits are needed because 4 GiB is 4294967296 bytes, one more than a 32-bit unsigned value can
// hold.
ZIRPA_EXPORT uint64_t zirpa_mce_discrete_gpu_video_memory_bytes();

ZIRPA_EXTERN_C_END
