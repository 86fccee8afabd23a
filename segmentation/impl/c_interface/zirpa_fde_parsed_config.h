#pragma once

#include <cstddef>
#include <memory>

#include <spdlog/logger.h>

#include "segmentation/impl/fde_config_source_json.h"
#include "segmentation/impl/instantiated_model_registry.h"
#include "zirpa/zirpa_fde.h"

// A parsed face-detection configuration: destroyed config source first, then the registry.
struct zirpa_fde_parsed_config {
  std::unique_ptr<zirpa::InstantiatedModelRegistry> registry;
  std::unique_ptr<zirpa::FDEConfigSource> config_source;
};

namespace zirpa {

// As the face-detection parse exports do it; throws whatever fails.
std::unique_ptr<zirpa_fde_parsed_config> ParseFDEConfigFile(const char* path,
                                                            const zirpa_fde_config_source_context* context,
                                                            const std::shared_ptr<spdlog::logger>& logger);
std::unique_ptr<zirpa_fde_parsed_config> ParseFDEConfigText(const char* text, size_t length,
                                                            const zirpa_fde_config_source_context* context,
                                                            const std::shared_ptr<spdlog::logger>& logger);

}  // namespace zirpa
