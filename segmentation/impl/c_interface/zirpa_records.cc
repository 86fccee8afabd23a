// Emits the exported assignment operators of every interface record.

#include "zirpa/zirpa_fde.h"
#include "zirpa/zirpa_fde_config.h"
#include "zirpa/zirpa_frame.h"
#include "zirpa/zirpa_log.h"
#include "zirpa/zirpa_mce.h"
#include "zirpa/zirpa_mce_config.h"
#include "zirpa/zirpa_nn_model.h"

// Defines two constant member pointers for T, one per assignment operator. Taking an operator's
// address makes the compiler define it even when it is implicit, and gnu::used keeps the pointer
// although nothing reads it. The declared pointer type chooses between the copy and move
// overloads, so T needs both. The last declaration has no semicolon; the line that uses the macro
// supplies it.
#define ZIRPA_EMIT_RECORD_ASSIGNMENT(T)                                              \
  [[gnu::used]] static T& (T::*const kCopyAssign_##T)(const T&) = &T::operator=; \
  [[gnu::used]] static T& (T::*const kMoveAssign_##T)(T&&) = &T::operator=

// Expands to kCopyAssign_zirpa_frame_span and kMoveAssign_zirpa_frame_span. The record's name is
// part of both, so listing a record twice is a redefinition error. Each record must be a complete
// type here, which the includes above provide; the order of the lines does not matter.
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_frame_span);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_frame);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_ndarray_span);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_coreml_model_config);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_nn_model_onnx_file);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_nn_model_onnx_in_mem);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_nn_model_tensorflow_file);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_nn_model_tensorflow_in_mem);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_nn_model_coreml_file);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_memory_buffer);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_nn_model_source);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_nn_model_backend_info);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_nn_model_traits);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_nn_bbox_config);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_segmentation_switch_params);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_green_screen_thresholds);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_green_screen_colors);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_green_screen_config);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_opencv_dnn_segmentation_spec);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_winml_segmentation_spec);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_openvino_segmentation_spec);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_pyscript_segmentation_spec);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_external_segmentation_spec);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_green_screen_segmentation_spec);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_apple_segmentation_spec);
ZIRPA_EMIT_RECORD_ASSIGNMENT(szirpa_mce_coreml_segmentation_spec);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_onnxrt_segmentation_spec);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_segmentation_spec);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_segmentation_external_switching_condition);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_segmentation_internal_switching_condition);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_segmentation_switching_config);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_of_pooling_config);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_of_rigid_model_config);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_of_in_bbox_config);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_of_config);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_frame_skipping_config);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_runtime_engine_selector_config);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_engine_config);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_config_source_ext_seg);
// A line covers only the operators of the record it names. This context carries an external
// segmentation record, which is why zirpa_mce_config_source_ext_seg has its own line as well.
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_config_source_context);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_mce_next_frame_async_result);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_fde_opencv_dnn_detection_spec);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_fde_winml_detection_spec);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_fde_detection_spec);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_fde_tracker_config);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_fde_detector_update_spec);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_fde_engine_config);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_fde_result);
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_fde_config_source_context);
// A record added to the interface needs a line in this list and its header among the includes.
// Leaving it out still compiles, so nothing here reports the omission.
ZIRPA_EMIT_RECORD_ASSIGNMENT(zirpa_log_config);
