/*
 * Defines the records that describe how masks are calculated: which segmentations are available,
 * how to switch between them, and how optical flow, frame skipping and mask finishing are tuned.
 * The engine record is the root and holds nearly everything by value; the list of segmentation
 * specs is the exception, reached through a pointer and a count. Each spec pairs a backend tag
 * with a union of backend settings, followed by fields common to all backends. Compile-time checks
 * then fix sizes and offsets for 8-byte pointers. Two enumerations also get stream operators, so
 * they can be read and written as words.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "zirpa/zirpa_enums.h"
#include "zirpa/zirpa_export.h"
#include "zirpa/zirpa_frame.h"
#include "zirpa/zirpa_nn_model.h"

// Configuration records of the mask-calculation engine. The offsets are part of the interface.

// Result callback of an external segmentation: the result span is valid during the call only.
typedef void (*zirpa_external_segmentation_result_callback)(const zirpa_ndarray_span* result, void* context);
// An external segmentation: segments the network input and reports through the callback; 0 on success.
typedef int32_t (*zirpa_external_segmentation_function)(const zirpa_frame* input, void* user_data,
                                                        zirpa_external_segmentation_result_callback callback,
                                                        void* context);
// (current spec index, number of specs, user data) -> the spec index to use next.
typedef uint64_t (*zirpa_mce_segmentation_switching_function)(uint64_t current_index, uint64_t spec_count,
                                                              void* user_data);

struct ZIRPA_EXPORT zirpa_mce_nn_bbox_config {
  int32_t step;
  float move_margin;
  int32_t receptive_field_margin;
  int32_t lower_bound_limit;
};

// All three limits are unsigned milliseconds. Compare them directly rather than subtracting first:
// 10 - 20 in this type wraps to a huge number instead of giving -10.
struct ZIRPA_EXPORT zirpa_mce_segmentation_switch_params {
  uint64_t next_model_threshold_ms;
  uint64_t prev_model_lower_bound_threshold_ms;
  uint64_t prev_model_upper_bound_threshold_ms;
};

struct ZIRPA_EXPORT zirpa_mce_green_screen_thresholds {
  double lower_threshold;
  double upper_threshold;
};

// Three single bytes with no alignment need, so a following byte-sized field can sit directly
// behind them. Each channel ranges from 0 to 255.
struct ZIRPA_EXPORT zirpa_mce_green_screen_colors {
  uint8_t key_R;
  uint8_t key_G;
  uint8_t key_B;
};

// Colours first, unlike the green-screen segmentation spec.
struct ZIRPA_EXPORT zirpa_mce_green_screen_config {
  // These 3 bytes are followed by 5 bytes of padding, because the doubles in thresholds must start
  // on a multiple of 8.
  zirpa_mce_green_screen_colors colors;
  zirpa_mce_green_screen_thresholds thresholds;
};

struct ZIRPA_EXPORT zirpa_mce_opencv_dnn_segmentation_spec {
  zirpa_nn_model_source model_source;
};

// The largest backend record, and so the one that sets the size of the union in
// zirpa_mce_segmentation_spec.
struct ZIRPA_EXPORT zirpa_mce_winml_segmentation_spec {
  zirpa_nn_model_source model_source;
  // Test for the all-zero state before using this source; in that state only model_source
  // describes a model.
  zirpa_nn_model_source discrete_gpu_model_source;  // all zero when not given
  zirpa_device_type device_type;
  bool normalize_input;
  uint32_t intra_op_num_threads;
};

struct ZIRPA_EXPORT zirpa_mce_openvino_segmentation_spec {
  zirpa_nn_model_source model_source;
  // Only the pointer is stored, so the text must stay alive as long as any copy of this record is
  // read.
  const char* device_name;
  int32_t threads;
};

// Locates its model and code by four strings instead of a zirpa_nn_model_source. The record
// borrows the strings: copying it copies four pointers and no text.
struct ZIRPA_EXPORT zirpa_mce_pyscript_segmentation_spec {
  const char* model_path;
  const char* module_name;
  const char* class_name;
  const char* method_name;
};

struct ZIRPA_EXPORT zirpa_mce_external_segmentation_spec {
  // Must deliver its result through the callback before returning control of the span, as the span
  // is valid only during that call; the int32_t it returns reports success or failure, not the
  // result.
  zirpa_external_segmentation_function function;
  void* user_data;
};

// Thresholds first, unlike zirpa_mce_green_screen_config.
struct ZIRPA_EXPORT zirpa_mce_green_screen_segmentation_spec {
  zirpa_mce_green_screen_thresholds thresholds;
  zirpa_mce_green_screen_colors colors;
  // Fits straight after the three colour bytes, at offset 19, and has no counterpart in
  // zirpa_mce_green_screen_config. Converting between the two records therefore means copying
  // field by field and choosing this flag separately.
  bool automation_mode;
};

struct ZIRPA_EXPORT zirpa_mce_apple_segmentation_spec {
  zirpa_quality_level quality_level;
  zirpa_depth_type depth_type;
};

struct ZIRPA_EXPORT szirpa_mce_coreml_segmentation_spec {
  zirpa_nn_model_source model_source;
};

struct ZIRPA_EXPORT zirpa_mce_onnxrt_segmentation_spec {
  zirpa_nn_model_source model_source;
  int32_t inter_threads;
  int32_t intra_threads;
};

// One network segmentation; the union member in force is named by nn_segmentation_impl (fake uses none).
struct ZIRPA_EXPORT zirpa_mce_segmentation_spec {
  // Set this before anything reads the union, and change it together with the union's content.
  // Reading a member other than the named one would interpret, for example, a function pointer as
  // part of a model source.
  zirpa_mce_segmentation_impl nn_segmentation_impl;
  // The members share one block of 96 bytes starting at offset 8. A new backend record of up to 96
  // bytes with at most 8-byte alignment leaves the later offsets alone; a larger one would shift
  // every field after the union and the engine record as well.
  union {
    zirpa_mce_opencv_dnn_segmentation_spec dnn;
    zirpa_mce_winml_segmentation_spec winml;
    zirpa_mce_openvino_segmentation_spec openvino;
    zirpa_mce_pyscript_segmentation_spec pyscript;
    zirpa_mce_external_segmentation_spec external;
    zirpa_mce_green_screen_segmentation_spec green_screen;
    zirpa_mce_apple_segmentation_spec apple_vision;
    szirpa_mce_coreml_segmentation_spec coreml;
    zirpa_mce_onnxrt_segmentation_spec onnxrt;
  };
  // From here on the fields apply whichever backend is chosen, so they stay outside the union and
  // are valid for each tag.
  zirpa_color_space target_color_space;
  zirpa_size size;
  float score_threshold;
  zirpa_mce_nn_bbox_config bbox_config;
  // Held per spec, so every model in the list can have its own time limits, while the counters
  // that apply to the whole list are in the internal switching condition.
  zirpa_mce_segmentation_switch_params segmentation_switching_config;
};

struct ZIRPA_EXPORT zirpa_mce_segmentation_external_switching_condition {
  zirpa_mce_segmentation_switching_function function;  // null selects the internal algorithm
  // Handed to the function as its third argument. The index and the count come first: with 3
  // specs, an index that refers to an entry of the list is 0, 1 or 2.
  void* user_data;
};

// Counters for the internal algorithm, which is selected when the external function is null. They
// are unsigned 64-bit counts, not durations.
struct ZIRPA_EXPORT zirpa_mce_segmentation_internal_switching_condition {
  uint64_t exceeded_threshold_count_limit;
  uint64_t default_idle_frames_count_limit;
  uint64_t back_and_forth_switch_count_limit;
};

struct ZIRPA_EXPORT zirpa_mce_segmentation_switching_config {
  // Points to segmentations_count consecutive specs. Copies of this record share the array, so it
  // must outlive all of them, and freeing it through more than one copy would release it twice.
  const zirpa_mce_segmentation_spec* segmentations;  // owned by whoever made the record
  size_t segmentations_count;
  zirpa_mce_segmentation_external_switching_condition external_condition;
  zirpa_mce_segmentation_internal_switching_condition internal_condition;
};

// Carries no enabled flag; zirpa_mce_is_of_pooling_enabled answers that question from the record
// itself.
struct ZIRPA_EXPORT zirpa_mce_of_pooling_config {
  int32_t erosion_kernel_size;
  int32_t pool_size;
  float motion_threshold;
};

struct ZIRPA_EXPORT zirpa_mce_of_rigid_model_config {
  float stiffnes_coeff;
  // Unsigned 16-bit, like step: the range is 0 to 65535, and a negative number assigned here
  // wraps, so -1 becomes 65535.
  uint16_t max_distance;
  uint16_t step;
};

struct ZIRPA_EXPORT zirpa_mce_of_in_bbox_config {
  float max_previous_bbox_area;
  float max_estimated_bbox_area;
  float bbox_expanding_margin_coeff;
};

// Groups the working size with the three optional refinements. Everything is held by value, so the
// record can be copied freely and owns nothing.
struct ZIRPA_EXPORT zirpa_mce_of_config {
  zirpa_size size;  // optical-flow working size
  zirpa_mce_of_pooling_config pooling_config;
  zirpa_mce_of_rigid_model_config rigid_model_config;
  zirpa_mce_of_in_bbox_config bbox_config;
};

struct ZIRPA_EXPORT zirpa_frame_skipping_config {
  // A whole-number percentage, unlike the field of the same name in
  // zirpa_runtime_engine_selector_config, which is a double. Assigning 62.5 here would keep only
  // 62.
  uint16_t max_percentage_user_cpu_load;  // 0 passes every frame
  int32_t low_cpu_usage_duration_ms;
  int32_t high_cpu_usage_duration_ms;
};

// Mixes 32-bit values with a double, so the order matters: moving the double to the front would
// change the checked offsets even though the fields stay the same.
struct ZIRPA_EXPORT zirpa_runtime_engine_selector_config {
  uint32_t min_fps_threshold;
  double max_percentage_user_cpu_load;
  uint32_t wait_time_switch_to_combined_ms;
  uint32_t wait_time_switch_to_nn_only_ms;
};

// Root of the configuration, passed by pointer to zirpa_mce_engine_create. Apart from pointers
// inside the switching record, it is self-contained.
struct ZIRPA_EXPORT zirpa_mce_engine_config {
  zirpa_mce_engine_mode engine_mode;
  // Keep these two specs even though they carry no data: they take 2 * 160 = 320 bytes, which puts
  // the switching record at 8 + 320 = 328. Put real specs in the list of the switching record
  // instead.
  zirpa_mce_segmentation_spec reserved_segmentation_specs[2];  // neither filled nor read
  zirpa_mce_segmentation_switching_config segmentations_switching_config;
  int32_t low_performance_threshold_ms;
  zirpa_color_space frames_color_space;
  zirpa_frame_skipping_config frame_skipping_config;
  double iou_threshold;
  double mu_lower_bound_duration_multiplier;
  double mu_upper_bound_duration_multiplier;
  // One byte, so the range is 0 to 255, whereas the two alpha thresholds after it are floats.
  uint8_t mask_value;
  float bottom_alpha_threshold;
  float upper_alpha_threshold;
  zirpa_mce_nn_input_mode nn_input_mode;
  // Embedded whole, including all three refinement records, so changing the size of any of them
  // moves the fields that follow here.
  zirpa_mce_of_config optflow_config;
  bool blur_mask;
  int32_t smoothing_size;
  bool two_step_upsampling;
  uint32_t blur_size;
  bool predictions_stabilization;
  double avg_frame_stability_diff_threshold;
  zirpa_runtime_engine_selector_config runtime_engine_selector_config;
};

static_assert(sizeof(zirpa_mce_nn_bbox_config) == 16);
static_assert(offsetof(zirpa_mce_nn_bbox_config, step) == 0);
static_assert(offsetof(zirpa_mce_nn_bbox_config, move_margin) == 4);
static_assert(offsetof(zirpa_mce_nn_bbox_config, receptive_field_margin) == 8);
static_assert(offsetof(zirpa_mce_nn_bbox_config, lower_bound_limit) == 12);

static_assert(sizeof(zirpa_mce_segmentation_switch_params) == 24);
static_assert(offsetof(zirpa_mce_segmentation_switch_params, next_model_threshold_ms) == 0);
static_assert(offsetof(zirpa_mce_segmentation_switch_params, prev_model_lower_bound_threshold_ms) == 8);
static_assert(offsetof(zirpa_mce_segmentation_switch_params, prev_model_upper_bound_threshold_ms) == 16);

static_assert(sizeof(zirpa_mce_green_screen_thresholds) == 16);
static_assert(offsetof(zirpa_mce_green_screen_thresholds, lower_threshold) == 0);
static_assert(offsetof(zirpa_mce_green_screen_thresholds, upper_threshold) == 8);
static_assert(sizeof(zirpa_mce_green_screen_colors) == 3);
static_assert(offsetof(zirpa_mce_green_screen_colors, key_R) == 0);
static_assert(offsetof(zirpa_mce_green_screen_colors, key_G) == 1);
static_assert(offsetof(zirpa_mce_green_screen_colors, key_B) == 2);
// 3 colour bytes, 5 bytes of padding and two 8-byte doubles make 24. The segmentation spec is also
// 24 bytes, so a size check alone cannot tell the two layouts apart; the offset checks do.
static_assert(sizeof(zirpa_mce_green_screen_config) == 24);
static_assert(offsetof(zirpa_mce_green_screen_config, colors) == 0);
static_assert(offsetof(zirpa_mce_green_screen_config, thresholds) == 8);

static_assert(sizeof(zirpa_mce_opencv_dnn_segmentation_spec) == 40);
// Two sources of 40 bytes reach 80, the device type ends at 84, the flag takes 1 byte plus 3 of
// padding, and the thread count ends at 92. Alignment to 8 rounds this up to 96.
static_assert(sizeof(zirpa_mce_winml_segmentation_spec) == 96);
static_assert(offsetof(zirpa_mce_winml_segmentation_spec, model_source) == 0);
static_assert(offsetof(zirpa_mce_winml_segmentation_spec, discrete_gpu_model_source) == 40);
static_assert(offsetof(zirpa_mce_winml_segmentation_spec, device_type) == 80);
static_assert(offsetof(zirpa_mce_winml_segmentation_spec, normalize_input) == 84);
static_assert(offsetof(zirpa_mce_winml_segmentation_spec, intra_op_num_threads) == 88);
// The thread count ends at 48 + 4 = 52, and the pointer's alignment extends the record to 56.
static_assert(sizeof(zirpa_mce_openvino_segmentation_spec) == 56);
static_assert(offsetof(zirpa_mce_openvino_segmentation_spec, device_name) == 40);
static_assert(offsetof(zirpa_mce_openvino_segmentation_spec, threads) == 48);
// Four pointers in 32 bytes: this check can hold only where pointers are 8 bytes wide, so a 32-bit
// build stops here.
static_assert(sizeof(zirpa_mce_pyscript_segmentation_spec) == 32);
static_assert(offsetof(zirpa_mce_pyscript_segmentation_spec, model_path) == 0);
static_assert(offsetof(zirpa_mce_pyscript_segmentation_spec, module_name) == 8);
static_assert(offsetof(zirpa_mce_pyscript_segmentation_spec, class_name) == 16);
static_assert(offsetof(zirpa_mce_pyscript_segmentation_spec, method_name) == 24);
static_assert(sizeof(zirpa_mce_external_segmentation_spec) == 16);
static_assert(offsetof(zirpa_mce_external_segmentation_spec, function) == 0);
static_assert(offsetof(zirpa_mce_external_segmentation_spec, user_data) == 8);
static_assert(sizeof(zirpa_mce_green_screen_segmentation_spec) == 24);
static_assert(offsetof(zirpa_mce_green_screen_segmentation_spec, thresholds) == 0);
static_assert(offsetof(zirpa_mce_green_screen_segmentation_spec, colors) == 16);
static_assert(offsetof(zirpa_mce_green_screen_segmentation_spec, automation_mode) == 19);
static_assert(sizeof(zirpa_mce_apple_segmentation_spec) == 8);
static_assert(offsetof(zirpa_mce_apple_segmentation_spec, quality_level) == 0);
static_assert(offsetof(zirpa_mce_apple_segmentation_spec, depth_type) == 4);
static_assert(sizeof(szirpa_mce_coreml_segmentation_spec) == 40);
static_assert(sizeof(zirpa_mce_onnxrt_segmentation_spec) == 48);
static_assert(offsetof(zirpa_mce_onnxrt_segmentation_spec, inter_threads) == 40);
static_assert(offsetof(zirpa_mce_onnxrt_segmentation_spec, intra_threads) == 44);

// The union ends at 8 + 96 = 104. Colour space (4), size (8), score (4), box settings (16) and
// switching limits (24) then follow without gaps up to 160.
static_assert(sizeof(zirpa_mce_segmentation_spec) == 160);
static_assert(offsetof(zirpa_mce_segmentation_spec, nn_segmentation_impl) == 0);
static_assert(offsetof(zirpa_mce_segmentation_spec, dnn) == 8);
static_assert(offsetof(zirpa_mce_segmentation_spec, winml) == 8);
static_assert(offsetof(zirpa_mce_segmentation_spec, openvino) == 8);
static_assert(offsetof(zirpa_mce_segmentation_spec, pyscript) == 8);
static_assert(offsetof(zirpa_mce_segmentation_spec, external) == 8);
static_assert(offsetof(zirpa_mce_segmentation_spec, green_screen) == 8);
static_assert(offsetof(zirpa_mce_segmentation_spec, apple_vision) == 8);
static_assert(offsetof(zirpa_mce_segmentation_spec, coreml) == 8);
static_assert(offsetof(zirpa_mce_segmentation_spec, onnxrt) == 8);
static_assert(offsetof(zirpa_mce_segmentation_spec, target_color_space) == 104);
static_assert(offsetof(zirpa_mce_segmentation_spec, size) == 108);
static_assert(offsetof(zirpa_mce_segmentation_spec, score_threshold) == 116);
static_assert(offsetof(zirpa_mce_segmentation_spec, bbox_config) == 120);
static_assert(offsetof(zirpa_mce_segmentation_spec, segmentation_switching_config) == 136);

static_assert(sizeof(zirpa_mce_segmentation_external_switching_condition) == 16);
static_assert(offsetof(zirpa_mce_segmentation_external_switching_condition, function) == 0);
static_assert(offsetof(zirpa_mce_segmentation_external_switching_condition, user_data) == 8);
static_assert(sizeof(zirpa_mce_segmentation_internal_switching_condition) == 24);
static_assert(offsetof(zirpa_mce_segmentation_internal_switching_condition, exceeded_threshold_count_limit) == 0);
static_assert(offsetof(zirpa_mce_segmentation_internal_switching_condition, default_idle_frames_count_limit) == 8);
static_assert(offsetof(zirpa_mce_segmentation_internal_switching_condition, back_and_forth_switch_count_limit) == 16);
// Pointer and count take 16 bytes, the external condition 16 and the internal one 24, which gives
// 56.
static_assert(sizeof(zirpa_mce_segmentation_switching_config) == 56);
static_assert(offsetof(zirpa_mce_segmentation_switching_config, segmentations) == 0);
static_assert(offsetof(zirpa_mce_segmentation_switching_config, segmentations_count) == 8);
static_assert(offsetof(zirpa_mce_segmentation_switching_config, external_condition) == 16);
static_assert(offsetof(zirpa_mce_segmentation_switching_config, internal_condition) == 32);

static_assert(sizeof(zirpa_mce_of_pooling_config) == 12);
static_assert(sizeof(zirpa_mce_of_rigid_model_config) == 8);
static_assert(offsetof(zirpa_mce_of_rigid_model_config, max_distance) == 4);
static_assert(offsetof(zirpa_mce_of_rigid_model_config, step) == 6);
static_assert(sizeof(zirpa_mce_of_in_bbox_config) == 12);
static_assert(sizeof(zirpa_mce_of_config) == 40);
static_assert(offsetof(zirpa_mce_of_config, size) == 0);
static_assert(offsetof(zirpa_mce_of_config, pooling_config) == 8);
// Nested fields are checked as well, so reordering members inside a sub-record is caught even when
// its total size stays the same.
static_assert(offsetof(zirpa_mce_of_config, pooling_config.erosion_kernel_size) == 8);
static_assert(offsetof(zirpa_mce_of_config, pooling_config.pool_size) == 12);
static_assert(offsetof(zirpa_mce_of_config, pooling_config.motion_threshold) == 16);
static_assert(offsetof(zirpa_mce_of_config, rigid_model_config.stiffnes_coeff) == 20);
static_assert(offsetof(zirpa_mce_of_config, rigid_model_config.max_distance) == 24);
// Two 16-bit fields share one 4-byte slot (24 and 26), which lets the box settings begin at 28
// without padding.
static_assert(offsetof(zirpa_mce_of_config, rigid_model_config.step) == 26);
static_assert(offsetof(zirpa_mce_of_config, bbox_config.max_previous_bbox_area) == 28);
static_assert(offsetof(zirpa_mce_of_config, bbox_config.max_estimated_bbox_area) == 32);
static_assert(offsetof(zirpa_mce_of_config, bbox_config.bbox_expanding_margin_coeff) == 36);

static_assert(sizeof(zirpa_frame_skipping_config) == 12);
// The 16-bit field is followed by 2 bytes of padding before the first 32-bit duration at 4.
static_assert(offsetof(zirpa_frame_skipping_config, max_percentage_user_cpu_load) == 0);
static_assert(offsetof(zirpa_frame_skipping_config, low_cpu_usage_duration_ms) == 4);
static_assert(offsetof(zirpa_frame_skipping_config, high_cpu_usage_duration_ms) == 8);
static_assert(sizeof(zirpa_runtime_engine_selector_config) == 24);
static_assert(offsetof(zirpa_runtime_engine_selector_config, min_fps_threshold) == 0);
// The 32-bit field before it leaves a 4-byte gap, since the double has to start at 8.
static_assert(offsetof(zirpa_runtime_engine_selector_config, max_percentage_user_cpu_load) == 8);
static_assert(offsetof(zirpa_runtime_engine_selector_config, wait_time_switch_to_combined_ms) == 16);
static_assert(offsetof(zirpa_runtime_engine_selector_config, wait_time_switch_to_nn_only_ms) == 20);

// The last record starts at 520 and is 24 bytes long, so the total is 544. Appending a field
// changes this size, and with it the amount of memory that zirpa_mce_create_null_config returns to
// its callers.
static_assert(sizeof(zirpa_mce_engine_config) == 544);
static_assert(offsetof(zirpa_mce_engine_config, engine_mode) == 0);
static_assert(offsetof(zirpa_mce_engine_config, reserved_segmentation_specs) == 8);
static_assert(offsetof(zirpa_mce_engine_config, segmentations_switching_config) == 328);
static_assert(offsetof(zirpa_mce_engine_config, low_performance_threshold_ms) == 384);
static_assert(offsetof(zirpa_mce_engine_config, frames_color_space) == 388);
static_assert(offsetof(zirpa_mce_engine_config, frame_skipping_config) == 392);
// The skipping record ends at 392 + 12 = 404; 4 bytes of padding bring the double to 408.
static_assert(offsetof(zirpa_mce_engine_config, iou_threshold) == 408);
static_assert(offsetof(zirpa_mce_engine_config, mu_lower_bound_duration_multiplier) == 416);
static_assert(offsetof(zirpa_mce_engine_config, mu_upper_bound_duration_multiplier) == 424);
static_assert(offsetof(zirpa_mce_engine_config, mask_value) == 432);
// The single byte at 432 is followed by 3 bytes of padding, so the floats start at 436.
static_assert(offsetof(zirpa_mce_engine_config, bottom_alpha_threshold) == 436);
static_assert(offsetof(zirpa_mce_engine_config, upper_alpha_threshold) == 440);
static_assert(offsetof(zirpa_mce_engine_config, nn_input_mode) == 444);
static_assert(offsetof(zirpa_mce_engine_config, optflow_config) == 448);
static_assert(offsetof(zirpa_mce_engine_config, blur_mask) == 488);
// Each lone bool here costs 4 bytes, 1 for the flag and 3 for padding, because a 32-bit field
// comes after it.
static_assert(offsetof(zirpa_mce_engine_config, smoothing_size) == 492);
static_assert(offsetof(zirpa_mce_engine_config, two_step_upsampling) == 496);
static_assert(offsetof(zirpa_mce_engine_config, blur_size) == 500);
static_assert(offsetof(zirpa_mce_engine_config, predictions_stabilization) == 504);
// predictions_stabilization takes 1 byte at 504 and the double needs a multiple of 8, so 7 bytes
// are padding.
static_assert(offsetof(zirpa_mce_engine_config, avg_frame_stability_diff_threshold) == 512);
static_assert(offsetof(zirpa_mce_engine_config, runtime_engine_selector_config) == 520);

// Text forms of the two engine enumerations. Reading takes one whitespace-delimited word and sets the
// fail state when it names no value; writing a value outside the enumeration writes nothing.
ZIRPA_EXPORT std::istream& operator>>(std::istream& in, zirpa_mce_engine_mode& mode);
// Because an unknown value leaves no text, output meant to be read back should hold only named
// values; otherwise a reader would take the next word in its place.
ZIRPA_EXPORT std::ostream& operator<<(std::ostream& out, zirpa_mce_engine_mode mode);
// Check the stream after reading and before using mode. These overloads share a name and differ
// only in parameter types, which C linkage does not allow, so they must stay outside any extern
// "C" block.
ZIRPA_EXPORT std::istream& operator>>(std::istream& in, zirpa_mce_nn_input_mode& mode);
// The header pulls in only iosfwd, which declares the stream types without defining them; code
// that uses these operators has to include the full stream headers itself.
ZIRPA_EXPORT std::ostream& operator<<(std::ostream& out, zirpa_mce_nn_input_mode mode);
