// Optical-flow settings of the engine tests.
#pragma once

#include "segmentation/impl/optical_flow/dense_optical_flow.h"

namespace engine_test {

// Pooling, rigid model and in-bbox flow, all on with the library's default values.
inline zirpa::OpticalFlowSettings DefaultFlow() {
  zirpa::OpticalFlowSettings s;
  s.erosion_kernel_size = 5;
  s.pool_size = 8;
  s.motion_threshold = 0.2f;
  s.stiffnes_coeff = 0.8f;
  s.max_distance = 50;
  s.step = 3;
  s.max_previous_bbox_area = 0.6f;
  s.max_estimated_bbox_area = 0.75f;
  s.bbox_expanding_margin_coeff = 0.1f;
  return s;
}

}  // namespace engine_test
