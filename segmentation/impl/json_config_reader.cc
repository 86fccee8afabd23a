/*
 * Provides the steps that take a configuration from a file to typed values: read the bytes, parse
 * them, look up members, then convert these to numbers, enums, paths or model sources. Lookups
 * return references into the parsed document or into a default, so both must outlive their use.
 * Texts that end up in model records are kept by an OwnedStrings object, and the records hold bare
 * pointers into it. ParseModelSource joins these steps and may also ask a registry for a live
 * model.
 */
#include "segmentation/impl/json_config_reader.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include <boost/filesystem/operations.hpp>
#include <boost/json/parse.hpp>
#include <boost/system/system_error.hpp>

namespace zirpa::json {
namespace {

constexpr std::string_view kModelsRootToken = "${VESSIK_MODELS_ROOT_PATH}";

// Matches the whole text exactly, case included, so "rgb" does not find "RGB". A value that is not
// a string already throws in as_string, before message comes into play.
template <typename Enum, size_t N>
Enum ParseEnumText(const boost::json::value& value, const std::pair<std::string_view, Enum> (&table)[N],
                   const char* message) {
  const boost::json::string& text = value.as_string();
  const std::string_view view(text.data(), text.size());
  for (const auto& [name, result] : table) {
    if (view == name) return result;
  }
  throw std::invalid_argument(message);
}

// Negative values for unsigned targets and fractional doubles end here too, with the same text.
[[noreturn]] void ThrowTooBig() {
  throw std::out_of_range("JSON number/integer value is too big for the target type");
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The JSON library's system error, whose text is the parser's message alone ("syntax error") without
// the library's own source location.
class JsonParseError final : public boost::system::system_error {
 public:
  explicit JsonParseError(const boost::system::error_code& ec)
      : boost::system::system_error(ec), message_(ec.message()) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace

std::vector<char> ReadConfigFile(const boost::filesystem::path& path) {
  boost::system::error_code ec;
  // Directories are refused up front because some platforms let a stream open one. The error-code
  // overload does not throw, so a missing path goes on to fail at the open below.
  if (path.empty() || boost::filesystem::is_directory(path, ec)) {
    throw std::runtime_error("reading config file failed");
  }
  std::ifstream in(path.string(), std::ios::in);
  if (!in) throw std::runtime_error("reading config file failed");
  in.seekg(0, std::ios::end);
  // The size serves just to reserve memory. It may be -1 when the position is unknown, or larger
  // than what is read where text mode shortens line ends.
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  std::vector<char> bytes;
  if (size > 0) bytes.reserve(static_cast<size_t>(size));
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("reading config file failed");
  return bytes;
}

boost::json::value ParseJsonText(const char* text, size_t length) {
  boost::system::error_code ec;
  // A null text counts as empty whatever length says, and an empty document is a parse error.
  const boost::json::string_view view = text != nullptr ? boost::json::string_view(text, length)
                                                        : boost::json::string_view();
  boost::json::value root = boost::json::parse(view, ec);
  if (ec) throw JsonParseError(ec);
  return root;
}

// Throws at the first name that is missing or whose parent is not an object. The result points
// into root, so root must stay alive and unchanged; with no names it is root itself.
const boost::json::value& FindByPath(const boost::json::value& root, std::initializer_list<std::string_view> names) {
  const boost::json::value* current = &root;
  for (std::string_view name : names) current = &current->as_object().at(name);
  return *current;
}

const boost::json::value* FindMember(const boost::json::object& object, std::string_view name) {
  return object.if_contains(name);
}

// The default covers a missing member, not a JSON null, which is returned as it is and fails in a
// later conversion. The result may refer to default_value, so a temporary default must not be used
// beyond the calling expression.
const boost::json::value& GetValueOrDefault(const boost::json::object& object, std::string_view name,
                                            const boost::json::value& default_value) {
  const boost::json::value* member = object.if_contains(name);
  return member != nullptr ? *member : default_value;
}

// A present member that is not an object throws instead of counting as empty.
const boost::json::object& GetSectionOrEmpty(const boost::json::object& object, std::string_view name) {
  static const boost::json::object kEmpty;
  const boost::json::value* member = object.if_contains(name);
  return member != nullptr ? member->as_object() : kEmpty;
}

template <typename T>
T JsonValueToNumber(const boost::json::value& value) {
  if constexpr (std::is_floating_point_v<T>) {
    if (value.is_double()) return static_cast<T>(value.get_double());
    if (value.is_int64()) return static_cast<T>(value.get_int64());
    if (value.is_uint64()) return static_cast<T>(value.get_uint64());
    throw std::out_of_range("Invalid JSON number/integer value");
  } else {
    using Limits = std::numeric_limits<T>;
    // The parser yields int64 for integers that fit it and uint64 for larger ones, so the two
    // branches together cover the full range of both.
    if (value.is_int64()) {
      const int64_t v = value.get_int64();
      if constexpr (std::is_signed_v<T>) {
        if (v < static_cast<int64_t>(Limits::min()) || v > static_cast<int64_t>(Limits::max())) ThrowTooBig();
      } else {
        // The sign is tested before the cast: as uint64_t, -1 would wrap to 18446744073709551615
        // and pass the limit of a uint64_t target.
        if (v < 0 || static_cast<uint64_t>(v) > static_cast<uint64_t>(Limits::max())) ThrowTooBig();
      }
      return static_cast<T>(v);
    }
    if (value.is_uint64()) {
      const uint64_t v = value.get_uint64();
      if (v > static_cast<uint64_t>(Limits::max())) ThrowTooBig();
      return static_cast<T>(v);
    }
    // Whole numbers written with a fraction or exponent arrive as doubles: 3.0 and 1e2 are
    // accepted, 3.5 is not.
    if (value.is_double()) {
      const double v = value.get_double();
      if (!std::isfinite(v) || std::floor(v) != v) ThrowTooBig();
      // The upper bound is exclusive: max() + 1 is exact as a double for every target here.
      const double upper = static_cast<double>(Limits::max()) + 1.0;
      // For uint8_t upper is 256, so 255 passes and 256 fails. For uint64_t max() itself rounds to
      // 2^64 and adding 1.0 leaves it there, so 2^64 is still refused; casting it would be
      // undefined behaviour.
      if (v < static_cast<double>(Limits::min()) || v >= upper) ThrowTooBig();
      return static_cast<T>(v);
    }
    throw std::out_of_range("Invalid JSON number/integer value");
  }
}

// The template body is visible in this source alone, so a further target type needs its own line
// here or its callers will not link.
template uint8_t JsonValueToNumber<uint8_t>(const boost::json::value&);
template uint16_t JsonValueToNumber<uint16_t>(const boost::json::value&);
template int32_t JsonValueToNumber<int32_t>(const boost::json::value&);
template uint32_t JsonValueToNumber<uint32_t>(const boost::json::value&);
template uint64_t JsonValueToNumber<uint64_t>(const boost::json::value&);
template float JsonValueToNumber<float>(const boost::json::value&);
template double JsonValueToNumber<double>(const boost::json::value&);

const boost::json::value& DefaultColorSpaceValue() {
  static const boost::json::value kValue("RGB");
  return kValue;
}

// Strict: 0, 1 or "true" as a string throws.
bool JsonValueToBool(const boost::json::value& value) { return value.as_bool(); }

// This parser and the ones after it differ in their table and message alone; accepting a new name
// takes one more row.
zirpa_color_space ParseColorSpace(const boost::json::value& value) {
  static const std::pair<std::string_view, zirpa_color_space> kTable[] = {
      {"GRAY", ZIRPA_COLOR_SPACE_GRAY},     {"RGB", ZIRPA_COLOR_SPACE_RGB},
      {"BGR", ZIRPA_COLOR_SPACE_BGR},       {"RGBA", ZIRPA_COLOR_SPACE_RGBA},
      {"BGRA", ZIRPA_COLOR_SPACE_BGRA},     {"YCrCb", ZIRPA_COLOR_SPACE_YCrCb},
      {"YUV422", ZIRPA_COLOR_SPACE_YUV422}, {"YUV420", ZIRPA_COLOR_SPACE_YUV420},
      {"NV12", ZIRPA_COLOR_SPACE_NV12},
  };
  return ParseEnumText(value, kTable, "Invalid element [color_space]");
}

zirpa_compute_units ParseComputeUnits(const boost::json::value& value) {
  static const std::pair<std::string_view, zirpa_compute_units> kTable[] = {
      {"cpu_only", ZIRPA_COMPUTE_UNITS_CPU_ONLY},
      {"cpu_and_gpu", ZIRPA_COMPUTE_UNITS_CPU_AND_GPU},
      {"all", ZIRPA_COMPUTE_UNITS_ALL},
  };
  return ParseEnumText(value, kTable, "Invalid element [compute_units]");
}

zirpa_depth_type ParseDepthType(const boost::json::value& value) {
  static const std::pair<std::string_view, zirpa_depth_type> kTable[] = {
      {"8U", ZIRPA_DEPTH_8U},   {"8S", ZIRPA_DEPTH_8S},   {"16U", ZIRPA_DEPTH_16U}, {"16S", ZIRPA_DEPTH_16S},
      {"32S", ZIRPA_DEPTH_32S}, {"32F", ZIRPA_DEPTH_32F}, {"64F", ZIRPA_DEPTH_64F},
  };
  return ParseEnumText(value, kTable, "Invalid element [depth_type]");
}

zirpa_quality_level ParseQualityLevel(const boost::json::value& value) {
  static const std::pair<std::string_view, zirpa_quality_level> kTable[] = {
      {"accurate", ZIRPA_QUALITY_LEVEL_ACCURATE},
      {"balanced", ZIRPA_QUALITY_LEVEL_BALANCED},
      {"fast", ZIRPA_QUALITY_LEVEL_FAST},
  };
  return ParseEnumText(value, kTable, "Invalid element [quality_level]");
}

zirpa_mce_engine_mode ParseEngineMode(const boost::json::value& value) {
  static const std::pair<std::string_view, zirpa_mce_engine_mode> kTable[] = {
      {"combined", ZIRPA_MCE_ENGINE_MODE_COMBINED},
      {"nn_only", ZIRPA_MCE_ENGINE_MODE_NN_ONLY},
      {"decide_at_runtime", ZIRPA_MCE_ENGINE_MODE_DECIDE_AT_RUNTIME},
      {"deduce", ZIRPA_MCE_ENGINE_MODE_DEDUCE},
      {"fake", ZIRPA_MCE_ENGINE_MODE_FAKE},
  };
  return ParseEnumText(value, kTable, "Invalid element [engine_mode]");
}

zirpa_mce_nn_input_mode ParseNNInputMode(const boost::json::value& value) {
  static const std::pair<std::string_view, zirpa_mce_nn_input_mode> kTable[] = {
      {"full_frame", ZIRPA_MCE_NN_INPUT_MODE_FULL_FRAME},
      {"full_frame_padded", ZIRPA_MCE_NN_INPUT_MODE_FULL_FRAME_PADDED},
  };
  return ParseEnumText(value, kTable, "Invalid element [nn_input_mode]");
}

zirpa_device_type ParseDeviceType(const boost::json::value& value) {
  static const std::pair<std::string_view, zirpa_device_type> kTable[] = {
      {"default", ZIRPA_DEVICE_TYPE_DEFAULT},
      {"cpu", ZIRPA_DEVICE_TYPE_CPU},
      {"directx", ZIRPA_DEVICE_TYPE_DIRECTX},
      {"directx_high_perf", ZIRPA_DEVICE_TYPE_DIRECTX_HIGH_PERF},
      {"directx_min_power", ZIRPA_DEVICE_TYPE_DIRECTX_MIN_POWER},
  };
  return ParseEnumText(value, kTable, "Invalid element [device_type]");
}

// Works on the text alone, so links on disk are not followed. "a/./b//../c/" leaves the elements a
// and c and comes back as "a/c/"; "/../a" becomes "/a", while "../a" keeps its "..".
std::string NormalizePathLexically(std::string_view path, char separator) {
  const bool rooted = !path.empty() && IsSeparator(path.front());
  const bool trailing = path.size() > 1 && IsSeparator(path.back());
  std::vector<std::string_view> elements;
  size_t start = 0;
  // The bound includes path.size() so that the element after a final separator, or an empty path,
  // still gets its turn; it is empty and gets dropped.
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == ".") {
      // dropped
    } else if (element == "..") {
      // A ".." cancels a real element but not an earlier "..", so "../../a" survives. With nothing
      // left to cancel it is kept in a relative path and dropped at the root, which has no parent.
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
      }
    } else {
      elements.push_back(element);
    }
    start = end + 1;
  }
  std::string result;
  if (rooted) result.push_back(separator);
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) result.push_back(separator);
    result.append(elements[i]);
  }
  // Needs a remaining element: without that test "a/../" would turn into "/", a rooted path,
  // instead of ".", and "//" would come back with two separators.
  if (trailing && !elements.empty()) result.push_back(separator);
  if (result.empty()) result.push_back('.');
  return result;
}

// With models root "/opt/models/", the token followed by "/seg/../m.onnx" first joins to
// "/opt/models//seg/../m.onnx" and then normalises to "/opt/models/m.onnx". Since the whole result
// is normalised, it does not matter whether the root ends in a separator.
std::string ExpandModelsRootText(std::string_view text, const std::string& models_root, char separator) {
  std::string copy(text);
  // A text shorter than the token cannot contain it.
  if (copy.size() <= kModelsRootToken.size() - 1) return copy;
  size_t position = copy.find('$');
  while (position != std::string::npos) {
    // The '$' is already matched, so the rest of the token is compared from the next character.
    // Near the end compare takes the shorter remainder, which is unequal, and a lone '$' just
    // moves the search on.
    if (copy.compare(position + 1, kModelsRootToken.size() - 1, kModelsRootToken.substr(1)) == 0) break;
    position = copy.find('$', position + 1);
  }
  if (position == std::string::npos) return copy;
  std::string joined = copy.substr(0, position);
  joined += models_root;
  joined += copy.substr(position + kModelsRootToken.size());
  return NormalizePathLexically(joined, separator);
}

std::string ExpandModelsRootPath(const boost::json::value& value, const boost::filesystem::path& models_root,
                                 char separator) {
  const boost::json::string& text = value.as_string();
  return ExpandModelsRootText(std::string_view(text.data(), text.size()), models_root.string(), separator);
}

const char* StoreString(OwnedStrings& strings, const boost::json::value& value) {
  if (value.is_null()) return nullptr;
  const boost::json::string& text = value.as_string();
  return strings.Store(std::string_view(text.data(), text.size()));
}

// Keeps the device_name pointer itself, so that text must outlive the record.
zirpa_nn_model_backend_info MakeBackendInfo(zirpa_nn_model_backend backend, const char* device_name,
                                            int32_t threads) {
  zirpa_nn_model_backend_info info;
  std::memset(static_cast<void*>(&info), 0, sizeof(info));
  info.backend = backend;
  info.device_name = device_name;
  info.threads = threads;
  return info;
}

namespace {

// The expanded path is a temporary; the record gets the pointer that Store returns, so
// context.strings must outlive the record.
const char* StoreModelPath(const ModelSourceContext& context, const boost::json::value& value) {
  return context.strings.Store(ExpandModelsRootPath(value, context.models_root));
}

// The first member found decides, in the order ONNX, TensorFlow, Core ML; further ones are
// ignored. kind is written before the path is looked up, so out may be half filled after an
// exception and must not be used then.
void ParsePlainModelSource(const boost::json::object& object, const ModelSourceContext& context,
                           zirpa_nn_model_source& out) {
  if (const boost::json::value* onnx = FindMember(object, "onnx_model")) {
    out.kind = ZIRPA_NN_MODEL_SOURCE_ONNX_FILE;
    out.onnx_file.model_path = StoreModelPath(context, onnx->as_object().at("model_path"));
    return;
  }
  if (const boost::json::value* tensorflow = FindMember(object, "tensorflow_model")) {
    const boost::json::object& model = tensorflow->as_object();
    out.kind = ZIRPA_NN_MODEL_SOURCE_TENSORFLOW_FILE;
    out.tensorflow_file.model_path = StoreModelPath(context, model.at("model_path"));
    // Optional: a missing config_path and a JSON null both give a null pointer.
    const boost::json::value* config_path = FindMember(model, "config_path");
    out.tensorflow_file.config_path =
        (config_path == nullptr || config_path->is_null()) ? nullptr : StoreModelPath(context, *config_path);
    return;
  }
  if (const boost::json::value* coreml = FindMember(object, "coreml_model")) {
    const boost::json::object& model = coreml->as_object();
    // Static because GetValueOrDefault hands out references to them.
    static const boost::json::value kDefaultComputeUnits("all");
    static const boost::json::value kDefaultLowPrecision(false);
    out.kind = ZIRPA_NN_MODEL_SOURCE_COREML_FILE;
    out.coreml_file.model_path = StoreModelPath(context, model.at("model_path"));
    out.coreml_file.config.compute_units =
        ParseComputeUnits(GetValueOrDefault(model, "compute_units", kDefaultComputeUnits));
    out.coreml_file.config.allow_low_precision_accumulation_on_gpu =
        JsonValueToBool(GetValueOrDefault(model, "allow_low_precision_accumulation_on_gpu", kDefaultLowPrecision));
    return;
  }
  throw std::invalid_argument("Invalid element [model_source]");
}

}  // namespace

// An instantiated source wraps a plain one: the inner object is read into out, the registry makes
// a handle from it, and then out is changed to carry that handle. The order matters, as the
// registry must see the file source and not the instantiated kind. The inner object cannot be
// instantiated again, since ParsePlainModelSource does not know that member.
void ParseModelSource(const boost::json::value& value, const zirpa_nn_model_backend_info& backend,
                      const ModelSourceContext& context, zirpa_nn_model_source& out) {
  const boost::json::object& object = value.as_object();
  if (const boost::json::value* instantiated = FindMember(object, "instantiated_model")) {
    ParsePlainModelSource(instantiated->as_object(), context, out);
    // out merely borrows the handle; ownership stays with the registry or its callback's owner.
    zirpa_nn_model* instance = context.registry.RegisterModelInstance(&out, &backend);
    if (instance == nullptr) throw std::runtime_error("Instantiated model registry created null instance");
    out.kind = ZIRPA_NN_MODEL_SOURCE_INSTANTIATED;
    out.instantiated_model = instance;
    return;
  }
  ParsePlainModelSource(object, context, out);
}

}  // namespace zirpa::json
