#pragma once

#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>
#include <spdlog/logger.h>

#include "segmentation/impl/c_interface/mce_engine_factory.h"
#include "segmentation/impl/c_interface/owned_engine_config.h"
#include "segmentation/impl/c_interface/zirpa_frame_helpers.h"
#include "segmentation/impl/engines/mask_calc_engine.h"
#include "segmentation/impl/instantiated_model_registry.h"
#include "zirpa/mce_config_source.h"
#include "zirpa/zirpa_mce.h"

namespace zirpa {

// An image header over a caller's span; its geometry is fixed by the first span after creation or
// restart.
struct BoundImage {
  cv::Mat image;
  zirpa_frame_span geometry{};
  bool bound = false;

  void Unbind() {
    image = cv::Mat();
    geometry = zirpa_frame_span{};
    bound = false;
  }
};

// The interface's number of an engine result's error: the generic codes keep the values the
// interface names (22 invalid argument, 105 operation canceled) whatever this platform's errno.
inline int32_t InterfaceErrorValue(const std::error_code& error) {
  if (error == std::errc::operation_canceled) return 105;
  if (error == std::errc::invalid_argument) return 22;
  return error.value();
}

// Carries the caller's completion callback into the engine.
struct ExtAsyncMCECallbackProxy {
  zirpa_mce_next_frame_async_callback callback = nullptr;
  void* user_data = nullptr;
  zirpa_mce_next_frame_async_result result{};

  void operator()(const MaskCalcEngine::NextFrameAsyncResult& r) {
    result.error_value = InterfaceErrorValue(r.error);
    result.request_id = r.requestId;
    result.success = r.success;
    callback(&result, user_data);
  }
};

}  // namespace zirpa

// The engine handle. Members are destroyed engine first, registry last.
struct zirpa_mce_engine {
  std::unique_ptr<zirpa::InstantiatedModelRegistry> registry;
  std::unique_ptr<zirpa::MCEConfigSource> config_source;
  std::unique_ptr<zirpa::OwnedEngineConfig> config;
  std::shared_ptr<spdlog::logger> logger;
  zirpa::FramePtr output_frame;
  void* green_screen = nullptr;  // the engine's zirpa::GreenScreenSegmentation, when it has one
  zirpa::BoundImage frame;
  zirpa::BoundImage previous_mask;
  zirpa::BoundImage mask;
  zirpa::ExtAsyncMCECallbackProxy proxy;
  uint64_t default_request_id = 0;
  zirpa::FrameDurationHistory durations;
  std::unique_ptr<zirpa::MaskCalcEngine> engine;
};

namespace zirpa {

// A handle over a copy of the record, with its engine built for spec 0.
std::unique_ptr<zirpa_mce_engine> MakeEngineHandle(const zirpa_mce_engine_config& config);

}  // namespace zirpa
