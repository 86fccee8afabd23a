/*
 * Fills in the plain C records that describe a face-detection engine before one is created. The
 * two default builders give a zeroed record with a few chosen values, and the tracker defaults are
 * nested in the engine defaults. These leave the detector's model, input size and colour space
 * unset, so a caller follows with one of the configure functions, which all end in FillSpec and
 * differ in the detector kind and in where the model source comes from.
 */
#include <cstring>

#include "zirpa/zirpa_fde.h"

namespace {

// Clears the whole spec first, so nothing set in it earlier survives. The source is read after the
// memset, so it must not lie inside *out. It is copied as a struct, so any pointer in it still
// refers to the caller's memory.
void FillSpec(zirpa_fde_detection_spec* out, zirpa_fde_detection_impl impl, const zirpa_nn_model_source& source,
              int width, int height, zirpa_color_space target) {
  std::memset(static_cast<void*>(out), 0, sizeof(*out));
  out->nn_detection_impl = impl;
  out->dnn.model_source = source;  // both members hold just the model source
  out->target_color_space = target;
  out->size.width = width;
  out->size.height = height;
}

}  // namespace

extern "C" {

zirpa_fde_tracker_config zirpa_fde_create_default_tracker_config() {
  zirpa_fde_tracker_config config;
  std::memset(static_cast<void*>(&config), 0, sizeof(config));
  config.size.width = 300;
  config.size.height = 300;
  config.bbox_expanding_margin_coeff = 0.1f;
  return config;
}

zirpa_fde_engine_config zirpa_fde_create_default_config() {
  zirpa_fde_engine_config config;
  std::memset(static_cast<void*>(&config), 0, sizeof(config));
  config.nn_detection.nn_detection_impl = ZIRPA_FDE_DETECTION_IMPL_DNN;
  config.tracker_config = zirpa_fde_create_default_tracker_config();
  config.frames_color_space = ZIRPA_COLOR_SPACE_RGB;
  config.min_threshold_score = 0.7f;
  // Both conditions are switched on here: 4000 ms and a distance of 0.3 are above zero, the test
  // by which CreateFaceDetectionCallDecision adds a condition.
  config.detector_update_decision.time_between_detections_ms = 4000;
  config.detector_update_decision.distance_between_detections = 0.3f;
  return config;
}

void zirpa_fde_configure_opencv_dnn_detection(zirpa_fde_detection_spec* out, const char* model_path,
                                              const char* config_path, int width, int height,
                                              zirpa_color_space target) {
  zirpa_nn_model_source source;
  zirpa_configure_tensorflow_file_model_source(model_path, config_path, &source);
  FillSpec(out, ZIRPA_FDE_DETECTION_IMPL_DNN, source, width, height, target);
}

void zirpa_fde_configure_opencv_dnn_detection_from_model_source(zirpa_fde_detection_spec* out,
                                                                const zirpa_nn_model_source* source, int width,
                                                                int height, zirpa_color_space target) {
  FillSpec(out, ZIRPA_FDE_DETECTION_IMPL_DNN, *source, width, height, target);
}

void zirpa_fde_configure_winml_detection(zirpa_fde_detection_spec* out, const char* onnx_path, int width, int height,
                                         zirpa_color_space target) {
  zirpa_nn_model_source source;
  zirpa_configure_onnx_file_model_source(onnx_path, &source);
  FillSpec(out, ZIRPA_FDE_DETECTION_IMPL_WINML, source, width, height, target);
}

void zirpa_fde_configure_winml_detection_from_model_source(zirpa_fde_detection_spec* out,
                                                           const zirpa_nn_model_source* source, int width,
                                                           int height, zirpa_color_space target) {
  FillSpec(out, ZIRPA_FDE_DETECTION_IMPL_WINML, *source, width, height, target);
}

}  // extern "C"
