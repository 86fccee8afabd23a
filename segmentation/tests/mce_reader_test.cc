/*
 * Feeds JSON text and files to the exported mask calculation engine parser and checks the C
 * records it yields: defaults, given values, error messages, callbacks from the caller's context
 * and the lifetime of texts and models. The fixture owns one parsed handle; Parse fills it, Config
 * and Spec read through it, and the next Parse or Destroy invalidates what they returned. A
 * LogCapture gathers log lines, which tell failures apart, since the entry points report them just
 * as 1. The closing tests cover path expansion and the enum stream operators without a handle.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "segmentation/impl/c_interface/zirpa_mce_parsed_config.h"
#include "segmentation/impl/json_config_reader.h"
#include "segmentation/impl/mce_config_source_json.h"
#include "segmentation/impl/nn_model.h"
#include "segmentation/tests/config_test_support.h"
#include "testing/temp_dir.h"
#include "zirpa/zirpa_mce.h"

namespace {

using zirpa::testing::ErrorText;
using zirpa::testing::LogCapture;
using zirpa::testing::MceDocument;

// Parses through the exported entry point and keeps the handle.
class MceReaderTest : public ::testing::Test {
 protected:
  // Releases the previous handle first, so a test may parse repeatedly without leaking, but
  // references taken from Config() or Spec() before the call dangle afterwards. When parsing
  // fails, parsed_ stays null because the entry point leaves its output alone.
  int Parse(const std::string& text, const zirpa_mce_config_source_context* context = nullptr) {
    Destroy();
    return zirpa_mce_parse_json_string_config(text.data(), text.size(), context, &parsed_);
  }
  // The expectation records a null config but does not stop the dereference below it, so call this
  // only after a Parse that was asserted to return 0.
  const zirpa_mce_engine_config& Config() {
    const zirpa_mce_engine_config* config = zirpa_mce_get_parsed_config(parsed_);
    EXPECT_NE(nullptr, config);
    return *config;
  }
  // The bound check is also non-fatal: an index past the count is reported and then still used.
  // Pass only indexes that the parsed document is known to fill.
  const zirpa_mce_segmentation_spec& Spec(size_t index) {
    const auto& list = Config().segmentations_switching_config;
    EXPECT_LT(index, list.segmentations_count);
    return list.segmentations[index];
  }
  void Destroy() {
    if (parsed_ != nullptr) {
      EXPECT_EQ(0, zirpa_mce_destroy_parsed_config(parsed_));
    }
    // Resetting to null lets a test call Destroy itself and leaves TearDown with nothing to
    // release a second time.
    parsed_ = nullptr;
  }
  void TearDown() override { Destroy(); }

  // Constructed with the fixture and destroyed after TearDown, so it also sees the lines logged
  // while a handle is being destroyed.
  LogCapture capture_;
  zirpa_mce_parsed_config* parsed_ = nullptr;
};

TEST_F(MceReaderTest, EmptySettingsTakeEveryDefault) {
  ASSERT_EQ(0, Parse(MceDocument("{}")));
  const zirpa_mce_engine_config& c = Config();
  EXPECT_EQ(ZIRPA_MCE_ENGINE_MODE_DEDUCE, c.engine_mode);
  EXPECT_EQ(nullptr, c.segmentations_switching_config.segmentations);
  EXPECT_EQ(0u, c.segmentations_switching_config.segmentations_count);
  // The limits are zero because the whole switching section is absent. An empty section gives
  // non-zero defaults instead, as SwitchingLimitsOnlyWithTheirSection shows.
  EXPECT_EQ(0u, c.segmentations_switching_config.internal_condition.exceeded_threshold_count_limit);
  EXPECT_EQ(0u, c.segmentations_switching_config.internal_condition.default_idle_frames_count_limit);
  EXPECT_EQ(0u, c.segmentations_switching_config.internal_condition.back_and_forth_switch_count_limit);
  EXPECT_EQ(nullptr, c.segmentations_switching_config.external_condition.function);
  EXPECT_EQ(0, c.low_performance_threshold_ms);
  EXPECT_EQ(ZIRPA_MCE_NN_INPUT_MODE_FULL_FRAME, c.nn_input_mode);
  EXPECT_EQ(1, c.mask_value);
  EXPECT_FALSE(c.two_step_upsampling);
  EXPECT_FLOAT_EQ(0.3f, c.bottom_alpha_threshold);
  EXPECT_FLOAT_EQ(0.6f, c.upper_alpha_threshold);
  EXPECT_EQ(0, c.smoothing_size);
  EXPECT_EQ(0u, c.blur_size);
  // This is the float nearest to 0.995 widened to double, so the default passes through single
  // precision. A double default of 0.995 would fail this exact comparison.
  EXPECT_EQ(0.9950000047683716, c.iou_threshold);
  EXPECT_EQ(1.75, c.mu_lower_bound_duration_multiplier);
  EXPECT_EQ(10.0, c.mu_upper_bound_duration_multiplier);
  EXPECT_FALSE(c.blur_mask);
  EXPECT_EQ(0, c.optflow_config.size.width);
  EXPECT_EQ(0, c.optflow_config.size.height);
  EXPECT_EQ(5, c.optflow_config.pooling_config.erosion_kernel_size);
  EXPECT_EQ(8, c.optflow_config.pooling_config.pool_size);
  EXPECT_FLOAT_EQ(0.2f, c.optflow_config.pooling_config.motion_threshold);
  EXPECT_FLOAT_EQ(0.8f, c.optflow_config.rigid_model_config.stiffnes_coeff);
  EXPECT_EQ(50, c.optflow_config.rigid_model_config.max_distance);
  EXPECT_EQ(3, c.optflow_config.rigid_model_config.step);
  EXPECT_FLOAT_EQ(0.6f, c.optflow_config.bbox_config.max_previous_bbox_area);
  EXPECT_FLOAT_EQ(0.75f, c.optflow_config.bbox_config.max_estimated_bbox_area);
  EXPECT_FLOAT_EQ(0.1f, c.optflow_config.bbox_config.bbox_expanding_margin_coeff);
  EXPECT_EQ(ZIRPA_COLOR_SPACE_RGB, c.frames_color_space);
  EXPECT_EQ(0, c.frame_skipping_config.max_percentage_user_cpu_load);
  EXPECT_EQ(300, c.frame_skipping_config.low_cpu_usage_duration_ms);
  EXPECT_EQ(300, c.frame_skipping_config.high_cpu_usage_duration_ms);
  EXPECT_EQ(15u, c.runtime_engine_selector_config.min_fps_threshold);
  EXPECT_EQ(30.0, c.runtime_engine_selector_config.max_percentage_user_cpu_load);
  EXPECT_EQ(500u, c.runtime_engine_selector_config.wait_time_switch_to_combined_ms);
  EXPECT_EQ(500u, c.runtime_engine_selector_config.wait_time_switch_to_nn_only_ms);
  EXPECT_FALSE(c.predictions_stabilization);
  EXPECT_EQ(0.001, c.avg_frame_stability_diff_threshold);
}

// Defaults are applied per member, not per section: a section that names one value leaves its
// siblings at their defaults. Several values sit at the edge of their type, such as 65535 and
// 4294967295, and unknown_member shows that unrecognised names are ignored.
TEST_F(MceReaderTest, PresentValuesReachTheirFields) {
  ASSERT_EQ(0, Parse(MceDocument(R"({
    "engine_mode": "nn_only",
    "frame_converter_config": {"nn_input_mode": "full_frame_padded", "mask_value": 255,
                               "score_threshold": 0.25, "two_step_upsampling": true},
    "nn_only_engine_config": {"bottom_alpha_threshold": 0.1, "upper_alpha_threshold": 0.9,
                              "smoothing_size": -3, "blur_size": 5},
    "combined_engine_config": {"mu_lower_bound_duration_multiplier": 2, "mu_upper_bound_duration_multiplier": 4.5,
                               "iou_threshold": 0.5, "blur_mask": true,
                               "optflow_config": {"size": {"width": 384, "height": 256},
                                                  "pooling_config": {"pool_size": 4},
                                                  "rigid_model_config": {"max_distance": 65535, "step": 0},
                                                  "bbox_config": {"bbox_expanding_margin_coeff": 0}}},
    "frames_color_space": "NV12",
    "frame_skipping_config": {"max_percentage_user_cpu_load": 80, "low_cpu_usage_duration_ms": -1},
    "runtime_engine_selector_config": {"min_fps_threshold": 4294967295, "max_percentage_user_cpu_load": 12},
    "predictions_stabilization": true,
    "avg_frame_stability_diff_threshold": -1,
    "unknown_member": [1, 2, 3]
  })")));
  const zirpa_mce_engine_config& c = Config();
  EXPECT_EQ(ZIRPA_MCE_ENGINE_MODE_NN_ONLY, c.engine_mode);
  EXPECT_EQ(ZIRPA_MCE_NN_INPUT_MODE_FULL_FRAME_PADDED, c.nn_input_mode);
  EXPECT_EQ(255, c.mask_value);
  EXPECT_TRUE(c.two_step_upsampling);
  EXPECT_FLOAT_EQ(0.1f, c.bottom_alpha_threshold);
  // Negative values are legal here and in low_cpu_usage_duration_ms, whereas the unsigned fields
  // refuse them.
  EXPECT_EQ(-3, c.smoothing_size);
  EXPECT_EQ(5u, c.blur_size);
  // The document writes the integer 2, and floating-point fields accept it;
  // max_percentage_user_cpu_load does the same with 12.
  EXPECT_EQ(2.0, c.mu_lower_bound_duration_multiplier);
  EXPECT_EQ(4.5, c.mu_upper_bound_duration_multiplier);
  EXPECT_EQ(0.5, c.iou_threshold);
  EXPECT_TRUE(c.blur_mask);
  EXPECT_EQ(384, c.optflow_config.size.width);
  EXPECT_EQ(256, c.optflow_config.size.height);
  // Not named in the document although its sibling pool_size is, so the default 5 remains next to
  // the given 4.
  EXPECT_EQ(5, c.optflow_config.pooling_config.erosion_kernel_size);
  EXPECT_EQ(4, c.optflow_config.pooling_config.pool_size);
  EXPECT_EQ(65535, c.optflow_config.rigid_model_config.max_distance);
  EXPECT_EQ(0, c.optflow_config.rigid_model_config.step);
  EXPECT_EQ(0.0f, c.optflow_config.bbox_config.bbox_expanding_margin_coeff);
  EXPECT_EQ(ZIRPA_COLOR_SPACE_NV12, c.frames_color_space);
  EXPECT_EQ(80, c.frame_skipping_config.max_percentage_user_cpu_load);
  EXPECT_EQ(-1, c.frame_skipping_config.low_cpu_usage_duration_ms);
  EXPECT_EQ(300, c.frame_skipping_config.high_cpu_usage_duration_ms);
  EXPECT_EQ(4294967295u, c.runtime_engine_selector_config.min_fps_threshold);
  EXPECT_EQ(12.0, c.runtime_engine_selector_config.max_percentage_user_cpu_load);
  EXPECT_TRUE(c.predictions_stabilization);
  // The reader does no range check on this threshold; -1 arrives unchanged.
  EXPECT_EQ(-1.0, c.avg_frame_stability_diff_threshold);
}

TEST_F(MceReaderTest, SwitchingLimitsOnlyWithTheirSection) {
  ASSERT_EQ(0, Parse(MceDocument(R"({"segmentations_switching_config": {}})")));
  // A reference into the first handle. The second Parse below destroys that handle, which is why
  // the last expectation goes through Config() again instead of using limits.
  const auto& limits = Config().segmentations_switching_config.internal_condition;
  EXPECT_EQ(5u, limits.exceeded_threshold_count_limit);
  EXPECT_EQ(2u, limits.default_idle_frames_count_limit);
  EXPECT_EQ(3u, limits.back_and_forth_switch_count_limit);
  ASSERT_EQ(0, Parse(MceDocument(R"({"segmentations_switching_config": {"exceeded_threshold_count_limit": 9}})")));
  EXPECT_EQ(9u, Config().segmentations_switching_config.internal_condition.exceeded_threshold_count_limit);
}

// These two serve as distinct addresses to compare; the test checks which pointer lands in which
// spec and does not call them itself.
int32_t MainSegmentation(const zirpa_frame*, void*, zirpa_external_segmentation_result_callback, void*) { return 0; }
int32_t LowSegmentation(const zirpa_frame*, void*, zirpa_external_segmentation_result_callback, void*) { return 0; }

// The list is built as main, then low, then the entries of segmentations in document order, giving
// 1 + 1 + 2 = 4 specs. Code that picks a spec by index depends on this order.
TEST_F(MceReaderTest, SpecListOrderMainLowThenListAllWithOneScoreThreshold) {
  // Value initialisation leaves unset callbacks and data pointers null, which the reader treats as
  // not provided.
  zirpa_mce_config_source_context context{};
  int main_data = 1;
  context.external_segmentation.function = &MainSegmentation;
  context.external_segmentation.user_data = &main_data;
  context.external_segmentation.low_function = &LowSegmentation;
  // An implementation is chosen by the presence of its name: "external" works with an empty object
  // and with null alike. The functions come from the context, because JSON cannot carry them.
  ASSERT_EQ(0, Parse(MceDocument(R"({
    "nn_segmentation": {"nn_segmentation_impl": {"external": {}}, "target_color_space": "BGR",
                        "size": {"width": 256, "height": 144},
                        "bbox_config": {"step": 2},
                        "segmentation_switching_config": {"next_model_threshold_ms": 40}},
    "nn_segmentation_low": {"nn_segmentation": {"nn_segmentation_impl": {"external": null}},
                            "low_performance_threshold_ms": 100},
    "segmentations": [{"nn_segmentation_impl": {"fake": {}}},
                      {"nn_segmentation_impl": {"green_screen": {}}, "target_color_space": "YCrCb"}],
    "frame_converter_config": {"score_threshold": 0.7}
  })"),
                     &context));
  const zirpa_mce_engine_config& c = Config();
  ASSERT_EQ(4u, c.segmentations_switching_config.segmentations_count);
  EXPECT_EQ(100, c.low_performance_threshold_ms);
  const auto& main = Spec(0);
  EXPECT_EQ(ZIRPA_MCE_SEGMENTATION_IMPL_EXTERNAL, main.nn_segmentation_impl);
  EXPECT_EQ(&MainSegmentation, main.external.function);
  EXPECT_EQ(&main_data, main.external.user_data);
  EXPECT_EQ(ZIRPA_COLOR_SPACE_BGR, main.target_color_space);
  EXPECT_EQ(256, main.size.width);
  EXPECT_EQ(144, main.size.height);
  EXPECT_EQ(2, main.bbox_config.step);
  // Only step is given in bbox_config, so the other three members show their defaults.
  EXPECT_FLOAT_EQ(0.5f, main.bbox_config.move_margin);
  EXPECT_EQ(0, main.bbox_config.receptive_field_margin);
  EXPECT_EQ(4, main.bbox_config.lower_bound_limit);
  EXPECT_EQ(40u, main.segmentation_switching_config.next_model_threshold_ms);
  EXPECT_EQ(0u, main.segmentation_switching_config.prev_model_upper_bound_threshold_ms);
  const auto& low = Spec(1);
  EXPECT_EQ(&LowSegmentation, low.external.function);
  // The low function does not inherit main_data; each external function is paired with its own
  // data pointer.
  EXPECT_EQ(nullptr, low.external.user_data);
  EXPECT_EQ(ZIRPA_COLOR_SPACE_RGB, low.target_color_space);
  EXPECT_EQ(ZIRPA_MCE_SEGMENTATION_IMPL_FAKE, Spec(2).nn_segmentation_impl);
  EXPECT_EQ(ZIRPA_MCE_SEGMENTATION_IMPL_GREEN_SCREEN, Spec(3).nn_segmentation_impl);
  EXPECT_EQ(ZIRPA_COLOR_SPACE_YCrCb, Spec(3).target_color_space);
  // score_threshold is read once from frame_converter_config, yet it is stored in each spec,
  // including those from the segmentations array.
  for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(0.7f, Spec(i).score_threshold) << i;
}

// With no main or low segmentation in the document, spec i is entry i of the array. Each entry
// gives the least its implementation needs, so what remains comes from the reader.
TEST_F(MceReaderTest, ImplementationsTakeTheirDefaults) {
  ASSERT_EQ(0, Parse(MceDocument(R"({"segmentations": [
    {"nn_segmentation_impl": {"winml": {"model_source": {"onnx_model": {"model_path": "w.onnx"}}}}},
    {"nn_segmentation_impl": {"openvino": {"model_source": {"onnx_model": {"model_path": "o.onnx"}}}}},
    {"nn_segmentation_impl": {"pyscript": {"model_path": "p.onnx"}}},
    {"nn_segmentation_impl": {"green_screen": {}}},
    {"nn_segmentation_impl": {"apple_vision": {}}},
    {"nn_segmentation_impl": {"coreml": {"model_source": {"coreml_model": {"model_path": "c.mlmodel"}}}}},
    {"nn_segmentation_impl": {"onnxrt": {"model_source": {"onnx_model": {"model_path": "r.onnx"}}}}},
    {"nn_segmentation_impl": {"dnn": {"model_source": {"tensorflow_model": {"model_path": "t.pb"}}}}}
  ]})")));
  const auto& winml = Spec(0);
  EXPECT_EQ(ZIRPA_MCE_SEGMENTATION_IMPL_WINML, winml.nn_segmentation_impl);
  EXPECT_STREQ("w.onnx", winml.winml.model_source.onnx_file.model_path);
  // An absent discrete GPU source looks like an ONNX file source with a null path. The kind alone
  // therefore does not tell whether a source was given; the path has to be checked too.
  EXPECT_EQ(ZIRPA_NN_MODEL_SOURCE_ONNX_FILE, winml.winml.discrete_gpu_model_source.kind);
  EXPECT_EQ(nullptr, winml.winml.discrete_gpu_model_source.onnx_file.model_path);
  EXPECT_EQ(ZIRPA_DEVICE_TYPE_DEFAULT, winml.winml.device_type);
  EXPECT_FALSE(winml.winml.normalize_input);
  EXPECT_EQ(0u, winml.winml.intra_op_num_threads);

  const auto& openvino = Spec(1);
  EXPECT_EQ(ZIRPA_MCE_SEGMENTATION_IMPL_OPENVINO, openvino.nn_segmentation_impl);
  EXPECT_STREQ("CPU", openvino.openvino.device_name);
  // OpenVINO defaults to one thread on the CPU, while the ONNX Runtime counts further down default
  // to 0.
  EXPECT_EQ(1, openvino.openvino.threads);

  const auto& pyscript = Spec(2).pyscript;
  EXPECT_STREQ("p.onnx", pyscript.model_path);
  // The three names are defaults supplied by the reader; model_path is the one text taken from the
  // document.
  EXPECT_STREQ("nn_segmentation", pyscript.module_name);
  EXPECT_STREQ("NNSegmentation", pyscript.class_name);
  EXPECT_STREQ("segment", pyscript.method_name);

  const auto& green = Spec(3).green_screen;
  EXPECT_EQ(112.0, green.thresholds.lower_threshold);
  EXPECT_EQ(120.0, green.thresholds.upper_threshold);
  // The default key colour is pure green, 0, 255, 0.
  EXPECT_EQ(0, green.colors.key_R);
  EXPECT_EQ(255, green.colors.key_G);
  EXPECT_EQ(0, green.colors.key_B);
  EXPECT_FALSE(green.automation_mode);

  EXPECT_EQ(ZIRPA_QUALITY_LEVEL_BALANCED, Spec(4).apple_vision.quality_level);
  EXPECT_EQ(ZIRPA_DEPTH_32F, Spec(4).apple_vision.depth_type);

  const auto& coreml = Spec(5).coreml.model_source;
  EXPECT_EQ(ZIRPA_NN_MODEL_SOURCE_COREML_FILE, coreml.kind);
  EXPECT_STREQ("c.mlmodel", coreml.coreml_file.model_path);
  EXPECT_EQ(ZIRPA_COMPUTE_UNITS_ALL, coreml.coreml_file.config.compute_units);
  EXPECT_FALSE(coreml.coreml_file.config.allow_low_precision_accumulation_on_gpu);

  EXPECT_EQ(ZIRPA_MCE_SEGMENTATION_IMPL_ONNXRT, Spec(6).nn_segmentation_impl);
  EXPECT_EQ(0, Spec(6).onnxrt.inter_threads);
  EXPECT_EQ(0, Spec(6).onnxrt.intra_threads);

  const auto& tensorflow = Spec(7).dnn.model_source;
  EXPECT_EQ(ZIRPA_NN_MODEL_SOURCE_TENSORFLOW_FILE, tensorflow.kind);
  EXPECT_STREQ("t.pb", tensorflow.tensorflow_file.model_path);
  // Leaving config_path out gives a null pointer, not an empty text, so a consumer has to test for
  // null.
  EXPECT_EQ(nullptr, tensorflow.tensorflow_file.config_path);
}

// The document lists onnxrt before winml, yet winml is taken. The reader probes the names in an
// order of its own, so reordering those probes would change the result for documents that name
// several implementations.
TEST_F(MceReaderTest, FirstKnownImplementationWins) {
  ASSERT_EQ(0, Parse(MceDocument(R"({"nn_segmentation": {"nn_segmentation_impl": {
    "onnxrt": {"model_source": {"onnx_model": {"model_path": "r.onnx"}}},
    "winml": {"model_source": {"onnx_model": {"model_path": "w.onnx"}}, "device_type": "directx_high_perf",
              "normalize_input": true, "intra_op_num_threads": 3,
              "discrete_gpu_model_source": {"onnx_model": {"model_path": "gpu.onnx"}}}}}})")));
  const auto& spec = Spec(0);
  EXPECT_EQ(ZIRPA_MCE_SEGMENTATION_IMPL_WINML, spec.nn_segmentation_impl);
  EXPECT_EQ(ZIRPA_DEVICE_TYPE_DIRECTX_HIGH_PERF, spec.winml.device_type);
  EXPECT_TRUE(spec.winml.normalize_input);
  EXPECT_EQ(3u, spec.winml.intra_op_num_threads);
  EXPECT_STREQ("gpu.onnx", spec.winml.discrete_gpu_model_source.onnx_file.model_path);
}

// An explicit null means the same as leaving the member out. Other types are refused: the number 1
// ends in "not a string" in the error table.
TEST_F(MceReaderTest, TensorflowConfigPathMayBeNullOrAText) {
  ASSERT_EQ(0, Parse(MceDocument(R"({"segmentations": [
    {"nn_segmentation_impl": {"dnn": {"model_source": {"tensorflow_model": {"model_path": "t.pb", "config_path": null}}}}},
    {"nn_segmentation_impl": {"dnn": {"model_source": {"tensorflow_model": {"model_path": "t.pb", "config_path": "t.pbtxt"}}}}}
  ]})")));
  EXPECT_EQ(nullptr, Spec(0).dnn.model_source.tensorflow_file.config_path);
  EXPECT_STREQ("t.pbtxt", Spec(1).dnn.model_source.tensorflow_file.config_path);
}

TEST_F(MceReaderTest, PadBytesAndReservedSpecsStayZero) {
  // The values fill their fields: 255 sets every bit of the one-byte mask value and 65535 those of
  // a 16-bit load. A write wider than its field would therefore disturb the bytes checked below.
  ASSERT_EQ(0, Parse(MceDocument(R"({"nn_segmentation": {"nn_segmentation_impl": {"green_screen": {}}},
    "frame_converter_config": {"mask_value": 255}, "combined_engine_config": {"blur_mask": true},
    "nn_only_engine_config": {"blur_size": 9}, "predictions_stabilization": true,
    "frame_skipping_config": {"max_percentage_user_cpu_load": 65535}})")));
  const auto* bytes = reinterpret_cast<const unsigned char*>(&Config());
  // Half-open byte ranges of the engine config, so {4, 328} covers bytes 4 to 327. They follow the
  // record layout by hand and have to change together with it.
  const std::pair<size_t, size_t> pads[] = {{4, 328}, {404, 408}, {433, 436}, {489, 492},
                                            {497, 500}, {505, 512}, {394, 396}, {524, 528}};
  for (const auto& [begin, end] : pads) {
    for (size_t i = begin; i < end; ++i) ASSERT_EQ(0, bytes[i]) << "byte " << i;
  }
  const auto* spec = reinterpret_cast<const unsigned char*>(&Spec(0));
  for (size_t i = 4; i < 8; ++i) EXPECT_EQ(0, spec[i]) << i;
  // The implementation member starts at byte 8. Its green-screen form uses 20 bytes: two doubles
  // (16), three key bytes and one flag. Bytes 28 to 103 must then be zero, so nothing stale is
  // left in the part this form does not use.
  for (size_t i = 8 + 20; i < 104; ++i) EXPECT_EQ(0, spec[i]) << i;  // after the green-screen member
}

TEST_F(MceReaderTest, GreenScreenSpecAndConfigHoldTheSameValuesInOppositeOrder) {
  ASSERT_EQ(0, Parse(MceDocument(R"({"nn_segmentation": {"nn_segmentation_impl": {"green_screen":
    {"lower_threshold": 10, "upper_threshold": 20, "key_R": 1, "key_G": 2, "key_B": 3, "automation_mode": true}}}})")));
  const auto& spec = Spec(0).green_screen;
  EXPECT_TRUE(spec.automation_mode);
  zirpa_mce_green_screen_config config{};
  // The records share member types but not their order, so they are filled member by member.
  // Copying one over the other as raw bytes would put threshold bytes where the colours belong.
  config.colors = spec.colors;
  config.thresholds = spec.thresholds;
  double spec_lower;
  // The first eight bytes of the spec are read as a double through memcpy, which avoids an aliased
  // access. They hold lower_threshold, so the thresholds come first in the spec.
  std::memcpy(&spec_lower, reinterpret_cast<const char*>(&spec), sizeof(double));
  EXPECT_EQ(10.0, spec_lower);
  EXPECT_EQ(1, reinterpret_cast<const unsigned char*>(&config)[0]);
  // In the spec, key_R follows two 8-byte thresholds and so sits at offset 16; in the config above
  // the same value is at offset 0.
  EXPECT_EQ(1, reinterpret_cast<const unsigned char*>(&spec)[16]);
}

struct ErrorCase {
  const char* document;  // the "mce_config" member, or a whole text when it starts with '!'
  // Compared as the whole error text, not as a part of it, so a changed wording in the reader
  // fails the case.
  const char* message;
};

TEST_F(MceReaderTest, BadValuesEndTheReadingWithTheirMessage) {
  // The messages fall into groups. A number that does not fit its target gives the "too big" text
  // even when it is negative or fractional, such as -1 or 1.5, while a value of another type gives
  // "Invalid JSON number/integer value". A missing required member gives "out of range", and an
  // unknown choice names its element in brackets. Choices are case-sensitive: "Combined" and "rgb"
  // are refused.
  const ErrorCase cases[] = {
      {R"({"frame_converter_config": {"mask_value": 256}})", "JSON number/integer value is too big for the target type"},
      {R"({"frame_converter_config": {"mask_value": 1.5}})", "JSON number/integer value is too big for the target type"},
      {R"({"frame_converter_config": {"mask_value": -1}})", "JSON number/integer value is too big for the target type"},
      {R"({"frame_converter_config": {"mask_value": "2"}})", "Invalid JSON number/integer value"},
      {R"({"frame_converter_config": {"mask_value": null}})", "Invalid JSON number/integer value"},
      {R"({"frame_converter_config": {"score_threshold": true}})", "Invalid JSON number/integer value"},
      {R"({"frame_converter_config": {"nn_input_mode": "padded"}})", "Invalid element [nn_input_mode]"},
      {R"({"frame_converter_config": 3})", "not an object"},
      {R"({"nn_only_engine_config": {"blur_size": 4294967296}})", "JSON number/integer value is too big for the target type"},
      {R"({"frame_skipping_config": {"max_percentage_user_cpu_load": 65536}})", "JSON number/integer value is too big for the target type"},
      {R"({"combined_engine_config": {"optflow_config": {"rigid_model_config": {"max_distance": 70000}}}})", "JSON number/integer value is too big for the target type"},
      {R"({"segmentations_switching_config": {"exceeded_threshold_count_limit": -5}})", "JSON number/integer value is too big for the target type"},
      {R"({"engine_mode": "Combined"})", "Invalid element [engine_mode]"},
      {R"({"engine_mode": 1})", "not a string"},
      {R"({"frames_color_space": "rgb"})", "Invalid element [color_space]"},
      {R"({"predictions_stabilization": 1})", "bool required"},
      {R"({"nn_segmentation": {}})", "out of range"},
      {R"({"nn_segmentation": []})", "not an object"},
      {R"({"nn_segmentation": {"nn_segmentation_impl": {}}})", "Invalid element [nn_segmentation_impl]"},
      {R"({"nn_segmentation": {"nn_segmentation_impl": {"fake": 1}, "target_color_space": "XYZ"}})", "Invalid element [color_space]"},
      {R"({"nn_segmentation": {"nn_segmentation_impl": {"onnxrt": {}}}})", "out of range"},
      {R"({"nn_segmentation": {"nn_segmentation_impl": {"onnxrt": {"model_source": {}}}}})", "Invalid element [model_source]"},
      {R"({"nn_segmentation": {"nn_segmentation_impl": {"onnxrt": {"model_source": {"onnx_model": {"model_path": 5}}}}}})", "not a string"},
      {R"({"nn_segmentation": {"nn_segmentation_impl": {"winml": {"model_source": {"onnx_model": {"model_path": "a"}}, "device_type": "gpu"}}}})", "Invalid element [device_type]"},
      {R"({"nn_segmentation": {"nn_segmentation_impl": {"openvino": {"device_name": 5, "model_source": {}}}}})", "not a string"},
      {R"({"nn_segmentation": {"nn_segmentation_impl": {"apple_vision": {"quality_level": "best"}}}})", "Invalid element [quality_level]"},
      {R"({"nn_segmentation": {"nn_segmentation_impl": {"apple_vision": {"depth_type": "16F"}}}})", "Invalid element [depth_type]"},
      {R"({"nn_segmentation": {"nn_segmentation_impl": {"coreml": {"model_source": {"coreml_model": {"model_path": "c", "compute_units": "npu"}}}}}})", "Invalid element [compute_units]"},
      {R"({"nn_segmentation": {"nn_segmentation_impl": {"dnn": {"model_source": {"tensorflow_model": {"model_path": "t", "config_path": 1}}}}}})", "not a string"},
      {R"({"nn_segmentation": {"nn_segmentation_impl": {"external": {}}}})", "External segmentation function is not provided"},
      {R"({"nn_segmentation_low": {"nn_segmentation": {"nn_segmentation_impl": {"external": {}}}}})", "External segmentation (low) function is not provided"},
      {R"({"nn_segmentation_low": {}})", "out of range"},
      {R"({"segmentations": {"nn_segmentation_impl": {"fake": {}}}})", "array required"},
      {R"({"segmentations": [3]})", "not an object"},
      // The first failing step decides: the spec list is read before the engine mode.
      {R"({"engine_mode": "bad", "nn_segmentation": {"nn_segmentation_impl": {}}})", "Invalid element [nn_segmentation_impl]"},
      {"5", "not an object"},
      {"!{}", "out of range"},
      {"![]", "not an object"},
      {R"(!{"vessik": {"fde_config": {}}})", "out of range"},
      {"!{", "incomplete JSON"},
      {"!", "incomplete JSON"},
      {"!{} {}", "extra data"},
      {R"(!{"vessik": {"mce_config": {},}})", "syntax error"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.document);
    // Drops the lines of the previous case, so the error text found below belongs to this
    // document.
    capture_.Clear();
    // The '!' is cut off and the rest is parsed as it stands, so "!" alone tests an empty text.
    // Without the mark the text becomes the mce_config value: "5" yields a document whose
    // mce_config is the number 5.
    const std::string text = c.document[0] == '!' ? std::string(c.document + 1) : MceDocument(c.document);
    // A marker address that is never dereferenced. It shows that a failed parse does not write its
    // output, so callers must initialise their handle themselves. It stays out of parsed_, since
    // TearDown would try to destroy it.
    zirpa_mce_parsed_config* untouched = reinterpret_cast<zirpa_mce_parsed_config*>(0x1234);
    EXPECT_EQ(1, zirpa_mce_parse_json_string_config(text.data(), text.size(), nullptr, &untouched));
    EXPECT_EQ(reinterpret_cast<zirpa_mce_parsed_config*>(0x1234), untouched);
    EXPECT_EQ(c.message, ErrorText(capture_));
  }
}

// What counts is the value, not the notation: 2.0 and 1e3 convert exactly to 2 and 1000, whereas
// 1.5 is refused for the same mask_value field.
TEST_F(MceReaderTest, WholeNumbersInDoubleFormAreAccepted) {
  ASSERT_EQ(0, Parse(MceDocument(R"({"frame_converter_config": {"mask_value": 2.0},
    "runtime_engine_selector_config": {"wait_time_switch_to_nn_only_ms": 1e3}})")));
  EXPECT_EQ(2, Config().mask_value);
  EXPECT_EQ(1000u, Config().runtime_engine_selector_config.wait_time_switch_to_nn_only_ms);
}

TEST_F(MceReaderTest, ModelsRootExpandsInModelPaths) {
  zirpa_mce_config_source_context context{};
  context.models_root_dir = "/opt/orvik&models";
  ASSERT_EQ(0, Parse(MceDocument(R"({"nn_segmentation": {"nn_segmentation_impl": {"onnxrt": {"model_source":
    {"onnx_model": {"model_path": "${VESSIK_MODELS_ROOT_PATH}/person/./seg.onnx"}}}}},
    "segmentations": [{"nn_segmentation_impl": {"onnxrt": {"model_source":
    {"onnx_model": {"model_path": "models//seg.onnx"}}}}}]})"),
                     &context));
  // The placeholder is replaced by the root and the "./" step disappears in the same pass.
  EXPECT_STREQ("/opt/orvik&models/person/seg.onnx", Spec(0).onnxrt.model_source.onnx_file.model_path);
  // Without the placeholder the path is kept character for character, including the double slash,
  // so normalisation is tied to expansion.
  EXPECT_STREQ("models//seg.onnx", Spec(1).onnxrt.model_source.onnx_file.model_path);
  // The log prints the directory quoted with & as the escape character, which doubles the & in the
  // name. The stored model path above keeps a single one.
  EXPECT_EQ(1u, capture_.Matching("Using models root directory \"/opt/orvik&&models\"").size());
  EXPECT_EQ(1u, capture_.Matching("Reading mask calculation engine config from json in-memory string").size());
}

uint64_t Switcher(uint64_t current, uint64_t, void*) { return current; }

// The function decides. With only user_data set, neither pointer is taken over; once the function
// is set, both are copied as a pair.
TEST_F(MceReaderTest, ContextSwitchingConditionReplacesTheParsedOneOnlyWhenSet) {
  zirpa_mce_config_source_context context{};
  int data = 0;
  context.external_switching_condition.user_data = &data;
  ASSERT_EQ(0, Parse(MceDocument("{}"), &context));
  EXPECT_EQ(nullptr, Config().segmentations_switching_config.external_condition.function);
  EXPECT_EQ(nullptr, Config().segmentations_switching_config.external_condition.user_data);
  context.external_switching_condition.function = &Switcher;
  ASSERT_EQ(0, Parse(MceDocument("{}"), &context));
  EXPECT_EQ(&Switcher, Config().segmentations_switching_config.external_condition.function);
  EXPECT_EQ(&data, Config().segmentations_switching_config.external_condition.user_data);
}

struct RegistryCalls {
  std::vector<zirpa_nn_model_backend_info> backends;
  // Paths are copied into strings, so they stay readable whatever happens to the source record
  // after the callback returns. The backend records are copied too, but their device_name remains
  // a bare pointer.
  std::vector<std::string> paths;
  zirpa_nn_model model;
  bool answer_null = false;
};

// Answers each request with the address of the same model, or with null when answer_null is set.
// It reads onnx_file without looking at the kind, so it suits only documents whose instantiated
// models wrap an ONNX source.
zirpa_nn_model* RecordingRegistry(const zirpa_nn_model_source* source, const zirpa_nn_model_backend_info* backend,
                                  void* user_data) {
  auto* calls = static_cast<RegistryCalls*>(user_data);
  calls->backends.push_back(*backend);
  calls->paths.emplace_back(source->onnx_file.model_path);
  return calls->answer_null ? nullptr : &calls->model;
}

TEST_F(MceReaderTest, InstantiatedModelsGoThroughTheCallerRegistry) {
  RegistryCalls calls;
  zirpa_mce_config_source_context context{};
  context.registry_callback = &RecordingRegistry;
  context.registry_user_data = &calls;
  ASSERT_EQ(0, Parse(MceDocument(R"({"segmentations": [
    {"nn_segmentation_impl": {"openvino": {"threads": 4, "device_name": "GPU",
      "model_source": {"instantiated_model": {"onnx_model": {"model_path": "a.onnx"}}}}}},
    {"nn_segmentation_impl": {"onnxrt": {"model_source": {"onnx_model": {"model_path": "plain.onnx"}}}}},
    {"nn_segmentation_impl": {"winml": {"model_source": {"instantiated_model": {"onnx_model": {"model_path": "w.onnx"}}}}}}
  ]})"),
                     &context));
  // Three specs produce two calls, because only sources wrapped in instantiated_model reach the
  // callback. Entry 1 of the recorded calls is therefore the third spec, winml.
  ASSERT_EQ(2u, calls.backends.size());  // plain sources do not go through the registry
  EXPECT_EQ(ZIRPA_NN_MODEL_BACKEND_OPENVINO, calls.backends[0].backend);
  // The back-end settings are passed along with the request, so a registry can tell models for
  // different devices or thread counts apart. WinML has no device name and passes null.
  EXPECT_STREQ("GPU", calls.backends[0].device_name);
  EXPECT_EQ(4, calls.backends[0].threads);
  EXPECT_EQ("a.onnx", calls.paths[0]);
  EXPECT_EQ(ZIRPA_NN_MODEL_BACKEND_WINML, calls.backends[1].backend);
  EXPECT_EQ(nullptr, calls.backends[1].device_name);
  EXPECT_EQ(ZIRPA_NN_MODEL_SOURCE_INSTANTIATED, Spec(0).openvino.model_source.kind);
  // The spec stores the very pointer the callback returned, and its kind changes from an ONNX file
  // to an instantiated model.
  EXPECT_EQ(&calls.model, Spec(0).openvino.model_source.instantiated_model);
  EXPECT_EQ(ZIRPA_NN_MODEL_SOURCE_ONNX_FILE, Spec(1).onnxrt.model_source.kind);

  // A null answer fails the whole parse. This Parse also releases the first handle while calls is
  // still in scope, and its failure leaves nothing for TearDown to destroy.
  calls.answer_null = true;
  capture_.Clear();
  EXPECT_EQ(1, Parse(MceDocument(R"({"nn_segmentation": {"nn_segmentation_impl": {"onnxrt": {"model_source":
    {"instantiated_model": {"onnx_model": {"model_path": "a.onnx"}}}}}}})"),
                     &context));
  EXPECT_EQ("Instantiated model registry created null instance", ErrorText(capture_));
}

TEST_F(MceReaderTest, LibraryRegistrySharesInstantiatedModelsOfOneParse) {
  // Real files: the registry loads what it registers (ONNX Runtime is the back-end built in).
  const std::string a = std::string(ORVIK_MODELS_DIR) + "/selfie_segmentation_256x256_raw255.onnx";
  // ORVIK_MODELS_DIR has to be a string literal set by the build, naming a directory that holds
  // both model files.
  const std::string b = std::string(ORVIK_MODELS_DIR) + "/selfie_segmentation_landscape_144x256_raw255.onnx";
  // The path is spliced into the JSON text without escaping, so the models directory must not
  // contain quotes or backslashes.
  auto spec = [](const std::string& path) {
    return R"({"nn_segmentation_impl": {"onnxrt": {"model_source": {"instantiated_model": {"onnx_model": {"model_path": ")" +
           path + R"("}}}}}})";
  };
  // The specs name models a, a and b. The first two share one instance and the third gets another,
  // hence three specs but two additions to the registry.
  ASSERT_EQ(0, Parse(MceDocument(R"({"segmentations": [)" + spec(a) + "," + spec(a) + "," + spec(b) + "]}")));
  EXPECT_NE(nullptr, Spec(0).onnxrt.model_source.instantiated_model);
  EXPECT_EQ(Spec(0).onnxrt.model_source.instantiated_model, Spec(1).onnxrt.model_source.instantiated_model);
  EXPECT_NE(Spec(0).onnxrt.model_source.instantiated_model, Spec(2).onnxrt.model_source.instantiated_model);
  EXPECT_EQ(2u, capture_.Matching("Adding a new model instance to the registry").size());
  // Called here and not left to TearDown, so the destruction lines can be counted. Two appear, one
  // per instance, not one per spec that refers to it.
  Destroy();
  EXPECT_EQ(2u, capture_.Matching("Destroying NN model").size());
}

TEST_F(MceReaderTest, TextsLiveAsLongAsTheParsedConfiguration) {
  ASSERT_EQ(0, Parse(MceDocument(R"({"nn_segmentation": {"nn_segmentation_impl": {"pyscript":
    {"model_path": "m.onnx", "module_name": "mod", "class_name": null}}}})")));
  // The JSON text passed to Parse was a temporary and is already gone, so the texts read below
  // must be held by the handle. This copy is shallow and becomes unusable once the handle is
  // destroyed.
  const zirpa_mce_engine_config copy = Config();  // copies pointers, not texts
  EXPECT_STREQ("mod", copy.segmentations_switching_config.segmentations[0].pyscript.module_name);
  // An explicit null overrides the default "NNSegmentation", whereas the absent method_name still
  // gets its default "segment".
  EXPECT_EQ(nullptr, copy.segmentations_switching_config.segmentations[0].pyscript.class_name);
  EXPECT_STREQ("segment", copy.segmentations_switching_config.segmentations[0].pyscript.method_name);
}

// Destroying null succeeds quietly, while asking null for its config returns null and logs an
// error. Parsing without an output pointer fails with 1.
TEST_F(MceReaderTest, NullHandlesAreHandled) {
  EXPECT_EQ(0, zirpa_mce_destroy_parsed_config(nullptr));
  EXPECT_EQ(nullptr, zirpa_mce_get_parsed_config(nullptr));
  EXPECT_EQ(ZIRPA_LOG_LEVEL_ERROR, capture_.lines().back().level);
  const std::string text = MceDocument("{}");
  EXPECT_EQ(1, zirpa_mce_parse_json_string_config(text.data(), text.size(), nullptr, nullptr));
  capture_.Clear();
  // A null text is handled as empty whatever size is passed, here 100, so it ends in the same
  // message as an empty document.
  EXPECT_EQ(1, zirpa_mce_parse_json_string_config(nullptr, 100, nullptr, &parsed_));
  EXPECT_EQ(nullptr, parsed_);
  EXPECT_EQ("incomplete JSON", ErrorText(capture_));
}

class MceFileTest : public MceReaderTest {
 protected:
  // c_str() yields the platform's native path characters, so the file entry point has to accept
  // that type. The handle rules are those of Parse.
  int ParseFile(const std::filesystem::path& path) {
    Destroy();
    return zirpa_mce_parse_json_file_config(path.c_str(), nullptr, &parsed_);
  }
  orvik::testing::TempDir dir_;
};

// Carriage returns count as ordinary JSON white space, so the file parses without any conversion
// of its line ends.
TEST_F(MceFileTest, ReadsAFileWithCrLfLineEnds) {
  orvik::testing::WriteFile(dir_ / "config.json", "{\r\n\"vessik\": {\"mce_config\": {\"engine_mode\": \"fake\"}}\r\n}\r\n");
  ASSERT_EQ(0, ParseFile(dir_ / "config.json"));
  EXPECT_EQ(ZIRPA_MCE_ENGINE_MODE_FAKE, Config().engine_mode);
  EXPECT_EQ(1u, capture_.Matching("Reading mask calculation engine config from json file: " +
                                  (dir_ / "config.json").string())
                    .size());
}

TEST_F(MceFileTest, FileFailures) {
  orvik::testing::WriteFile(dir_ / "empty.json", "");
  // A byte order mark is not skipped: the document after it is valid, yet the three leading bytes
  // make it a syntax error.
  orvik::testing::WriteFile(dir_ / "bom.json", "\xEF\xBB\xBF" + MceDocument("{}"));
  // A missing file and a directory both fail while reading. An empty file is read successfully and
  // fails later, in the JSON parser, with the message an empty text gives.
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {dir_ / "missing.json", "reading config file failed"},
      {dir_.path(), "reading config file failed"},
      {dir_ / "empty.json", "incomplete JSON"},
      {dir_ / "bom.json", "syntax error"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    capture_.Clear();
    EXPECT_EQ(1, ParseFile(path));
    EXPECT_EQ(message, ErrorText(capture_));
  }
  capture_.Clear();
  // A null path takes the same route as an unreadable file, message included, and leaves parsed_
  // null.
  EXPECT_EQ(1, zirpa_mce_parse_json_file_config(nullptr, nullptr, &parsed_));
  EXPECT_EQ(nullptr, parsed_);
  EXPECT_EQ("reading config file failed", ErrorText(capture_));
}

// The separator is an argument, so the Windows form can be tested on any platform.
TEST(ModelsRootExpansion, WindowsAndLinuxForms) {
  struct Case {
    const char* text;
    const char* root;
    char separator;
    const char* expected;
  };
  // Expansion replaces the first placeholder and then normalises the whole result. With root
  // "/opt/m/", the text "${VESSIK_MODELS_ROOT_PATH}/a/../b//c.onnx" becomes
  // "/opt/m//a/../b//c.onnx" and then "/opt/m/b/c.onnx". A second placeholder stays as written,
  // and a text without the exact name, such as the one with VESSIK_MODEL_ROOT_PATH, is returned
  // unchanged, "./" included.
  const Case cases[] = {
      {"${VESSIK_MODELS_ROOT_PATH}/models/./seg.onnx", "C:\\m", '\\', "C:\\m\\models\\seg.onnx"},
      {"${VESSIK_MODELS_ROOT_PATH}/person.onnx", "", '\\', "\\person.onnx"},
      {"models/seg.onnx", "C:\\m", '\\', "models/seg.onnx"},
      {"${VESSIK_MODELS_ROOT_PATH}/models/./seg.onnx", "/opt/m", '/', "/opt/m/models/seg.onnx"},
      {"${VESSIK_MODELS_ROOT_PATH}/a/../b//c.onnx", "/opt/m/", '/', "/opt/m/b/c.onnx"},
      {"x/${VESSIK_MODELS_ROOT_PATH}/a/${VESSIK_MODELS_ROOT_PATH}/b", "r", '/',
       "x/r/a/${VESSIK_MODELS_ROOT_PATH}/b"},
      {"${VESSIK_MODELS_ROOT_PATH}", "/opt/m", '/', "/opt/m"},
      {"$${VESSIK_MODELS_ROOT_PATH}/m.onnx", "/r", '/', "$/r/m.onnx"},
      {"a/./b/${VESSIK_MODEL_ROOT_PATH}/c", "/r", '/', "a/./b/${VESSIK_MODEL_ROOT_PATH}/c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, zirpa::json::ExpandModelsRootText(c.text, c.root, c.separator)) << c.text;
  }
  // A placeholder that is cut short is no match and comes back untouched.
  EXPECT_EQ("${VESSIK_MODELS_ROOT_PAT", zirpa::json::ExpandModelsRootText("${VESSIK_MODELS_ROOT_PAT", "/r", '/'));
  // The first ".." cancels "a" and the second has nothing left to cancel, so it stays. At the root
  // there is nothing above, so "/.." gives "/", and a path that cancels out completely becomes "."
  // and not an empty text.
  EXPECT_EQ("..", zirpa::json::NormalizePathLexically("a/../..", '/'));
  EXPECT_EQ("/", zirpa::json::NormalizePathLexically("/..", '/'));
  EXPECT_EQ(".", zirpa::json::NormalizePathLexically("a/..", '/'));
}

TEST(EngineModeText, StreamOperators) {
  zirpa_mce_engine_mode mode = ZIRPA_MCE_ENGINE_MODE_COMBINED;
  // Extraction skips leading blanks and stops at the next one, leaving "  x" in the stream for the
  // following read.
  std::istringstream in("  nn_only  x");
  in >> mode;
  EXPECT_FALSE(in.fail());
  EXPECT_EQ(ZIRPA_MCE_ENGINE_MODE_NN_ONLY, mode);
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ("  x", rest);

  // Names are matched by case. A mismatch sets failbit and leaves the target as it was, which is
  // why mode is given a different value beforehand.
  std::istringstream upper("NN_ONLY");
  mode = ZIRPA_MCE_ENGINE_MODE_FAKE;
  upper >> mode;
  EXPECT_TRUE(upper.fail());
  EXPECT_EQ(ZIRPA_MCE_ENGINE_MODE_FAKE, mode);

  std::istringstream throwing("combine");
  // With failbit in the exception mask, the same failure is thrown as ios_base::failure instead of
  // waiting to be checked.
  throwing.exceptions(std::ios_base::failbit);
  EXPECT_THROW(throwing >> mode, std::ios_base::failure);

  zirpa_mce_nn_input_mode input = ZIRPA_MCE_NN_INPUT_MODE_FULL_FRAME;
  std::istringstream padded("full_frame_padded");
  padded >> input;
  EXPECT_EQ(ZIRPA_MCE_NN_INPUT_MODE_FULL_FRAME_PADDED, input);

  std::ostringstream out;
  // Values without a name, 9 and 2 here, print as nothing, which leaves the separators side by
  // side in the expected text.
  out << ZIRPA_MCE_ENGINE_MODE_DECIDE_AT_RUNTIME << "|" << static_cast<zirpa_mce_engine_mode>(9) << "|"
      << ZIRPA_MCE_NN_INPUT_MODE_FULL_FRAME << "|" << static_cast<zirpa_mce_nn_input_mode>(2);
  EXPECT_EQ("decide_at_runtime||full_frame|", out.str());
}

}  // namespace
