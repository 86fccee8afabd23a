#include <gtest/gtest.h>

#include <string>

#include <opencv2/imgproc.hpp>

#include "segmentation/tests/engine_test_support.h"
#include "segmentation/tests/log_capture.h"
#include "testing/eventually.h"
#include "zirpa/zirpa.h"

// Face rectangles through the exported functions, on the decoded BlazeFace model and the photos.
namespace {

using engine_test::LoadRgb;
using engine_test::Span;

const std::string kFrontModel = std::string(ORVIK_PREPARED_MODELS_DIR) + "/blazeface_front_128x128_decoded.onnx";

// The face of astronaut.png (512 x 512) as the model's facts give it: centre (0.439, 0.251), side
// 0.181 of the picture.
const cv::Rect kAstronautFace(static_cast<int>((0.439 - 0.0905) * 512), static_cast<int>((0.251 - 0.0905) * 512),
                              static_cast<int>(0.181 * 512), static_cast<int>(0.181 * 512));

zirpa_fde_engine_config WinMLConfig() {
  zirpa_fde_engine_config config = zirpa_fde_create_default_config();
  zirpa_fde_configure_winml_detection(&config.nn_detection, kFrontModel.c_str(), 128, 128, ZIRPA_COLOR_SPACE_RGB);
  return config;
}

// Feeds the frame until the engine reports a face (the detector runs on its worker).
cv::Rect FindFace(zirpa_fde_engine* engine, const cv::Mat& frame) {
  const zirpa_frame_span span = Span(frame);
  zirpa_fde_result r{};
  EXPECT_TRUE(orvik::testing::Eventually([&] {
    r = zirpa_fde_engine_next_frame(engine, &span);
    return r.width > 0;
  }));
  return {r.x, r.y, r.width, r.height};
}

void ExpectNear(const cv::Rect& want, const cv::Rect& got, int tolerance) {
  EXPECT_NEAR(want.x, got.x, tolerance) << got;
  EXPECT_NEAR(want.y, got.y, tolerance) << got;
  EXPECT_NEAR(want.width, got.width, tolerance) << got;
  EXPECT_NEAR(want.height, got.height, tolerance) << got;
}

TEST(FaceDetection, FindsTheAstronautsFaceOnFramesOfChangingSize) {
  zirpa::testing::LogCapture log;
  const zirpa_fde_engine_config config = WinMLConfig();
  zirpa_fde_engine* engine = nullptr;
  ASSERT_EQ(0, zirpa_fde_engine_create(&config, &engine));
  EXPECT_FALSE(log.Matching("WinML Face Detector").empty());
  EXPECT_FALSE(log.Matching("Time Face Detection Call Decision: interval 4000").empty());

  const cv::Mat photo = LoadRgb("astronaut.png");
  ExpectNear(kAstronautFace, FindFace(engine, photo), 8);

  // The same picture at 1280 x 720: the rectangle follows the frame's scale.
  cv::Mat wide;
  cv::resize(photo, wide, cv::Size(1280, 720));
  const cv::Rect scaled(kAstronautFace.x * 1280 / 512, kAstronautFace.y * 720 / 512, kAstronautFace.width * 1280 / 512,
                        kAstronautFace.height * 720 / 512);
  const zirpa_frame_span span = Span(wide);
  zirpa_fde_result r{};
  EXPECT_TRUE(orvik::testing::Eventually([&] {
    r = zirpa_fde_engine_next_frame(engine, &span);
    return std::abs(r.width - scaled.width) < 20;
  }));
  ExpectNear(scaled, {r.x, r.y, r.width, r.height}, 20);
  EXPECT_EQ(0, zirpa_fde_engine_destroy(engine));
}

// The photo as planar YUV buffers (3/2 its height): the face is found where it is in the picture.
TEST(FaceDetection, FindsTheFaceOnPlanarYuvFrames) {
  const cv::Mat photo = LoadRgb("astronaut.png");
  for (const auto space : {ZIRPA_COLOR_SPACE_NV12, ZIRPA_COLOR_SPACE_YUV420}) {
    SCOPED_TRACE(space);
    zirpa_fde_engine_config config = WinMLConfig();
    config.frames_color_space = space;
    zirpa_fde_engine* engine = nullptr;
    ASSERT_EQ(0, zirpa_fde_engine_create(&config, &engine));
    ExpectNear(kAstronautFace, FindFace(engine, engine_test::ToPlanarYuv(photo, space == ZIRPA_COLOR_SPACE_NV12)), 8);
    EXPECT_EQ(0, zirpa_fde_engine_destroy(engine));
  }
}

TEST(FaceDetection, NoFaceOnACupBelowTheMinimumScore) {
  const zirpa_fde_engine_config config = WinMLConfig();
  zirpa::FDEWrapperOCV wrapper(config);
  const cv::Mat cup = LoadRgb("coffee.png");
  // The detector's best score there is about 0.28, below 0.7: no face, whatever the number of frames.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(cv::Rect(), wrapper.NextFrame(cup));
}

TEST(FaceDetection, JsonConfigurationThroughTheWrapper) {
  const std::string json = R"({"vessik": {"fde_config": {
      "nn_detection": {"nn_detection_impl": {"winml": {"model_source": {"onnx_model":
          {"model_path": "${VESSIK_MODELS_ROOT_PATH}/blazeface_front_128x128_decoded.onnx"}}}},
          "size": {"width": 128, "height": 128}},
      "tracker_config": {"size": {"width": 256, "height": 256}}}}})";
  const std::string root = ORVIK_PREPARED_MODELS_DIR;
  zirpa_fde_config_source_context context{};
  context.models_root_dir = root.c_str();
  zirpa::FDEWrapperOCV wrapper(json.data(), json.size(), &context);
  const cv::Mat photo = LoadRgb("astronaut.png");
  cv::Rect face;
  EXPECT_TRUE(orvik::testing::Eventually([&] {
    face = wrapper.NextFrame(photo);
    return face.width > 0;
  }));
  ExpectNear(kAstronautFace, face, 8);
}

TEST(FaceDetection, FailuresOfTheExports) {
  zirpa::testing::LogCapture log;
  // The default configuration asks for the OpenCV DNN detector, which is not built in.
  const zirpa_fde_engine_config defaults = zirpa_fde_create_default_config();
  zirpa_fde_engine* engine = nullptr;
  EXPECT_EQ(1, zirpa_fde_engine_create(&defaults, &engine));
  const auto dnn = log.Matching("Support for OpenCV DNN module has not been compiled in");
  ASSERT_FALSE(dnn.empty());
  EXPECT_EQ(ZIRPA_LOG_LEVEL_ERROR, dnn.back().level);
  EXPECT_THROW(zirpa::FDEWrapperOCV{defaults}, std::runtime_error);
  try {
    zirpa::FDEWrapperOCV wrapper(defaults);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("face detection engine creation failed", e.what());
  }

  // A model file that is not there: the Windows ML error with its code.
  zirpa_fde_engine_config missing = zirpa_fde_create_default_config();
  zirpa_fde_configure_winml_detection(&missing.nn_detection, "/nonexistent/face.onnx", 128, 128,
                                      ZIRPA_COLOR_SPACE_RGB);
  log.Clear();
  EXPECT_EQ(1, zirpa_fde_engine_create(&missing, &engine));
  EXPECT_FALSE(log.Matching("The system cannot find the file specified.").empty());

  log.Clear();
  EXPECT_EQ(0, zirpa_fde_destroy_parsed_config(nullptr));
  EXPECT_FALSE(log.Matching("Destroying face detection engine parsed_config").empty());
  EXPECT_EQ(0, zirpa_fde_engine_destroy(nullptr));

  // A frame the converter cannot take gives the all-zero rectangle.
  const zirpa_fde_engine_config config = WinMLConfig();
  ASSERT_EQ(0, zirpa_fde_engine_create(&config, &engine));
  zirpa_frame_span bad{};
  const zirpa_fde_result r = zirpa_fde_engine_next_frame(engine, &bad);
  EXPECT_EQ(0, r.x | r.y | r.width | r.height);
  EXPECT_EQ(0, zirpa_fde_engine_destroy(engine));
}

TEST(FaceDetection, ApartmentExports) {
  EXPECT_FALSE(zirpa_winrt_init_apartment(static_cast<zirpa_winrt_apartment_type>(2)));
  EXPECT_TRUE(zirpa_winrt_init_apartment(ZIRPA_WINRT_APARTMENT_MULTI_THREADED));
  EXPECT_TRUE(zirpa_winrt_init_apartment(ZIRPA_WINRT_APARTMENT_MULTI_THREADED));
  // The other type on an initialised thread is refused.
  EXPECT_FALSE(zirpa_winrt_init_apartment(ZIRPA_WINRT_APARTMENT_SINGLE_THREADED));
  EXPECT_TRUE(zirpa_winrt_uninit_apartment());
  EXPECT_TRUE(zirpa_winrt_uninit_apartment());
  EXPECT_TRUE(zirpa_winrt_is_supported());
  EXPECT_THROW(zirpa::WinRTApartment{static_cast<zirpa_winrt_apartment_type>(2)}, std::runtime_error);
  { zirpa::WinRTApartment apartment(ZIRPA_WINRT_APARTMENT_SINGLE_THREADED); }
  EXPECT_TRUE(zirpa_winrt_init_apartment(ZIRPA_WINRT_APARTMENT_MULTI_THREADED));
  EXPECT_TRUE(zirpa_winrt_uninit_apartment());
}

}  // namespace
