/*
 * Supplies starting values for the mask engine's settings and tells which of its optional parts
 * they switch on. Zero means off throughout: the builders start from a zeroed record, the disabled
 * variants return it as it is, and the enabled checks compare fields with zero. A caller can
 * therefore switch a part off by clearing a field that its check reads, without calling a builder.
 */
#include <cstring>

#include "zirpa/zirpa_mce.h"

namespace {

// T must be a plain C record, since the memset writes over its bytes; padding is cleared too.
template <typename T>
T Zeroed() {
  T record;
  std::memset(static_cast<void*>(&record), 0, sizeof(T));
  return record;
}

}  // namespace

extern "C" {

zirpa_mce_engine_config zirpa_mce_create_null_config() { return Zeroed<zirpa_mce_engine_config>(); }

zirpa_mce_of_pooling_config zirpa_mce_create_default_of_pooling_config() {
  auto config = Zeroed<zirpa_mce_of_pooling_config>();
  config.erosion_kernel_size = 5;
  config.pool_size = 8;
  config.motion_threshold = 0.2f;
  return config;
}

zirpa_mce_of_rigid_model_config zirpa_mce_create_default_of_rigid_model_config() {
  auto config = Zeroed<zirpa_mce_of_rigid_model_config>();
  config.stiffnes_coeff = 0.8f;
  config.max_distance = 50;
  config.step = 3;
  return config;
}

zirpa_mce_of_in_bbox_config zirpa_mce_create_default_of_in_bbox_config() {
  auto config = Zeroed<zirpa_mce_of_in_bbox_config>();
  config.max_previous_bbox_area = 0.6f;
  config.max_estimated_bbox_area = 0.75f;
  config.bbox_expanding_margin_coeff = 0.1f;
  return config;
}

zirpa_mce_of_pooling_config zirpa_mce_create_disabled_of_pooling_config() {
  return Zeroed<zirpa_mce_of_pooling_config>();
}

zirpa_mce_of_rigid_model_config zirpa_mce_create_disabled_of_rigid_model_config() {
  return Zeroed<zirpa_mce_of_rigid_model_config>();
}

zirpa_mce_of_in_bbox_config zirpa_mce_create_disabled_of_in_bbox_config() {
  return Zeroed<zirpa_mce_of_in_bbox_config>();
}

zirpa_mce_of_config zirpa_mce_create_default_of_config() {
  auto config = Zeroed<zirpa_mce_of_config>();
  config.size.width = 384;
  config.size.height = 384;
  config.pooling_config = zirpa_mce_create_default_of_pooling_config();
  config.rigid_model_config = zirpa_mce_create_default_of_rigid_model_config();
  config.bbox_config = zirpa_mce_create_default_of_in_bbox_config();
  return config;
}

// Leaves the pooling, rigid-model and bbox parts zeroed, so the three enabled checks answer false
// for them; the size matches the default builder's.
zirpa_mce_of_config zirpa_mce_create_of_config_without_improvements() {
  auto config = Zeroed<zirpa_mce_of_config>();
  config.size.width = 384;
  config.size.height = 384;
  return config;
}

// A NaN compares unequal to 0 and so counts as set.
bool zirpa_mce_is_of_pooling_enabled(const zirpa_mce_of_pooling_config* config) {
  // The defaults 5, 8 and 0.2 count as enabled; clearing any one of them turns pooling off.
  return config->erosion_kernel_size != 0 && config->pool_size != 0 && config->motion_threshold != 0.0f;
}

bool zirpa_mce_is_of_rigid_model_enabled(const zirpa_mce_of_rigid_model_config* config) {
  // The coefficient alone decides; max_distance and step are not looked at.
  return config->stiffnes_coeff != 0.0f;
}

bool zirpa_mce_is_of_in_bbox_enabled(const zirpa_mce_of_in_bbox_config* config) {
  return config->max_previous_bbox_area != 0.0f && config->max_estimated_bbox_area != 0.0f &&
         config->bbox_expanding_margin_coeff != 0.0f;
}

}  // extern "C"
