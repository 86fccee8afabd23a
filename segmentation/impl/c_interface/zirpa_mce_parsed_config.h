#pragma once

#include <cstddef>
#include <memory>

#include <spdlog/logger.h>

#include "segmentation/impl/instantiated_model_registry.h"
#include "zirpa/mce_config_source.h"
#include "zirpa/zirpa_mce.h"

// A parsed mask-calculation configuration: destroyed config source first, then the registry.
struct zirpa_mce_parsed_config {
  std::unique_ptr<zirpa::InstantiatedModelRegistry> registry;
  std::unique_ptr<zirpa::MCEConfigSource> config_source;
};

namespace zirpa {

// What the parse exports do before they hand out the handle: the reading line (through logger),
// the registry and models root from the context, the reader, and the context's switching condition.
// Throws whatever fails.
std::unique_ptr<zirpa_mce_parsed_config> ParseMCEConfigFile(const char* path,
                                                            const zirpa_mce_config_source_context* context,
                                                            const std::shared_ptr<spdlog::logger>& logger);
std::unique_ptr<zirpa_mce_parsed_config> ParseMCEConfigText(const char* text, size_t length,
                                                            const zirpa_mce_config_source_context* context,
                                                            const std::shared_ptr<spdlog::logger>& logger);

}  // namespace zirpa
