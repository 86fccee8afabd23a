#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "segmentation/tests/config_test_support.h"
#include "testing/temp_dir.h"
#include "zirpa/zirpa_fde.h"

namespace {

using zirpa::testing::ErrorText;
using zirpa::testing::FdeDocument;
using zirpa::testing::LogCapture;

constexpr const char* kDnnDetection =
    R"("nn_detection": {"nn_detection_impl": {"dnn": {"model_source": {"tensorflow_model":
       {"model_path": "face.pb", "config_path": "face.pbtxt"}}}}})";

class FdeReaderTest : public ::testing::Test {
 protected:
  int Parse(const std::string& text, const zirpa_fde_config_source_context* context = nullptr) {
    Destroy();
    return zirpa_fde_parse_json_string_config(text.data(), text.size(), context, &parsed_);
  }
  const zirpa_fde_engine_config& Config() {
    const zirpa_fde_engine_config* config = zirpa_fde_get_parsed_config(parsed_);
    EXPECT_NE(nullptr, config);
    return *config;
  }
  void Destroy() {
    if (parsed_ != nullptr) {
      EXPECT_EQ(0, zirpa_fde_destroy_parsed_config(parsed_));
    }
    parsed_ = nullptr;
  }
  void TearDown() override { Destroy(); }

  LogCapture capture_;
  zirpa_fde_parsed_config* parsed_ = nullptr;
};

TEST_F(FdeReaderTest, MinimalDnnDetectionTakesTheDefaults) {
  ASSERT_EQ(0, Parse(FdeDocument(std::string("{") + kDnnDetection + "}")));
  const zirpa_fde_engine_config& c = Config();
  EXPECT_EQ(ZIRPA_FDE_DETECTION_IMPL_DNN, c.nn_detection.nn_detection_impl);
  EXPECT_EQ(ZIRPA_NN_MODEL_SOURCE_TENSORFLOW_FILE, c.nn_detection.dnn.model_source.kind);
  EXPECT_STREQ("face.pb", c.nn_detection.dnn.model_source.tensorflow_file.model_path);
  EXPECT_STREQ("face.pbtxt", c.nn_detection.dnn.model_source.tensorflow_file.config_path);
  EXPECT_EQ(ZIRPA_COLOR_SPACE_RGB, c.nn_detection.target_color_space);
  EXPECT_EQ(0, c.nn_detection.size.width);
  EXPECT_EQ(0, c.nn_detection.size.height);
  EXPECT_EQ(0, c.tracker_config.size.width);
  EXPECT_EQ(0, c.tracker_config.size.height);
  EXPECT_FLOAT_EQ(0.1f, c.tracker_config.bbox_expanding_margin_coeff);
  EXPECT_EQ(ZIRPA_COLOR_SPACE_RGB, c.frames_color_space);
  EXPECT_EQ(0.7f, c.min_threshold_score);
  EXPECT_EQ(4000, c.detector_update_decision.time_between_detections_ms);
  EXPECT_FLOAT_EQ(0.3f, c.detector_update_decision.distance_between_detections);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&c);
  for (size_t i : {4, 5, 6, 7, 60, 61, 62, 63, 92, 93, 94, 95}) EXPECT_EQ(0, bytes[i]) << i;
}

TEST_F(FdeReaderTest, PresentValuesReachTheirFields) {
  ASSERT_EQ(0, Parse(FdeDocument(R"({"nn_detection": {"nn_detection_impl": {"winml": {"model_source":
      {"onnx_model": {"model_path": "face.onnx"}}}}, "target_color_space": "BGR",
      "size": {"width": 320, "height": 240}},
    "tracker_config": {"size": {"width": 300, "height": 200}, "bbox_expanding_margin_coeff": 0.25},
    "frames_color_space": "NV12", "min_threshold_score": 0.9,
    "detector_update_decision": {"time_between_detections_ms": 0, "distance_between_detections": 0}})")));
  const zirpa_fde_engine_config& c = Config();
  EXPECT_EQ(ZIRPA_FDE_DETECTION_IMPL_WINML, c.nn_detection.nn_detection_impl);
  EXPECT_STREQ("face.onnx", c.nn_detection.winml.model_source.onnx_file.model_path);
  EXPECT_EQ(ZIRPA_COLOR_SPACE_BGR, c.nn_detection.target_color_space);
  EXPECT_EQ(320, c.nn_detection.size.width);
  EXPECT_EQ(240, c.nn_detection.size.height);
  EXPECT_EQ(300, c.tracker_config.size.width);
  EXPECT_EQ(200, c.tracker_config.size.height);
  EXPECT_FLOAT_EQ(0.25f, c.tracker_config.bbox_expanding_margin_coeff);
  EXPECT_EQ(ZIRPA_COLOR_SPACE_NV12, c.frames_color_space);
  EXPECT_FLOAT_EQ(0.9f, c.min_threshold_score);
  EXPECT_EQ(0, c.detector_update_decision.time_between_detections_ms);
  EXPECT_EQ(0.0f, c.detector_update_decision.distance_between_detections);
}

TEST_F(FdeReaderTest, DnnWinsOverWinmlAndKeysInsideTheMemberAreNotRead) {
  ASSERT_EQ(0, Parse(FdeDocument(R"({"nn_detection": {"nn_detection_impl": {
      "winml": {"model_source": {"onnx_model": {"model_path": "w.onnx"}}, "target_color_space": "BGR"},
      "dnn": {"model_source": {"onnx_model": {"model_path": "d.onnx"}}}}}})")));
  EXPECT_EQ(ZIRPA_FDE_DETECTION_IMPL_DNN, Config().nn_detection.nn_detection_impl);
  EXPECT_STREQ("d.onnx", Config().nn_detection.dnn.model_source.onnx_file.model_path);
  EXPECT_EQ(ZIRPA_COLOR_SPACE_RGB, Config().nn_detection.target_color_space);
}

TEST_F(FdeReaderTest, ModelsRootAndInstantiatedModels) {
  struct Calls {
    int count = 0;
    zirpa_nn_model_backend backend = ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN;
    std::string path;
  } calls;
  auto registry = [](const zirpa_nn_model_source* source, const zirpa_nn_model_backend_info* backend,
                     void* user_data) -> zirpa_nn_model* {
    auto* c = static_cast<Calls*>(user_data);
    ++c->count;
    c->backend = backend->backend;
    c->path = source->onnx_file.model_path;
    return reinterpret_cast<zirpa_nn_model*>(c);
  };
  const zirpa_fde_config_source_context context{registry, &calls, "/srv/models"};
  ASSERT_EQ(0, Parse(FdeDocument(R"({"nn_detection": {"nn_detection_impl": {"winml": {"model_source":
      {"instantiated_model": {"onnx_model": {"model_path": "${VESSIK_MODELS_ROOT_PATH}/faces/../face.onnx"}}}}}}})"),
                     &context));
  EXPECT_EQ(1, calls.count);
  EXPECT_EQ(ZIRPA_NN_MODEL_BACKEND_WINML, calls.backend);
  EXPECT_EQ("/srv/models/face.onnx", calls.path);
  EXPECT_EQ(ZIRPA_NN_MODEL_SOURCE_INSTANTIATED, Config().nn_detection.winml.model_source.kind);
  EXPECT_EQ(1u, capture_.Matching("Using models root directory \"/srv/models\"").size());
  EXPECT_THAT(capture_.Matching("Using models root directory")[0].text,
              ::testing::HasSubstr("[zirpa_fde:"));
}

TEST_F(FdeReaderTest, BadDocumentsEndWithTheirMessage) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"vessik": {"mce_config": {"engine_mode": "fake"}}})", "out of range"},
      {FdeDocument("{}"), "out of range"},
      {FdeDocument(R"({"nn_detection": {"nn_detection_impl": {}}})"), "Invalid element [nn_detection_impl]"},
      {FdeDocument(R"({"nn_detection": {"nn_detection_impl": {"winml": {}}}})"), "out of range"},
      {FdeDocument(R"({"nn_detection": {"nn_detection_impl": {"winml": {"model_source": {"x": 1}}}}})"),
       "Invalid element [model_source]"},
      {FdeDocument(std::string("{") + kDnnDetection + R"(, "frames_color_space": "Gray"})"),
       "Invalid element [color_space]"},
      {FdeDocument(std::string("{") + kDnnDetection + R"(, "min_threshold_score": "high"})"),
       "Invalid JSON number/integer value"},
      {FdeDocument(std::string("{") + kDnnDetection +
                   R"(, "detector_update_decision": {"time_between_detections_ms": 2147483648}})"),
       "JSON number/integer value is too big for the target type"},
      {FdeDocument(std::string("{") + kDnnDetection + R"(, "tracker_config": []})"), "not an object"},
      {"{\"vessik\": ", "incomplete JSON"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    capture_.Clear();
    zirpa_fde_parsed_config* untouched = nullptr;
    EXPECT_EQ(1, zirpa_fde_parse_json_string_config(text.data(), text.size(), nullptr, &untouched));
    EXPECT_EQ(nullptr, untouched);
    EXPECT_EQ(message, ErrorText(capture_));
  }
}

TEST_F(FdeReaderTest, NullRegistryAnswerIsRefused) {
  auto registry = [](const zirpa_nn_model_source*, const zirpa_nn_model_backend_info*, void*) -> zirpa_nn_model* {
    return nullptr;
  };
  const zirpa_fde_config_source_context context{registry, nullptr, nullptr};
  EXPECT_EQ(1, Parse(FdeDocument(R"({"nn_detection": {"nn_detection_impl": {"dnn": {"model_source":
      {"instantiated_model": {"onnx_model": {"model_path": "f.onnx"}}}}}}})"),
                     &context));
  EXPECT_EQ("Instantiated model registry created null instance", ErrorText(capture_));
}

TEST_F(FdeReaderTest, FileAndDestroyLines) {
  orvik::testing::TempDir dir;
  orvik::testing::WriteFile(dir / "fde.json", FdeDocument(std::string("{") + kDnnDetection + "}"));
  ASSERT_EQ(0, zirpa_fde_parse_json_file_config((dir / "fde.json").c_str(), nullptr, &parsed_));
  EXPECT_EQ(1u, capture_.Matching("Reading face detection engine config from json file: " + (dir / "fde.json").string())
                    .size());
  Destroy();
  EXPECT_EQ(1u, capture_.Matching("Destroying face detection engine parsed_config").size());
  capture_.Clear();
  EXPECT_EQ(0, zirpa_fde_destroy_parsed_config(nullptr));
  EXPECT_EQ(1u, capture_.Matching("Destroying face detection engine parsed_config").size());
  EXPECT_EQ(1, zirpa_fde_parse_json_file_config((dir / "missing.json").c_str(), nullptr, &parsed_));
  EXPECT_EQ("reading config file failed", ErrorText(capture_));
  EXPECT_EQ(nullptr, zirpa_fde_get_parsed_config(nullptr));
}

TEST(FdeDefaults, DefaultRecordsAndDetectionHelpers) {
  const zirpa_fde_engine_config config = zirpa_fde_create_default_config();
  EXPECT_EQ(ZIRPA_FDE_DETECTION_IMPL_DNN, config.nn_detection.nn_detection_impl);
  EXPECT_EQ(ZIRPA_NN_MODEL_SOURCE_ONNX_FILE, config.nn_detection.dnn.model_source.kind);
  EXPECT_EQ(nullptr, config.nn_detection.dnn.model_source.onnx_file.model_path);
  EXPECT_EQ(0, config.nn_detection.size.width);
  EXPECT_EQ(300, config.tracker_config.size.width);
  EXPECT_EQ(300, config.tracker_config.size.height);
  EXPECT_FLOAT_EQ(0.1f, config.tracker_config.bbox_expanding_margin_coeff);
  EXPECT_EQ(ZIRPA_COLOR_SPACE_RGB, config.frames_color_space);
  EXPECT_FLOAT_EQ(0.7f, config.min_threshold_score);
  EXPECT_EQ(4000, config.detector_update_decision.time_between_detections_ms);
  EXPECT_FLOAT_EQ(0.3f, config.detector_update_decision.distance_between_detections);

  const zirpa_fde_tracker_config tracker = zirpa_fde_create_default_tracker_config();
  EXPECT_EQ(300, tracker.size.width);
  EXPECT_EQ(300, tracker.size.height);

  zirpa_fde_detection_spec spec;
  zirpa_fde_configure_opencv_dnn_detection(&spec, "f.pb", nullptr, 300, 300, ZIRPA_COLOR_SPACE_BGR);
  EXPECT_EQ(ZIRPA_FDE_DETECTION_IMPL_DNN, spec.nn_detection_impl);
  EXPECT_EQ(ZIRPA_NN_MODEL_SOURCE_TENSORFLOW_FILE, spec.dnn.model_source.kind);
  EXPECT_STREQ("f.pb", spec.dnn.model_source.tensorflow_file.model_path);
  EXPECT_EQ(ZIRPA_COLOR_SPACE_BGR, spec.target_color_space);
  zirpa_fde_configure_winml_detection(&spec, "f.onnx", 128, 96, ZIRPA_COLOR_SPACE_RGB);
  EXPECT_EQ(ZIRPA_FDE_DETECTION_IMPL_WINML, spec.nn_detection_impl);
  EXPECT_STREQ("f.onnx", spec.winml.model_source.onnx_file.model_path);
  EXPECT_EQ(128, spec.size.width);
  EXPECT_EQ(96, spec.size.height);
  zirpa_nn_model_source source;
  zirpa_configure_onnx_in_memory_model_source("abc", 3, &source);
  zirpa_fde_configure_winml_detection_from_model_source(&spec, &source, 1, 2, ZIRPA_COLOR_SPACE_GRAY);
  EXPECT_EQ(ZIRPA_NN_MODEL_SOURCE_ONNX_IN_MEMORY, spec.winml.model_source.kind);
  EXPECT_EQ(3u, spec.winml.model_source.onnx_in_mem.size);
  zirpa_fde_configure_opencv_dnn_detection_from_model_source(&spec, &source, 1, 2, ZIRPA_COLOR_SPACE_GRAY);
  EXPECT_EQ(ZIRPA_FDE_DETECTION_IMPL_DNN, spec.nn_detection_impl);
  EXPECT_EQ(ZIRPA_COLOR_SPACE_GRAY, spec.target_color_space);
}

}  // namespace
