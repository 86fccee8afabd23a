/*
 * Turns face-detection JSON, from a file or from memory, into a parsed configuration that owns its
 * config source and model registry. The two ParseFDEConfig functions log, then hand a reader to
 * Parse, which passes it to the shared ParseConfig along with the context and logger. They let
 * exceptions through, so the engine-creating calls can use them inside their own guard, while the
 * C exports here wrap them in GuardedParse. A configuration obtained through the exports is read
 * with zirpa_fde_get_parsed_config and given back to zirpa_fde_destroy_parsed_config.
 */
#include "segmentation/impl/c_interface/zirpa_fde_parsed_config.h"

#include <stdexcept>

#include "segmentation/impl/c_interface/parsed_config_common.h"

using zirpa::detail::ExportSite;
using zirpa::detail::kFdeSource;

namespace zirpa {
namespace {

// The two entry points differ just in read, which receives the registry and the models root
// directory and returns the config source.
template <typename Read>
std::unique_ptr<zirpa_fde_parsed_config> Parse(const zirpa_fde_config_source_context* context,
                                               const std::shared_ptr<spdlog::logger>& logger, Read&& read) {
  return detail::ParseConfig<zirpa_fde_parsed_config>(
      context, logger, ExportSite{kFdeSource, __LINE__, "zirpa_fde_parsed_config::GetModelsRootDir"}, read);
}

}  // namespace
namespace {

}  // namespace

std::unique_ptr<zirpa_fde_parsed_config> ParseFDEConfigFile(const char* path,
                                                            const zirpa_fde_config_source_context* context,
                                                            const std::shared_ptr<spdlog::logger>& logger) {
  // A null path becomes an empty string, because neither the log format nor the boost path may be
  // given a null char pointer.
  const char* shown = path != nullptr ? path : "";
  detail::LogAt(logger, ExportSite{kFdeSource, __LINE__, "zirpa_fde_parse_json_file_config"}, spdlog::level::info,
                "Reading face detection engine config from json file: {}", shown);
  return Parse(context, logger, [&](InstantiatedModelRegistry& registry, const boost::filesystem::path& root) {
    return FDEConfigSourceJSON::CreateFromFile(boost::filesystem::path(shown), registry, root);
  });
}

std::unique_ptr<zirpa_fde_parsed_config> ParseFDEConfigText(const char* text, size_t length,
                                                            const zirpa_fde_config_source_context* context,
                                                            const std::shared_ptr<spdlog::logger>& logger) {
  detail::LogAt(logger, ExportSite{kFdeSource, __LINE__, "zirpa_fde_parse_json_string_config"},
                spdlog::level::info, "Reading face detection engine config from json in-memory string");
  return Parse(context, logger, [&](InstantiatedModelRegistry& registry, const boost::filesystem::path& root) {
    // A null text is passed with length 0, so a nonzero length cannot make the reader run past a
    // null pointer.
    return FDEConfigSourceJSON::CreateFromText(text, text != nullptr ? length : 0, registry, root);
  });
}

}  // namespace zirpa

extern "C" {

int zirpa_fde_parse_json_file_config(const char* path, const zirpa_fde_config_source_context* context,
                                     zirpa_fde_parsed_config** out) {
  return zirpa::detail::GuardedParse(ZIRPA_EXPORT_SITE(kFdeSource), out, [&] {
    return zirpa::ParseFDEConfigFile(path, context, zirpa::GetVessikLogger());
  });
}

int zirpa_fde_parse_json_string_config(const char* text, size_t length,
                                       const zirpa_fde_config_source_context* context,
                                       zirpa_fde_parsed_config** out) {
  return zirpa::detail::GuardedParse(ZIRPA_EXPORT_SITE(kFdeSource), out, [&] {
    return zirpa::ParseFDEConfigText(text, length, context, zirpa::GetVessikLogger());
  });
}

const zirpa_fde_engine_config* zirpa_fde_get_parsed_config(const zirpa_fde_parsed_config* parsed) {
  return zirpa::detail::Guarded(
      ZIRPA_EXPORT_SITE(kFdeSource), spdlog::level::err, zirpa::detail::LibraryLogger{},
      [&]() -> const zirpa_fde_engine_config* {
        if (parsed == nullptr || !parsed->config_source) throw std::invalid_argument("parsed config is null");
        // config_source points to a non-const object, so the cast is what selects the const
        // GetConfig. The returned record belongs to the parsed configuration and must not be used
        // after that is destroyed.
        return static_cast<const zirpa::FDEConfigSource&>(*parsed->config_source).GetConfig();
      },
      static_cast<const zirpa_fde_engine_config*>(nullptr));
}

int zirpa_fde_destroy_parsed_config(zirpa_fde_parsed_config* parsed) {
  const auto site = ZIRPA_EXPORT_SITE(kFdeSource);
  return zirpa::detail::Guarded(
      site, spdlog::level::err, zirpa::detail::LibraryLogger{},
      [&] {
        zirpa::detail::LogAt(zirpa::GetVessikLogger(), site, spdlog::level::info,
                             "Destroying face detection engine parsed_config");
        // Deleting null does nothing, so a null handle also logs and returns 0.
        delete parsed;
        return 0;
      },
      1);
}

}  // extern "C"
