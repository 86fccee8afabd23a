/*
 * Builds engines from JSON text and runs frames through them, from the configuration string to the
 * finished mask. Small helpers assemble the JSON from the inside out: a model goes into an
 * implementation, that into a segmentation spec, and that into the whole configuration. The tests
 * then cover the engine kinds, the green-screen functions, the wrapper's synchronous and
 * asynchronous calls, and planar YUV input. Configurations with real models or a host callback
 * need the context from Context, while the fake engine is made with a null one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include <opencv2/imgproc.hpp>

#include "segmentation/tests/engine_test_support.h"
#include "segmentation/tests/log_capture.h"
#include "testing/eventually.h"
#include "zirpa/zirpa.h"

// Engines of every kind made from JSON configurations, driven through the wrapper classes and the
// exported functions on the photos.
namespace {

using engine_test::LoadRgb;
using engine_test::Span;

// The body holds the members of mce_config without their braces; the three closing braces end
// mce_config, vessik and the root object.
std::string Config(const std::string& body) { return R"({"vessik": {"mce_config": {)" + body + "}}}"; }

// The extra text is pasted in directly after the size object, so it must bring its own leading
// comma, as in the bbox_config cases below.
std::string Spec(const std::string& impl, int width = 256, int height = 256, const std::string& extra = "") {
  return R"({"nn_segmentation_impl": {)" + impl + R"(}, "size": {"width": )" + std::to_string(width) +
         R"(, "height": )" + std::to_string(height) + "}" + extra + "}";
}

// The default root is a placeholder that goes into the JSON as it stands; a caller with models
// elsewhere passes a real directory, as kOpenVINO does.
std::string Model(const std::string& file, const std::string& root = "${VESSIK_MODELS_ROOT_PATH}") {
  return R"("model_source": {"onnx_model": {"model_path": ")" + root + "/" + file + R"("}})";
}

const std::string kOnnx = R"("onnxrt": {"intra_threads": 1, )" + Model("selfie_segmentation_256x256_raw255.onnx") + "}";
const std::string kWinML = R"("winml": {"device_type": "cpu", )" + Model("selfie_segmentation_256x256_raw255.onnx") + "}";
const std::string kOpenVINO =
    R"("openvino": {"device_name": "CPU", )" +
    Model("selfie_segmentation_256x256_nhwc_raw255.onnx", ORVIK_PREPARED_MODELS_DIR) + "}";
// Begins with a comma because it follows a segmentation entry. The mask value of 255 is what the
// checks for 255 and for half of 255 rest on.
const std::string kMask = R"(, "frame_converter_config": {"mask_value": 255})";

// The host's own segmentation: the red channel above 100 is the person.
int32_t RedHost(const zirpa_frame* input, void*, zirpa_external_segmentation_result_callback callback, void* ctx) {
  // Wraps the frame's memory without a copy. No step is given, so rows are taken to be width * 3
  // bytes with no padding.
  const cv::Mat image(input->height, input->width, CV_8UC3, input->data);
  cv::Mat red;
  cv::extractChannel(image, red, 0);
  // The comparison yields an 8-bit matrix of 255 and 0: a red value of 101 becomes 255, while 100
  // becomes 0.
  cv::Mat scores = red > 100;
  const int32_t sizes[] = {scores.rows, scores.cols};
  // Steps are in bytes, outermost dimension first: one row, then one element.
  const uint64_t steps[] = {scores.step[0], 1};
  zirpa_ndarray_span span{scores.data, 2, sizes, steps, ZIRPA_DEPTH_8U};
  // Has to run before the function returns, since the span points at the local scores, sizes and
  // steps.
  callback(&span, ctx);
  return 0;
}

zirpa_mce_config_source_context Context() {
  zirpa_mce_config_source_context c;
  // Clears the whole struct, so members that are not set below reach the library as zero or null.
  std::memset(&c, 0, sizeof(c));
  c.models_root_dir = ORVIK_MODELS_DIR;
  c.external_segmentation.function = &RedHost;
  c.external_segmentation.low_function = &RedHost;
  return c;
}

TEST(EndToEnd, EveryEngineKindRunsFrames) {
  zirpa::testing::LogCapture log;
  struct Case {
    const char* name;
    std::string json;
    bool person;  // the mask covers the astronaut
  } cases[] = {
      {"fake", Config(R"("engine_mode": "fake", "nn_segmentation": )" + Spec(R"("fake": {})") + kMask), false},
      {"onnxrt nn_only", Config(R"("engine_mode": "nn_only", "nn_segmentation": )" + Spec(kOnnx) + kMask), true},
      {"onnxrt combined", Config(R"("engine_mode": "combined", "nn_segmentation": )" + Spec(kOnnx) + kMask), true},
      {"onnxrt decide_at_runtime",
       Config(R"("engine_mode": "decide_at_runtime", "nn_segmentation": )" + Spec(kOnnx) + kMask), true},
      {"deduce", Config(R"("engine_mode": "deduce", "nn_segmentation": )" + Spec(kOnnx) + kMask), true},
      {"winml nn_only", Config(R"("engine_mode": "nn_only", "nn_segmentation": )" + Spec(kWinML) + kMask), true},
      {"openvino nn_only", Config(R"("engine_mode": "nn_only", "nn_segmentation": )" + Spec(kOpenVINO) + kMask), true},
      {"external", Config(R"("engine_mode": "nn_only", "nn_segmentation": )" + Spec(R"("external": {})") + kMask),
       false},
      {"external in a bounding box",
       Config(R"("engine_mode": "nn_only", "nn_segmentation": )" +
              Spec(R"("external": {})", 256, 256, R"(, "bbox_config": {"step": 16})") + kMask),
       false},
      {"green screen",
       Config(R"("engine_mode": "nn_only", "nn_segmentation": )" +
              Spec(R"("green_screen": {"automation_mode": true})", 256, 256, R"(, "target_color_space": "YCrCb")") +
              kMask),
       false},
      {"switchable",
       Config(R"("engine_mode": "nn_only", "segmentations": [)" + Spec(kOnnx) + "," + Spec(kWinML) + "]" + kMask),
       true},
      {"high/low",
       Config(R"("engine_mode": "combined", "nn_segmentation": )" + Spec(kOpenVINO) +
              R"(, "nn_segmentation_low": {"low_performance_threshold_ms": 1000, "nn_segmentation": )" + Spec(kOnnx) +
              "}" + kMask),
       true},
  };
  const zirpa_mce_config_source_context context = Context();
  const cv::Mat photo = LoadRgb("astronaut.png");
  // Built from two corners, with the second one exclusive: columns 31 to 337 and rows 20 to 511.
  const cv::Rect person(cv::Point(31, 20), cv::Point(338, 512));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<zirpa::MCEWrapperOCV> wrapper;
    try {
      wrapper = std::make_unique<zirpa::MCEWrapperOCV>(c.json.data(), c.json.size(), &context);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      // Adds the captured log to the failure, as the exception text alone need not tell why
      // creation failed. The loop then goes on with the next configuration.
      for (const auto& line : log.lines()) ADD_FAILURE() << line.text;
      continue;
    }
    zirpa_nn_model_traits traits{};
    ASSERT_TRUE(wrapper->CurrentModelTraits(traits));
    // Each case keeps the width of 256, either as Spec's default or passed explicitly.
    EXPECT_EQ(256u, traits.width);
    cv::Mat mask(photo.size(), CV_8UC1, cv::Scalar(0));
    // The combined engines write a mask once their first network run is back.
    bool ok = true;
    const bool covered = orvik::testing::Eventually([&] {
      // Once a frame has failed, the short circuit stops further calls, so a later success can't
      // hide the failure.
      ok = ok && wrapper->NextFrame(photo, cv::Mat(), mask).first;
      // Cases without a person are done after one frame. For the others the mean must pass 127.5,
      // which for a mask of 0 and 255 means more than half of the box is set.
      return !c.person || cv::mean(mask(person))[0] > 0.5 * 255;
    });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(covered) << cv::mean(mask(person))[0];
    wrapper->SetLastFrameProcDuration(std::chrono::milliseconds(10));
  }
}

TEST(EndToEnd, GreenScreenAccessorsOnlyForAnOuterGreenScreen) {
  const zirpa_mce_config_source_context context = Context();
  const std::string gs = Spec(R"("green_screen": {})", 64, 64, R"(, "target_color_space": "YCrCb")");
  // The JSON is built twice, for its pointer and for its size. Both temporaries die at the end of
  // this declaration, so the text is gone when the wrapper is first used.
  zirpa::MCEWrapperOCV nnOnly(Config(R"("engine_mode": "nn_only", "nn_segmentation": )" + gs).c_str(),
                              Config(R"("engine_mode": "nn_only", "nn_segmentation": )" + gs).size(), &context);
  zirpa_mce_green_screen_colors colors{};
  ASSERT_TRUE(zirpa_mce_green_screen_get_colors(&nnOnly.GetEngine(), &colors));
  EXPECT_EQ(255, colors.key_G);
  EXPECT_TRUE(zirpa_mce_green_screen_set_key_red(&nnOnly.GetEngine(), 7));
  uint8_t red = 0;
  EXPECT_TRUE(zirpa_mce_green_screen_get_key_red(&nnOnly.GetEngine(), &red));
  EXPECT_EQ(7, red);
  zirpa_mce_green_screen_thresholds t{1, 2};
  EXPECT_TRUE(zirpa_mce_green_screen_set_thresholds(&nnOnly.GetEngine(), &t));
  double upper = 0;
  EXPECT_TRUE(zirpa_mce_green_screen_get_upper_threshold(&nnOnly.GetEngine(), &upper));
  // The thresholds were set as {1, 2}, so reading 2 here shows that the second value is the upper
  // one.
  EXPECT_EQ(2, upper);
  EXPECT_TRUE(zirpa_mce_green_screen_request_estimation(&nnOnly.GetEngine()));

  // Green screens that are not the outermost engine: one inside a bounding box, one in a combined
  // engine and one behind the runtime decision. The accessors must refuse all three.
  const std::string others[] = {
      Config(R"("engine_mode": "nn_only", "nn_segmentation": )" +
             Spec(R"("green_screen": {})", 64, 64, R"(, "target_color_space": "YCrCb", "bbox_config": {"step": 1})")),
      Config(R"("engine_mode": "combined", "nn_segmentation": )" + gs),
      Config(R"("engine_mode": "decide_at_runtime", "nn_segmentation": )" + gs),
  };
  for (const std::string& json : others) {
    zirpa::MCEWrapperOCV wrapper(json.data(), json.size(), &context);
    // A recognisable value, to prove that a refused getter leaves its output alone.
    double untouched = 42;
    EXPECT_FALSE(zirpa_mce_green_screen_get_lower_threshold(&wrapper.GetEngine(), &untouched)) << json;
    EXPECT_EQ(42, untouched);
    EXPECT_FALSE(zirpa_mce_green_screen_set_automation(&wrapper.GetEngine(), true));
  }
}

TEST(Wrappers, MaskCalculationWrapper) {
  // Names an engine mode but no segmentation, so the constructor has to throw.
  const std::string broken = Config(R"("engine_mode": "fake")");
  try {
    zirpa::MCEWrapperOCV wrapper(broken.data(), broken.size(), nullptr);
    // Reached only if the constructor did not throw.
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("mask calculation engine creation failed", e.what());
  }

  const std::string fake =
      Config(R"("engine_mode": "fake", "nn_segmentation": )" + Spec(R"("fake": {})", 64, 64) + kMask);
  zirpa::MCEWrapperOCV wrapper(fake.data(), fake.size(), nullptr);
  cv::Mat a(120, 160, CV_8UC3, cv::Scalar(1, 2, 3)), b = a.clone();
  auto [mask, flag] = wrapper.NextFrame(a);
  // cv::Mat takes rows then columns, while cv::Size takes width then height, so a 120 by 160
  // matrix has size (160, 120).
  ASSERT_EQ(cv::Size(160, 120), mask.size());
  EXPECT_EQ(255, mask.at<uint8_t>(60, 80));
  EXPECT_EQ(0, mask.at<uint8_t>(0, 0));
  // Another buffer of the same geometry: only the data pointer changes.
  EXPECT_EQ(cv::Size(160, 120), wrapper.NextFrame(b).first.size());
  // A frame of another geometry does not fit the bound spans: the export fails, an empty mask.
  const cv::Mat other(60, 80, CV_8UC3, cv::Scalar(0));
  auto failed = wrapper.NextFrame(other);
  EXPECT_TRUE(failed.first.empty());
  EXPECT_FALSE(failed.second);

  // Asynchronously, after a restart (which rebinds the spans).
  ASSERT_TRUE(wrapper.Restart(0));
  // A second restart straight after the first, with no frame in between, must succeed too.
  ASSERT_TRUE(wrapper.Restart(0));
  cv::Mat out(120, 160, CV_8UC1, cv::Scalar(0));
  // Atomic because the completion callback may run on another thread; it counts successful results
  // only.
  std::atomic<int> completions{0};
  uint64_t id = 0;
  ASSERT_TRUE(wrapper.NextFrameAsync(
      a, cv::Mat(), out,
      [](const zirpa_mce_next_frame_async_result* r, void* user) {
        if (r->success) ++*static_cast<std::atomic<int>*>(user);
      },
      &completions, &id));
  // Ten billion milliseconds is about 115 days and doesn't fit in 32 bits, so the timeout must
  // survive as a 64-bit value; the wait is meant to end by completion.
  EXPECT_TRUE(wrapper.WaitForAsyncResult(std::chrono::milliseconds(10'000'000'000)));
  zirpa_mce_next_frame_async_result result{};
  wrapper.GetAsyncResult(result);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(id, result.request_id);
  // Polls, since the wait may return before the callback has been run.
  EXPECT_TRUE(orvik::testing::Eventually([&] { return completions == 1; }));
  EXPECT_EQ(255, out.at<uint8_t>(60, 80));
}

// Planar YUV frames (the buffer 3/2 the picture's height): the wrapper's mask is the picture's size and
// matches the mask of the same photo given as RGB.
TEST(Wrappers, PlanarYuvFramesGiveMasksOfThePicture) {
  const zirpa_mce_config_source_context context = Context();
  const cv::Mat photo = LoadRgb("astronaut.png");
  const std::string rgbJson = Config(R"("engine_mode": "nn_only", "nn_segmentation": )" + Spec(kOnnx) + kMask);
  zirpa::MCEWrapperOCV rgb(rgbJson.data(), rgbJson.size(), &context);
  // Cloned so that the reference has storage of its own, independent of the wrapper that made it.
  const cv::Mat reference = rgb.NextFrame(photo).first.clone();
  ASSERT_EQ(photo.size(), reference.size());
  for (const bool nv12 : {true, false}) {
    SCOPED_TRACE(nv12 ? "NV12" : "YUV420");
    const std::string json = Config(std::string(R"("frames_color_space": ")") + (nv12 ? "NV12" : "YUV420") +
                                    R"(", "engine_mode": "nn_only", "nn_segmentation": )" + Spec(kOnnx) + kMask);
    zirpa::MCEWrapperOCV wrapper(json.data(), json.size(), &context);
    const cv::Mat frame = engine_test::ToPlanarYuv(photo, nv12);
    const auto [mask, flag] = wrapper.NextFrame(frame);
    // Compares with the photo and not with the frame, whose buffer is half as high again: 768 rows
    // for a picture of 512.
    ASSERT_EQ(photo.size(), mask.size());
    // Asks for a close overlap and not equality, because 4:2:0 frames store colour at reduced
    // resolution and the network sees slightly different pixels.
    EXPECT_GT(engine_test::IoU(reference, mask), 0.95);
  }
}

}  // namespace
