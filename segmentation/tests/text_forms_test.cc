/*
 * Pins the exact text that configuration structures and enumerations produce in messages. Most
 * cases go through a string stream, and the last test sends the same kinds of value through fmt,
 * so both routes must give the same wording. A change of label, spacing or number format in the
 * text forms therefore has to be matched here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "segmentation/impl/config_text_forms.h"
#include "zirpa/zirpa_mce.h"

namespace {

// Works for a type that has a stream insertion operator, and uses the default stream settings.
template <typename T>
std::string Text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

TEST(TextForms, OpticalFlowParts) {
  const zirpa_mce_of_config defaults = zirpa_mce_create_default_of_config();
  // Floats must appear in short form: 0.2f is stored as roughly 0.200000003 but has to print as
  // 0.2.
  EXPECT_EQ("(erosion_kernel_size: 5, pool_size: 8, motion_threshold: 0.2)", Text(defaults.pooling_config));
  EXPECT_EQ("(max_previous_bbox_area: 0.6, max_estimated_bbox_area: 0.75, bbox_expanding_margin_coeff: 0.1)",
            Text(defaults.bbox_config));
  // Only the coefficient is shown; the other two members of the rigid model are left out of the
  // text.
  EXPECT_EQ("(stiffnes_coeff: 0.8)", Text(defaults.rigid_model_config));
  EXPECT_EQ("disabled", Text(zirpa_mce_create_disabled_of_pooling_config()));
  EXPECT_EQ("disabled", Text(zirpa_mce_create_disabled_of_in_bbox_config()));
  EXPECT_EQ("disabled", Text(zirpa_mce_create_disabled_of_rigid_model_config()));

  zirpa_mce_of_pooling_config pooling = defaults.pooling_config;
  // A single zero is enough for "disabled", even with a kernel size of 5 and a pool size of 8.
  pooling.motion_threshold = 0;
  EXPECT_EQ("disabled", Text(pooling));
  // NaN is not equal to zero, so the part still counts as enabled and the value is printed.
  pooling.motion_threshold = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ("(erosion_kernel_size: 5, pool_size: 8, motion_threshold: nan)", Text(pooling));
  zirpa_mce_of_in_bbox_config bbox = defaults.bbox_config;
  bbox.max_estimated_bbox_area = 0;
  EXPECT_EQ("disabled", Text(bbox));
  zirpa_mce_of_rigid_model_config rigid{1e-06f, 1, 1};
  EXPECT_EQ("(stiffnes_coeff: 1e-06)", Text(rigid));
}

TEST(TextForms, BoundingBoxAndSizes) {
  // The first member is the step. Zero and negative steps both read as "disabled", whatever the
  // other members hold.
  EXPECT_EQ("disabled", Text(zirpa_mce_nn_bbox_config{0, 0.5f, 0, 4}));
  EXPECT_EQ("disabled", Text(zirpa_mce_nn_bbox_config{-2, 0.5f, 0, 4}));
  EXPECT_EQ("(step: 2, move margin: 0.5, receptive field margin: -8, lower bound limit: 4)",
            Text(zirpa_mce_nn_bbox_config{2, 0.5f, -8, 4}));
  // Only a size with both sides zero reads as unchanged. With one zero side, as in 0x256 below,
  // the numbers are printed.
  EXPECT_EQ("unchanged (input size)", Text(zirpa_size{0, 0}));
  EXPECT_EQ("0x256", Text(zirpa_size{0, 256}));
  EXPECT_EQ("384x384", Text(zirpa_size{384, 384}));
}

TEST(TextForms, SegmentationSpecs) {
  zirpa_mce_green_screen_segmentation_spec green{};
  green.thresholds = {112.0, 120.5};
  green.colors = {0, 255, 7};
  // Set to true to show that this member does not appear in the text.
  green.automation_mode = true;
  EXPECT_EQ("(lower_threshold: 112, upper_threshold: 120.5, key_R: 0, key_G: 255, key_B: 7)", Text(green));
  EXPECT_EQ("(quality_level: balanced, output_pixel_format: float32)",
            Text(zirpa_mce_apple_segmentation_spec{ZIRPA_QUALITY_LEVEL_BALANCED, ZIRPA_DEPTH_32F}));
  // Values that have no name leave the place after the label empty, while the labels themselves
  // stay.
  EXPECT_EQ("(quality_level: , output_pixel_format: )",
            Text(zirpa_mce_apple_segmentation_spec{static_cast<zirpa_quality_level>(3),
                                                   static_cast<zirpa_depth_type>(7)}));
}

TEST(TextForms, EnumerationsAndNames) {
  const char* devices[] = {"default", "cpu", "directx", "directx_with_high_performance", "directx_min_power", ""};
  // The last value, 5, has no name and must give an empty string.
  for (uint32_t value = 0; value < 6; ++value) {
    EXPECT_EQ(devices[value], Text(static_cast<zirpa_device_type>(value))) << value;
  }
  EXPECT_EQ("deduce", Text(ZIRPA_MCE_ENGINE_MODE_DEDUCE));
  EXPECT_STREQ("full_frame_padded", zirpa::NNInputModeName(ZIRPA_MCE_NN_INPUT_MODE_FULL_FRAME_PADDED));
  // The name lookup reports an unknown value as null rather than as empty text, so a caller has to
  // check before using the result as a string.
  EXPECT_EQ(nullptr, zirpa::NNInputModeName(static_cast<zirpa_mce_nn_input_mode>(2)));
}

TEST(TextForms, FormattedMessagesCarryTheForms) {
  const zirpa_mce_of_config of = zirpa_mce_create_default_of_config();
  EXPECT_EQ("DenseOpticalFlowSegmentation: pooling (erosion_kernel_size: 5, pool_size: 8, motion_threshold: 0.2); "
            "optical flow bbox disabled; rigid model (stiffnes_coeff: 0.8)",
            fmt::format("DenseOpticalFlowSegmentation: pooling {}; optical flow bbox {}; rigid model {}",
                        of.pooling_config, zirpa_mce_create_disabled_of_in_bbox_config(), of.rigid_model_config));
  EXPECT_EQ("Using WinML segmentation; device ; normalize_input true [0]",
            fmt::format("Using WinML segmentation; device {}; normalize_input {} [{}]",
                        static_cast<zirpa_device_type>(5), true, 0));
  EXPECT_EQ("NN resolution 256x144; OF resolution unchanged (input size)",
            fmt::format("NN resolution {}; OF resolution {}", zirpa_size{256, 144}, zirpa_size{0, 0}));
  // The path is wrapped in quotes with & as the escape character: each & becomes && and each inner
  // quote becomes &", while backslashes stay as they are.
  EXPECT_EQ("Using models root directory \"C:\\orvik&&models &\"x&\"\"",
            fmt::format("Using models root directory {}", boost::filesystem::path("C:\\orvik&models \"x\"")));
  EXPECT_EQ("engine mode combined", fmt::format("engine mode {}", ZIRPA_MCE_ENGINE_MODE_COMBINED));
}

}  // namespace
