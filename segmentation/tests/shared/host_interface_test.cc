/*
 * Drives the C interface with JSON configurations and checks the return codes, the output handles
 * and the lines a log capture collects. The failure cases cover an unreadable file and a registry
 * callback that throws. The success case parses a configuration, copies the record behind the
 * handle and then destroys the handle. The last test needs neither a parse nor a log, as it checks
 * the values that the optical flow and null configuration helpers return.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "segmentation/tests/config_test_support.h"
#include "zirpa/zirpa.h"

// The interface as a host sees it through the shared library.
namespace {

using zirpa::testing::ErrorText;
using zirpa::testing::LogCapture;
using zirpa::testing::MceDocument;

TEST(HostInterface, FailuresAreLoggedAtErrorWithTheExportNameAndMapped) {
  LogCapture capture;
  ASSERT_TRUE(capture.installed());
  // An arbitrary non-null marker that is never dereferenced. Finding it unchanged after the call
  // shows that a failed parse leaves the output pointer unwritten, which a null start value could
  // not tell from a write of null.
  zirpa_mce_parsed_config* parsed = reinterpret_cast<zirpa_mce_parsed_config*>(0x10);
  EXPECT_EQ(1, zirpa_mce_parse_json_file_config("/nonexistent/config.json", nullptr, &parsed));
  EXPECT_EQ(reinterpret_cast<zirpa_mce_parsed_config*>(0x10), parsed);
  const auto lines = capture.lines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(ZIRPA_LOG_LEVEL_INFO, lines[0].level);
  EXPECT_THAT(lines[0].text,
              ::testing::EndsWith("Reading mask calculation engine config from json file: /nonexistent/config.json"));
  EXPECT_EQ(ZIRPA_LOG_LEVEL_ERROR, lines[1].level);
  // MatchesRegex must match the whole line. The digits are left open, so the expectation does not
  // depend on one particular number after the name.
  EXPECT_THAT(lines[1].text, ::testing::MatchesRegex(R"(\[vessik\] .* \[zirpa_mce:[0-9]+\] reading config file failed)"));
}

// Has the signature of a registry callback. The thrown int passes by a handler for std::exception,
// so only a catch-all can turn it into a return code.
zirpa_nn_model* ThrowingRegistry(const zirpa_nn_model_source*, const zirpa_nn_model_backend_info*, void*) {
  throw 42;  // not a std::exception
}

TEST(HostInterface, AnythingElseThrownIsLoggedAsUnknownError) {
  LogCapture capture;
  zirpa_mce_config_source_context context{};
  context.registry_callback = &ThrowingRegistry;
  const std::string text = MceDocument(R"({"nn_segmentation": {"nn_segmentation_impl": {"onnxrt": {"model_source":
      {"instantiated_model": {"onnx_model": {"model_path": "a.onnx"}}}}}}})");
  zirpa_mce_parsed_config* parsed = nullptr;
  EXPECT_EQ(1, zirpa_mce_parse_json_string_config(text.data(), text.size(), &context, &parsed));
  EXPECT_EQ(nullptr, parsed);
  EXPECT_EQ("unknown error", ErrorText(capture));

  zirpa_fde_config_source_context fde_context{&ThrowingRegistry, nullptr, nullptr};
  const std::string fde = R"({"vessik": {"fde_config": {"nn_detection": {"nn_detection_impl": {"winml":
      {"model_source": {"instantiated_model": {"onnx_model": {"model_path": "f.onnx"}}}}}}}}})";
  zirpa_fde_parsed_config* fde_parsed = nullptr;
  // Drops the lines of the first parse, so the error text checked below must come from the second
  // call.
  capture.Clear();
  EXPECT_EQ(1, zirpa_fde_parse_json_string_config(fde.data(), fde.size(), &fde_context, &fde_parsed));
  EXPECT_EQ("unknown error", ErrorText(capture));
  EXPECT_THAT(capture.lines().back().text, ::testing::HasSubstr("[zirpa_fde:"));
}

TEST(HostInterface, WarmUpCopiesTheParsedRecordAndDestroysTheHandle) {
  LogCapture capture;
  const std::string text = MceDocument(R"({"engine_mode": "fake", "nn_segmentation":
      {"nn_segmentation_impl": {"fake": {}}, "size": {"width": 256, "height": 144}}})");
  zirpa_mce_parsed_config* parsed = nullptr;
  ASSERT_EQ(0, zirpa_mce_parse_json_string_config(text.data(), text.size(), nullptr, &parsed));
  const zirpa_mce_engine_config* record = zirpa_mce_get_parsed_config(parsed);
  ASSERT_NE(nullptr, record);
  zirpa_mce_engine_config copy = zirpa_mce_create_null_config();
  copy = *record;
  // Compares raw bytes, so padding counts as well as the members.
  EXPECT_EQ(0, std::memcmp(&copy, record, sizeof(copy)));
  EXPECT_EQ(ZIRPA_MCE_ENGINE_MODE_FAKE, copy.engine_mode);
  EXPECT_EQ(1u, copy.segmentations_switching_config.segmentations_count);
  EXPECT_EQ(256, copy.segmentations_switching_config.segmentations[0].size.width);
  // The record was reached through this handle, so the checks that read it come before this call.
  EXPECT_EQ(0, zirpa_mce_destroy_parsed_config(parsed));
  EXPECT_TRUE(capture.Matching("Destroying").empty());  // no line for the mask-calculation handle
}

TEST(HostInterface, OpticalFlowHelpers) {
  const zirpa_mce_of_config defaults = zirpa_mce_create_default_of_config();
  EXPECT_EQ(384, defaults.size.width);
  EXPECT_EQ(384, defaults.size.height);
  EXPECT_TRUE(zirpa_mce_is_of_pooling_enabled(&defaults.pooling_config));
  EXPECT_TRUE(zirpa_mce_is_of_rigid_model_enabled(&defaults.rigid_model_config));
  EXPECT_TRUE(zirpa_mce_is_of_in_bbox_enabled(&defaults.bbox_config));

  // Leaves out the three refinements but keeps the default 384 width.
  const zirpa_mce_of_config plain = zirpa_mce_create_of_config_without_improvements();
  EXPECT_EQ(384, plain.size.width);
  EXPECT_FALSE(zirpa_mce_is_of_pooling_enabled(&plain.pooling_config));
  EXPECT_FALSE(zirpa_mce_is_of_rigid_model_enabled(&plain.rigid_model_config));
  EXPECT_FALSE(zirpa_mce_is_of_in_bbox_enabled(&plain.bbox_config));

  const zirpa_mce_of_rigid_model_config rigid = zirpa_mce_create_disabled_of_rigid_model_config();
  EXPECT_EQ(0.0f, rigid.stiffnes_coeff);
  EXPECT_EQ(0, rigid.max_distance);
  EXPECT_EQ(0, rigid.step);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const zirpa_mce_of_rigid_model_config nan_rigid{nan, 0, 0};
  // A NaN coefficient counts as enabled, so the helper cannot be a plain "greater than zero" test,
  // which is false for NaN. The two zeros beside it do not disable the model either.
  EXPECT_TRUE(zirpa_mce_is_of_rigid_model_enabled(&nan_rigid));
  // One zero member is enough to switch pooling off, although the other two are non-zero.
  const zirpa_mce_of_pooling_config pooling{5, 0, 0.2f};
  EXPECT_FALSE(zirpa_mce_is_of_pooling_enabled(&pooling));
  const zirpa_mce_of_in_bbox_config bbox{nan, nan, nan};
  EXPECT_TRUE(zirpa_mce_is_of_in_bbox_enabled(&bbox));

  const zirpa_mce_engine_config null_config = zirpa_mce_create_null_config();
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&null_config);
  // Walks the whole object, padding included, and stops at the first non-zero byte, whose offset
  // is printed.
  for (size_t i = 0; i < sizeof(null_config); ++i) ASSERT_EQ(0, bytes[i]) << i;
}

}  // namespace
