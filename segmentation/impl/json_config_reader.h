#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/json/value.hpp>

#include "segmentation/impl/instantiated_model_registry.h"
#include "segmentation/impl/owned_strings.h"
#include "zirpa/zirpa_enums.h"
#include "zirpa/zirpa_nn_model.h"

// The value rules shared by the mask-calculation and the face-detection configuration readers.
// Every failure is an exception; nothing is logged here.

namespace zirpa::json {

// Separator of the model paths that the reader rebuilds.
#if defined(_WIN32)
inline constexpr char kModelPathSeparator = '\\';
#else
inline constexpr char kModelPathSeparator = '/';
#endif

// The file's bytes; std::runtime_error "reading config file failed" when it cannot be read.
std::vector<char> ReadConfigFile(const boost::filesystem::path& path);

// One JSON document with the library's default options; parse errors are its system errors.
boost::json::value ParseJsonText(const char* text, size_t length);

// Walks required members from the root ("not an object", "out of range").
const boost::json::value& FindByPath(const boost::json::value& root, std::initializer_list<std::string_view> names);

const boost::json::value* FindMember(const boost::json::object& object, std::string_view name);
const boost::json::value& GetValueOrDefault(const boost::json::object& object, std::string_view name,
                                            const boost::json::value& default_value);
// The member when present, else an empty object (a defaulted section).
const boost::json::object& GetSectionOrEmpty(const boost::json::object& object, std::string_view name);

// Numbers: signed, unsigned or double JSON numbers; integer targets must be whole and in range.
template <typename T>
T JsonValueToNumber(const boost::json::value& value);

// The member's number, or default_value's when the member is missing.
template <typename T>
T NumberOr(const boost::json::object& section, std::string_view key, const boost::json::value& default_value) {
  return JsonValueToNumber<T>(GetValueOrDefault(section, key, default_value));
}

// The default "RGB" of the colour-space keys, made on first use.
const boost::json::value& DefaultColorSpaceValue();

bool JsonValueToBool(const boost::json::value& value);

zirpa_color_space ParseColorSpace(const boost::json::value& value);
zirpa_compute_units ParseComputeUnits(const boost::json::value& value);
zirpa_depth_type ParseDepthType(const boost::json::value& value);
zirpa_quality_level ParseQualityLevel(const boost::json::value& value);
zirpa_mce_engine_mode ParseEngineMode(const boost::json::value& value);
zirpa_mce_nn_input_mode ParseNNInputMode(const boost::json::value& value);
zirpa_device_type ParseDeviceType(const boost::json::value& value);

// Replaces the first "${VESSIK_MODELS_ROOT_PATH}" with the models root and normalises the result
// lexically with the given separator; texts without the token come back unchanged.
std::string ExpandModelsRootPath(const boost::json::value& value, const boost::filesystem::path& models_root,
                                 char separator = kModelPathSeparator);
std::string ExpandModelsRootText(std::string_view text, const std::string& models_root, char separator);

// Lexical normalisation: both separators become separator, repeated ones collapse, "." goes and ".."
// removes the element before it.
std::string NormalizePathLexically(std::string_view path, char separator);

// A JSON string is stored, a JSON null gives null, anything else fails with "not a string".
const char* StoreString(OwnedStrings& strings, const boost::json::value& value);

// Everything a model source needs besides its JSON object.
struct ModelSourceContext {
  OwnedStrings& strings;
  InstantiatedModelRegistry& registry;
  const boost::filesystem::path& models_root;
};

// Fills out (already zeroed) from one "model_source" object.
void ParseModelSource(const boost::json::value& value, const zirpa_nn_model_backend_info& backend,
                      const ModelSourceContext& context, zirpa_nn_model_source& out);

// A back-end record with every other byte zero.
zirpa_nn_model_backend_info MakeBackendInfo(zirpa_nn_model_backend backend, const char* device_name = nullptr,
                                            int32_t threads = 0);

}  // namespace zirpa::json
