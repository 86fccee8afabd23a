#pragma once

#include <ostream>

#include <boost/filesystem/path.hpp>
#include <fmt/ostream.h>

#include "zirpa/zirpa_mce_config.h"

// Text forms of configuration records in the factory's log lines. Each type streams its form and is
// made known to fmt, so records are passed to log lines as they are.

namespace zirpa {

// "full_frame", "full_frame_padded", or null for any other value.
const char* NNInputModeName(zirpa_mce_nn_input_mode mode);
// The engine mode's JSON text, or null for any other value.
const char* EngineModeName(zirpa_mce_engine_mode mode);

}  // namespace zirpa

std::ostream& operator<<(std::ostream& out, const zirpa_mce_apple_segmentation_spec& spec);
std::ostream& operator<<(std::ostream& out, const zirpa_mce_green_screen_segmentation_spec& spec);
std::ostream& operator<<(std::ostream& out, const zirpa_mce_nn_bbox_config& config);
std::ostream& operator<<(std::ostream& out, const zirpa_mce_of_pooling_config& config);
std::ostream& operator<<(std::ostream& out, const zirpa_mce_of_in_bbox_config& config);
std::ostream& operator<<(std::ostream& out, const zirpa_mce_of_rigid_model_config& config);
std::ostream& operator<<(std::ostream& out, const zirpa_size& size);
std::ostream& operator<<(std::ostream& out, zirpa_device_type device);

template <> struct fmt::formatter<zirpa_mce_apple_segmentation_spec> : fmt::ostream_formatter {};
template <> struct fmt::formatter<zirpa_mce_green_screen_segmentation_spec> : fmt::ostream_formatter {};
template <> struct fmt::formatter<zirpa_mce_nn_bbox_config> : fmt::ostream_formatter {};
template <> struct fmt::formatter<zirpa_mce_of_pooling_config> : fmt::ostream_formatter {};
template <> struct fmt::formatter<zirpa_mce_of_in_bbox_config> : fmt::ostream_formatter {};
template <> struct fmt::formatter<zirpa_mce_of_rigid_model_config> : fmt::ostream_formatter {};
template <> struct fmt::formatter<zirpa_size> : fmt::ostream_formatter {};
template <> struct fmt::formatter<zirpa_device_type> : fmt::ostream_formatter {};
template <> struct fmt::formatter<zirpa_mce_engine_mode> : fmt::ostream_formatter {};
template <> struct fmt::formatter<zirpa_mce_nn_input_mode> : fmt::ostream_formatter {};
// A path in Boost.Filesystem's quoted form.
template <> struct fmt::formatter<boost::filesystem::path> : fmt::ostream_formatter {};
