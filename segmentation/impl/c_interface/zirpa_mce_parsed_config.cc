/*
 * Turns a JSON configuration, read from a file or from memory, into a handle that the C caller
 * later destroys. Each parse export goes through GuardedParse to its ParseMCEConfig function,
 * which logs a line and gives Parse a reader lambda. That lambda builds the config source from the
 * registry and models root handed to it, then lays the context's switching condition over the
 * result. The getter takes the record from the handle's config source, so it has to be called
 * before the handle is destroyed.
 */
#include "segmentation/impl/c_interface/zirpa_mce_parsed_config.h"

#include <cstring>
#include <stdexcept>

#include "segmentation/impl/c_interface/parsed_config_common.h"
#include "segmentation/impl/mce_config_source_json.h"

using zirpa::detail::ExportSite;
using zirpa::detail::kMceSource;

namespace zirpa {
namespace {

// A null context yields an all-zero record, so the reader gets a defined value either way.
zirpa_mce_config_source_ext_seg ExternalSegmentation(const zirpa_mce_config_source_context* context) {
  zirpa_mce_config_source_ext_seg external;
  std::memset(static_cast<void*>(&external), 0, sizeof(external));
  if (context != nullptr) external = context->external_segmentation;
  return external;
}

// The context wins only when its function pointer is set; the whole condition record is then
// copied, not just the function. With a null function, whatever the config source already holds
// stays in place.
void ApplySwitchingCondition(const zirpa_mce_config_source_context* context, zirpa_mce_engine_config& config) {
  if (context != nullptr && context->external_switching_condition.function != nullptr) {
    config.segmentations_switching_config.external_condition = context->external_switching_condition;
  }
}

template <typename Read>
std::unique_ptr<zirpa_mce_parsed_config> Parse(const zirpa_mce_config_source_context* context,
                                               const std::shared_ptr<spdlog::logger>& logger, Read&& read) {
  // __LINE__ expands here, inside the shared helper, so the file and text routes report the same
  // line for this site.
  return detail::ParseConfig<zirpa_mce_parsed_config>(
      context, logger, ExportSite{kMceSource, __LINE__, "zirpa_mce_parsed_config::GetModelsRootDir"}, read);
}

}  // namespace

std::unique_ptr<zirpa_mce_parsed_config> ParseMCEConfigFile(const char* path,
                                                            const zirpa_mce_config_source_context* context,
                                                            const std::shared_ptr<spdlog::logger>& logger) {
  // A null path is replaced before use because it is both formatted into the log line and turned
  // into a filesystem path, and neither may be built from a null char pointer.
  const char* shown = path != nullptr ? path : "";
  detail::LogAt(logger, ExportSite{kMceSource, __LINE__, "zirpa_mce_parse_json_file_config"}, spdlog::level::info,
                "Reading mask calculation engine config from json file: {}", shown);
  // The reader captures context and shown by reference, so it must run before this function
  // returns.
  return Parse(context, logger, [&](InstantiatedModelRegistry& registry, const boost::filesystem::path& root) {
    auto source = MCEConfigSourceJSON::CreateFromFile(boost::filesystem::path(shown), registry,
                                                      ExternalSegmentation(context), root);
    // Has to follow the read: it edits the source's own record in place, replacing any condition
    // set while reading.
    ApplySwitchingCondition(context, *source->GetConfig());
    return source;
  });
}

std::unique_ptr<zirpa_mce_parsed_config> ParseMCEConfigText(const char* text, size_t length,
                                                            const zirpa_mce_config_source_context* context,
                                                            const std::shared_ptr<spdlog::logger>& logger) {
  detail::LogAt(logger, ExportSite{kMceSource, __LINE__, "zirpa_mce_parse_json_string_config"},
                spdlog::level::info, "Reading mask calculation engine config from json in-memory string");
  return Parse(context, logger, [&](InstantiatedModelRegistry& registry, const boost::filesystem::path& root) {
    // A null text forces the length to 0, so null with a length of 40 is passed on as zero bytes
    // rather than as 40 bytes at address null.
    auto source = MCEConfigSourceJSON::CreateFromText(text, text != nullptr ? length : 0, registry,
                                                      ExternalSegmentation(context), root);
    ApplySwitchingCondition(context, *source->GetConfig());
    return source;
  });
}

}  // namespace zirpa

extern "C" {

int zirpa_mce_parse_json_file_config(const char* path, const zirpa_mce_config_source_context* context,
                                     zirpa_mce_parsed_config** out) {
  return zirpa::detail::GuardedParse(ZIRPA_EXPORT_SITE(kMceSource), out, [&] {
    // The logger is fetched inside the lambda, so an exception from that call also arises under
    // the guard.
    return zirpa::ParseMCEConfigFile(path, context, zirpa::GetVessikLogger());
  });
}

int zirpa_mce_parse_json_string_config(const char* text, size_t length,
                                       const zirpa_mce_config_source_context* context,
                                       zirpa_mce_parsed_config** out) {
  return zirpa::detail::GuardedParse(ZIRPA_EXPORT_SITE(kMceSource), out, [&] {
    return zirpa::ParseMCEConfigText(text, length, context, zirpa::GetVessikLogger());
  });
}

const zirpa_mce_engine_config* zirpa_mce_get_parsed_config(const zirpa_mce_parsed_config* parsed) {
  return zirpa::detail::Guarded(
      ZIRPA_EXPORT_SITE(kMceSource), spdlog::level::err, zirpa::detail::LibraryLogger{},
      [&]() -> const zirpa_mce_engine_config* {
        if (parsed == nullptr || !parsed->config_source) throw std::invalid_argument("parsed config is null");
        // Dereferencing the unique_ptr gives a non-const source even through a const handle; the
        // cast picks the const GetConfig.
        return static_cast<const zirpa::MCEConfigSource&>(*parsed->config_source).GetConfig();
      },
      static_cast<const zirpa_mce_engine_config*>(nullptr));
}

int zirpa_mce_destroy_parsed_config(zirpa_mce_parsed_config* parsed) {
  return zirpa::detail::Guarded(
      ZIRPA_EXPORT_SITE(kMceSource), spdlog::level::err, zirpa::detail::LibraryLogger{},
      [&] {
        // Deleting null does nothing, so a null handle also ends in 0.
        delete parsed;
        return 0;
      },
      1);
}

}  // extern "C"
