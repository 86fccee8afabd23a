/*
 * Turns configuration enums and records into short text, and reads two of the enums back. The
 * engine-mode and input-mode tables serve both directions, so a word that is written can also be
 * read, and a new mode needs only a new row. The other enums go through switches, and records with
 * a switched-off state print one word in place of their fields. The stream operators stand in the
 * global namespace because the configuration types live there, which lets argument-dependent
 * lookup find them.
 */
#include "segmentation/impl/config_text_forms.h"

#include <istream>
#include <string>

#include "zirpa/zirpa_mce.h"

namespace zirpa {
namespace {

const char* QualityLevelName(zirpa_quality_level level) {
  switch (level) {
    case ZIRPA_QUALITY_LEVEL_ACCURATE: return "accurate";
    case ZIRPA_QUALITY_LEVEL_BALANCED: return "balanced";
    case ZIRPA_QUALITY_LEVEL_FAST: return "fast";
  }
  // A value outside the enum gives an empty string, not null: the result is streamed directly, and
  // streaming a null const char* is undefined.
  return "";
}

const char* DepthName(zirpa_depth_type depth) {
  switch (depth) {
    case ZIRPA_DEPTH_8U: return "uint8";
    case ZIRPA_DEPTH_8S: return "int8";
    case ZIRPA_DEPTH_16U: return "uint16";
    case ZIRPA_DEPTH_16S: return "int16";
    case ZIRPA_DEPTH_32S: return "int32";
    case ZIRPA_DEPTH_32F: return "float32";
    case ZIRPA_DEPTH_64F: return "float64";
  }
  return "";
}

// Reads one whitespace-delimited word and looks it up by exact, case-sensitive match. out is
// written only on a match, so a failed read keeps the caller's earlier value: nn_only sets it,
// while NN_ONLY sets failbit.
template <typename Enum, size_t N>
std::istream& ReadEnumWord(std::istream& in, Enum& out, const std::pair<const char*, Enum> (&table)[N]) {
  std::string word;
  if (!(in >> word)) return in;
  for (const auto& [name, value] : table) {
    if (word == name) {
      out = value;
      return in;
    }
  }
  // An unknown word is reported as a failed built-in extraction would be, so callers test the
  // stream. The word itself is already consumed.
  in.setstate(std::ios_base::failbit);
  return in;
}

constexpr std::pair<const char*, zirpa_mce_engine_mode> kEngineModes[] = {
    {"combined", ZIRPA_MCE_ENGINE_MODE_COMBINED},
    {"nn_only", ZIRPA_MCE_ENGINE_MODE_NN_ONLY},
    {"decide_at_runtime", ZIRPA_MCE_ENGINE_MODE_DECIDE_AT_RUNTIME},
    {"deduce", ZIRPA_MCE_ENGINE_MODE_DEDUCE},
    {"fake", ZIRPA_MCE_ENGINE_MODE_FAKE},
};

constexpr std::pair<const char*, zirpa_mce_nn_input_mode> kInputModes[] = {
    {"full_frame", ZIRPA_MCE_NN_INPUT_MODE_FULL_FRAME},
    {"full_frame_padded", ZIRPA_MCE_NN_INPUT_MODE_FULL_FRAME_PADDED},
};

}  // namespace

const char* NNInputModeName(zirpa_mce_nn_input_mode mode) {
  for (const auto& [name, value] : kInputModes) {
    if (value == mode) return name;
  }
  return nullptr;
}

const char* EngineModeName(zirpa_mce_engine_mode mode) {
  for (const auto& [name, value] : kEngineModes) {
    if (value == mode) return name;
  }
  return nullptr;
}

}  // namespace zirpa

std::istream& operator>>(std::istream& in, zirpa_mce_engine_mode& mode) {
  return zirpa::ReadEnumWord(in, mode, zirpa::kEngineModes);
}

std::ostream& operator<<(std::ostream& out, zirpa_mce_engine_mode mode) {
  // A value without a name writes nothing and leaves the stream's state alone; the null must not
  // reach the stream.
  if (const char* name = zirpa::EngineModeName(mode)) out << name;
  return out;
}

std::istream& operator>>(std::istream& in, zirpa_mce_nn_input_mode& mode) {
  return zirpa::ReadEnumWord(in, mode, zirpa::kInputModes);
}

std::ostream& operator<<(std::ostream& out, zirpa_mce_nn_input_mode mode) {
  if (const char* name = zirpa::NNInputModeName(mode)) out << name;
  return out;
}

std::ostream& operator<<(std::ostream& out, const zirpa_mce_apple_segmentation_spec& spec) {
  return out << "(quality_level: " << zirpa::QualityLevelName(spec.quality_level)
             << ", output_pixel_format: " << zirpa::DepthName(spec.depth_type) << ")";
}

std::ostream& operator<<(std::ostream& out, const zirpa_mce_green_screen_segmentation_spec& spec) {
  // The casts make the key colours print as numbers: a stream writes an 8-bit integer as a
  // character, so 65 would come out as A.
  return out << "(lower_threshold: " << spec.thresholds.lower_threshold
             << ", upper_threshold: " << spec.thresholds.upper_threshold
             << ", key_R: " << static_cast<unsigned>(spec.colors.key_R)
             << ", key_G: " << static_cast<unsigned>(spec.colors.key_G)
             << ", key_B: " << static_cast<unsigned>(spec.colors.key_B) << ")";
}

std::ostream& operator<<(std::ostream& out, const zirpa_mce_nn_bbox_config& config) {
  // A step of zero or below is the off state, whatever the other fields hold.
  if (config.step <= 0) return out << "disabled";
  return out << "(step: " << config.step << ", move margin: " << config.move_margin
             << ", receptive field margin: " << config.receptive_field_margin
             << ", lower bound limit: " << config.lower_bound_limit << ")";
}

std::ostream& operator<<(std::ostream& out, const zirpa_mce_of_pooling_config& config) {
  // The library's own predicate decides what counts as enabled, so no second rule has to be kept
  // in step here; the next two operators do the same.
  if (!zirpa_mce_is_of_pooling_enabled(&config)) return out << "disabled";
  return out << "(erosion_kernel_size: " << config.erosion_kernel_size << ", pool_size: " << config.pool_size
             << ", motion_threshold: " << config.motion_threshold << ")";
}

std::ostream& operator<<(std::ostream& out, const zirpa_mce_of_in_bbox_config& config) {
  if (!zirpa_mce_is_of_in_bbox_enabled(&config)) return out << "disabled";
  return out << "(max_previous_bbox_area: " << config.max_previous_bbox_area
             << ", max_estimated_bbox_area: " << config.max_estimated_bbox_area
             << ", bbox_expanding_margin_coeff: " << config.bbox_expanding_margin_coeff << ")";
}

std::ostream& operator<<(std::ostream& out, const zirpa_mce_of_rigid_model_config& config) {
  if (!zirpa_mce_is_of_rigid_model_enabled(&config)) return out << "disabled";
  return out << "(stiffnes_coeff: " << config.stiffnes_coeff << ")";
}

std::ostream& operator<<(std::ostream& out, const zirpa_size& size) {
  // Only 0 by 0 stands for the input size; with one side zero the numbers are printed, as in
  // 0x480.
  if (size.width == 0 && size.height == 0) return out << "unchanged (input size)";
  return out << size.width << "x" << size.height;
}

std::ostream& operator<<(std::ostream& out, zirpa_device_type device) {
  switch (device) {
    case ZIRPA_DEVICE_TYPE_DEFAULT: return out << "default";
    case ZIRPA_DEVICE_TYPE_CPU: return out << "cpu";
    case ZIRPA_DEVICE_TYPE_DIRECTX: return out << "directx";
    case ZIRPA_DEVICE_TYPE_DIRECTX_HIGH_PERF: return out << "directx_with_high_performance";
    case ZIRPA_DEVICE_TYPE_DIRECTX_MIN_POWER: return out << "directx_min_power";
  }
  // Reached only by a value outside the cases above, which prints nothing.
  return out;
}
