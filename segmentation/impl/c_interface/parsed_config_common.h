#pragma once

#include <memory>
#include <stdexcept>

#include <boost/filesystem/path.hpp>
#include <spdlog/logger.h>

#include "segmentation/impl/c_interface/guarded_export.h"
#include "segmentation/impl/config_text_forms.h"
#include "segmentation/impl/instantiated_model_registry.h"

// What the face-detection and mask-calculation parse exports share: the parsed handle with its
// registry, the models root taken from the context, and the output check.

namespace zirpa::detail {

// A new parsed handle whose registry is the context's callback, or the internal one.
template <typename Parsed, typename Context>
std::unique_ptr<Parsed> MakeParsedConfig(const Context* context) {
  auto parsed = std::make_unique<Parsed>();
  if (context != nullptr && context->registry_callback != nullptr) {
    parsed->registry =
        std::make_unique<InstantiatedModelRegistryAdapter>(context->registry_callback, context->registry_user_data);
  } else {
    parsed->registry = std::make_unique<InternalInstantiatedModelRegistry>();
  }
  return parsed;
}

// The context's models root (empty when none is given), logged at site.
template <typename Context>
boost::filesystem::path GetModelsRootDir(const Context* context, const std::shared_ptr<spdlog::logger>& logger,
                                         const ExportSite& site) {
  if (context == nullptr || context->models_root_dir == nullptr) return {};
  boost::filesystem::path root(context->models_root_dir);
  LogAt(logger, site, spdlog::level::info, "Using models root directory {}", root);
  return root;
}

// A new parsed handle: its registry, the models root, then the config source that
// read(registry, models_root) makes.
template <typename Parsed, typename Context, typename Read>
std::unique_ptr<Parsed> ParseConfig(const Context* context, const std::shared_ptr<spdlog::logger>& logger,
                                    const ExportSite& models_root_site, Read&& read) {
  auto parsed = MakeParsedConfig<Parsed>(context);
  const boost::filesystem::path root = GetModelsRootDir(context, logger, models_root_site);
  parsed->config_source = read(*parsed->registry, root);
  return parsed;
}

inline void RequireOutput(const void* out) {
  if (out == nullptr) throw std::invalid_argument("output handle pointer is null");
}

// Body of a parse export: 0 with the handle parse() makes in *out, or 1 after the failure is
// logged at site.
template <typename Parsed, typename Parse>
int GuardedParse(const ExportSite& site, Parsed** out, Parse&& parse) {
  return Guarded(
      site, spdlog::level::err, LibraryLogger{},
      [&] {
        RequireOutput(out);
        *out = parse().release();
        return 0;
      },
      1);
}

}  // namespace zirpa::detail
