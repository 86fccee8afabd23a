/*
 * Defines the plain records that set up face detection and tracking, with compile-time checks that
 * pin their layout. The engine record nests a detection spec, a tracker record and an update
 * record by value, so one copy of it carries them all. The detection spec names its backend in one
 * field and keeps that backend's settings in a union. Moving a checked field stops the build
 * instead of silently changing what callers read.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "zirpa/zirpa_enums.h"
#include "zirpa/zirpa_export.h"
#include "zirpa/zirpa_frame.h"
#include "zirpa/zirpa_nn_model.h"

// Configuration records of the face-detection engine. The offsets are part of the interface.

struct ZIRPA_EXPORT zirpa_fde_opencv_dnn_detection_spec {
  zirpa_nn_model_source model_source;
};

struct ZIRPA_EXPORT zirpa_fde_winml_detection_spec {
  zirpa_nn_model_source model_source;
};

struct ZIRPA_EXPORT zirpa_fde_detection_spec {
  // Acts as the tag of the union below: set it together with the matching member, and read only
  // that member.
  zirpa_fde_detection_impl nn_detection_impl;
  union {
    zirpa_fde_opencv_dnn_detection_spec dnn;
    zirpa_fde_winml_detection_spec winml;
  };
  zirpa_color_space target_color_space;
  zirpa_size size;
};

struct ZIRPA_EXPORT zirpa_fde_tracker_config {
  zirpa_size size;
  float bbox_expanding_margin_coeff;
};

struct ZIRPA_EXPORT zirpa_fde_detector_update_spec {
  int32_t time_between_detections_ms;
  float distance_between_detections;
};

struct ZIRPA_EXPORT zirpa_fde_engine_config {
  zirpa_fde_detection_spec nn_detection;
  zirpa_fde_tracker_config tracker_config;
  zirpa_color_space frames_color_space;
  float min_threshold_score;
  zirpa_fde_detector_update_spec detector_update_decision;
};

static_assert(sizeof(zirpa_fde_opencv_dnn_detection_spec) == 40);
static_assert(sizeof(zirpa_fde_winml_detection_spec) == 40);
// size ends at byte 52 + 8 = 60; 8-byte alignment rounds the record up to 64, which is where
// tracker_config starts in the engine record.
static_assert(sizeof(zirpa_fde_detection_spec) == 64);
static_assert(offsetof(zirpa_fde_detection_spec, nn_detection_impl) == 0);
static_assert(offsetof(zirpa_fde_detection_spec, dnn) == 8);
static_assert(offsetof(zirpa_fde_detection_spec, winml) == 8);
static_assert(offsetof(zirpa_fde_detection_spec, target_color_space) == 48);
static_assert(offsetof(zirpa_fde_detection_spec, size) == 52);
static_assert(offsetof(zirpa_fde_detection_spec, size.height) == 56);
static_assert(sizeof(zirpa_fde_tracker_config) == 12);
static_assert(offsetof(zirpa_fde_tracker_config, size) == 0);
static_assert(offsetof(zirpa_fde_tracker_config, bbox_expanding_margin_coeff) == 8);
static_assert(sizeof(zirpa_fde_detector_update_spec) == 8);
static_assert(offsetof(zirpa_fde_detector_update_spec, time_between_detections_ms) == 0);
static_assert(offsetof(zirpa_fde_detector_update_spec, distance_between_detections) == 4);
// The update record ends at 84 + 8 = 92, so the last 4 bytes are padding.
static_assert(sizeof(zirpa_fde_engine_config) == 96);
static_assert(offsetof(zirpa_fde_engine_config, nn_detection) == 0);
static_assert(offsetof(zirpa_fde_engine_config, tracker_config) == 64);
static_assert(offsetof(zirpa_fde_engine_config, frames_color_space) == 76);
static_assert(offsetof(zirpa_fde_engine_config, min_threshold_score) == 80);
static_assert(offsetof(zirpa_fde_engine_config, detector_update_decision) == 84);
