/*
 * Holds what a running face-detection engine needs and builds it from a configuration. The handle
 * keeps its own copy of the configuration and a logger, and both are set before the engine is
 * created from them.
 */
#pragma once

#include <memory>

#include <spdlog/logger.h>

#include "segmentation/impl/face_detection/face_detection_engine.h"
#include "segmentation/impl/fde_config_source_json.h"
#include "segmentation/impl/instantiated_model_registry.h"
#include "zirpa/zirpa_fde.h"

// The face-detection engine handle. Members are destroyed engine first, registry last.
struct zirpa_fde_engine {
  // Null when the engine was created from a plain struct; CreateFdeFromParsed fills this and
  // config_source after the engine is built.
  std::unique_ptr<zirpa::InstantiatedModelRegistry> registry;
  std::unique_ptr<zirpa::FDEConfigSource> config_source;
  zirpa_fde_engine_config config{};
  std::shared_ptr<spdlog::logger> logger;
  std::unique_ptr<zirpa::FaceDetectionEngine> engine;
};

namespace zirpa {

std::unique_ptr<FaceDetectionEngine> CreateFaceDetectionEngine(const zirpa_fde_engine_config& config,
                                                               const std::shared_ptr<spdlog::logger>& logger);

inline std::unique_ptr<zirpa_fde_engine> MakeFdeEngineHandle(const zirpa_fde_engine_config& config) {
  auto handle = std::make_unique<zirpa_fde_engine>();
  handle->config = config;
  handle->logger = GetVessikLogger();
  handle->engine = CreateFaceDetectionEngine(handle->config, handle->logger);
  return handle;
}

}  // namespace zirpa
