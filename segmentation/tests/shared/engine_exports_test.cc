/*
 * Exercises the exported C functions of the segmentation engine from the caller's side, checking
 * status codes, masks and log lines. The tests build a JSON configuration, turn it into an engine
 * directly or through a parsed record, wrap OpenCV images as frame spans, and pass them to the
 * synchronous or asynchronous frame functions. The fake implementation serves for exact checks of
 * geometry, flags and configuration decisions, while the ONNX model is judged by how well its
 * masks cover a known photo. An engine keeps state between frames: the first frame after creation
 * or restart fixes the geometry for those that follow, so the order of calls matters in these
 * tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "segmentation/tests/engine_test_support.h"
#include "segmentation/tests/log_capture.h"
#include "testing/temp_dir.h"
#include "zirpa/aes_crypt.h"
#include "zirpa/zirpa.h"

namespace {

using engine_test::LoadRgb;
using engine_test::Span;
using orvik::testing::TempDir;
using orvik::testing::WriteFile;

// Wraps the members of mce_config in the outer objects. The body brings neither its own braces nor
// a trailing comma, because the three closing braces for mce_config, vessik and the document are
// added here.
std::string Config(const std::string& body) { return R"({"vessik": {"mce_config": {)" + body + "}}}"; }

// A mask value of 255 is what lets the tests expect exactly 255 inside the fake mask; the NV12
// test leaves that setting out and expects 1 instead.
const std::string kFakeConfig = Config(R"(
  "engine_mode": "fake",
  "nn_segmentation": {"nn_segmentation_impl": {"fake": {}}, "size": {"width": 256, "height": 144}},
  "frame_converter_config": {"mask_value": 255})");

// The extra text lands straight after the last member, so a non-empty one must begin with its own
// comma. The model path holds a placeholder for the models directory, which is why the tests using
// this configuration pass a context with models_root_dir set.
std::string OnnxConfig(const std::string& mode, const std::string& extra = "") {
  return Config(R"(
    "engine_mode": ")" + mode + R"(",
    "nn_segmentation": {
      "nn_segmentation_impl": {"onnxrt": {"inter_threads": 1, "intra_threads": 2, "model_source":
        {"onnx_model": {"model_path": "${VESSIK_MODELS_ROOT_PATH}/selfie_segmentation_256x256_raw255.onnx"}}}},
      "size": {"width": 256, "height": 256}},
    "frame_converter_config": {"mask_value": 255})" + extra);
}

// Owns one engine handle and destroys it on every way out of a test, including the early return of
// a failed ASSERT. If creation failed the handle is still null, and destroying null returns 0, so
// the destructor's check holds then too. Buffers declared after an Engine go away before it does,
// so asynchronous work on them has to be finished by the end of the test.
struct Engine {
  zirpa_mce_engine* handle = nullptr;
  ~Engine() { EXPECT_EQ(0, zirpa_mce_engine_destroy(handle)); }
};

// The desktop application's warm-up: parse, copy the record, create, drop the parsed config,
// traits, one frame of the model's input size, destroy.
void WarmUp(const std::string& json, int expectedWidth, int expectedHeight, bool fake = false) {
  TempDir dir;
  WriteFile(dir / "config.json", json);
  zirpa_mce_config_source_context context;
  std::memset(&context, 0, sizeof(context));
  // The context stores only the pointer from c_str(), so this string has to stay alive and
  // unchanged until parsing is done.
  const std::string root = ORVIK_MODELS_DIR;
  context.models_root_dir = root.c_str();
  zirpa_mce_parsed_config* parsed = nullptr;
  ASSERT_EQ(0, zirpa_mce_parse_json_file_config((dir / "config.json").c_str(), &context, &parsed));
  const zirpa_mce_engine_config* record = zirpa_mce_get_parsed_config(parsed);
  ASSERT_NE(nullptr, record);
  zirpa_mce_engine_config copy;
  // The copy is shallow: pointers inside the record still lead to memory owned by the parsed
  // configuration. That is why the parsed configuration is destroyed only after creation has
  // returned, and why the later restart shows that the engine no longer depends on it.
  std::memcpy(&copy, record, sizeof(copy));
  zirpa_mce_engine* engine = nullptr;
  ASSERT_EQ(0, zirpa_mce_engine_create(&copy, &engine));
  ASSERT_NE(nullptr, engine);
  ASSERT_EQ(0, zirpa_mce_destroy_parsed_config(parsed));
  zirpa_nn_model_traits traits{};
  // The traits give the input size of the current model, 256 x 144 for the fake configuration. The
  // frame below is built from them, with height as the row count and width as the column count.
  ASSERT_TRUE(zirpa_mce_engine_get_current_model_traits(engine, &traits));
  EXPECT_EQ(static_cast<uint32_t>(expectedWidth), traits.width);
  EXPECT_EQ(static_cast<uint32_t>(expectedHeight), traits.height);
  cv::Mat frame(static_cast<int>(traits.height), static_cast<int>(traits.width), CV_8UC3, cv::Scalar(90, 80, 70));
  cv::Mat mask(frame.size(), CV_8UC1, cv::Scalar(0));
  const zirpa_frame_span f = Span(frame), m = Span(mask);
  bool written = false;
  // The same mask span serves as third and fourth argument here, while the call after the restart
  // passes null as the third; the engine has to accept both forms.
  EXPECT_TRUE(zirpa_mce_engine_next_frame_ext_mem(engine, &f, &m, &m, &written));

  // The record's spec array went with the parsed configuration; a restart still works.
  EXPECT_EQ(0, zirpa_mce_engine_restart(engine, 0));
  EXPECT_TRUE(zirpa_mce_engine_next_frame_ext_mem(engine, &f, nullptr, &m, &written));
  // Out of range: the old engine stays; the fake engine always takes the first spec.
  EXPECT_EQ(fake ? 0 : 1, zirpa_mce_engine_restart(engine, 5));
  // Traits must remain readable whichever way the restart went: refused with the old ONNX engine
  // kept, or accepted by the fake one.
  EXPECT_TRUE(zirpa_mce_engine_get_current_model_traits(engine, &traits));
  EXPECT_EQ(0, zirpa_mce_engine_destroy(engine));
}

TEST(MceEngineExports, WarmUpSequenceOnTheFakeEngine) { WarmUp(kFakeConfig, 256, 144, true); }

TEST(MceEngineExports, WarmUpSequenceOnOnnxRuntimeWithTheRealModel) {
  // A failed ASSERT inside WarmUp returns from WarmUp alone, so the second mode is still tried
  // when the first one fails.
  WarmUp(OnnxConfig("nn_only"), 256, 256);
  WarmUp(OnnxConfig("deduce"), 256, 256);
}

TEST(MceEngineExports, FakeEngineFramesInEveryForm) {
  Engine e;
  ASSERT_EQ(0, zirpa_mce_engine_create_from_json_string(kFakeConfig.data(), kFakeConfig.size(), nullptr, &e.handle));
  cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(1, 2, 3));
  const zirpa_frame_span f = Span(frame);
  bool flag = false;
  // The returned frame is memory of the engine, not of the caller, so it is not freed here. A
  // second call with the same input gives back the same pointer but sets the flag to false, so the
  // flag, not the pointer, tells the two calls apart.
  const zirpa_frame* out = zirpa_mce_engine_next_frame(e.handle, &f, &flag);
  ASSERT_NE(nullptr, out);
  EXPECT_TRUE(flag);
  EXPECT_EQ(1280, out->width);
  EXPECT_EQ(720, out->height);
  // The centre pixel of the mask, row 360 and column 640. The index counts 1280 bytes per row, so
  // it relies on one byte per pixel and rows without padding.
  EXPECT_EQ(255, static_cast<const uint8_t*>(out->data)[360 * 1280 + 640]);
  EXPECT_EQ(out, zirpa_mce_engine_next_frame(e.handle, &f, &flag));
  EXPECT_FALSE(flag);

  zirpa_mce_next_frame_async_result result{};
  // No asynchronous frame has been requested yet, so the query returns false, yet it still fills
  // in the result: an error value and request id 0.
  EXPECT_FALSE(zirpa_mce_engine_get_async_result(e.handle, &result));
  EXPECT_EQ(22, result.error_value);
  EXPECT_EQ(0u, result.request_id);

  cv::Mat mask(720, 1280, CV_8UC1, cv::Scalar(0));
  const zirpa_frame_span m = Span(mask);
  // Shared between the callback and the test body. Only the counter is atomic; the id is a plain
  // field guarded by the order of writes in the callback.
  struct Seen {
    std::atomic<int> calls{0};
    uint64_t id = 0;
  } seen;
  auto callback = [](const zirpa_mce_next_frame_async_result* r, void* user) {
    auto* s = static_cast<Seen*>(user);
    // The id is stored before the counter goes up, so a thread that reads a count of 1 also sees
    // the id that belongs to it.
    s->id = r->request_id;
    ++s->calls;
  };
  // The lambda captures nothing, so it converts to a plain C function pointer and reaches its
  // state through the user pointer. The frame, the mask and seen must all stay alive until the
  // request has finished.
  ASSERT_TRUE(zirpa_mce_engine_next_frame_async(e.handle, &f, nullptr, &m, callback, &seen, nullptr));
  // Waiting comes before any look at seen or the mask, since the request could still be writing to
  // them. The limit keeps a stuck request from hanging the test for good.
  EXPECT_TRUE(zirpa_mce_engine_wait_for_async_result_for(e.handle, 10000));
  EXPECT_TRUE(zirpa_mce_engine_get_async_result(e.handle, &result));
  EXPECT_EQ(1u, result.request_id);  // the id went to the handle's own field
  EXPECT_EQ(1, seen.calls.load());
  EXPECT_EQ(1u, seen.id);
  EXPECT_EQ(255, mask.at<uint8_t>(360, 640));
  EXPECT_FALSE(zirpa_mce_engine_next_frame_async_in_progress(e.handle));
  zirpa_mce_set_last_frame_proc_duration(e.handle, 12);

  // After a restart another frame size is fine.
  ASSERT_EQ(0, zirpa_mce_engine_restart(e.handle, 0));
  cv::Mat small(240, 320, CV_8UC3, cv::Scalar(0));
  const zirpa_frame_span s = Span(small);
  out = zirpa_mce_engine_next_frame(e.handle, &s, &flag);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(320, out->width);
}

// A first 320 x 240 RGB frame is accepted and sets the geometry; later frames or masks that differ
// must be refused. The flag is set to true before the refused frames, so finding it false shows
// that the export cleared it itself.
TEST(MceEngineExports, FramesOfAnotherGeometryAreRejected) {
  zirpa::testing::LogCapture log;
  Engine e;
  ASSERT_EQ(0, zirpa_mce_engine_create_from_json_string(kFakeConfig.data(), kFakeConfig.size(), nullptr, &e.handle));
  cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(0)), mask(240, 320, CV_8UC1);
  zirpa_frame_span f = Span(frame), m = Span(mask);
  bool flag = true;
  ASSERT_TRUE(zirpa_mce_engine_next_frame_ext_mem(e.handle, &f, nullptr, &m, &flag));

  cv::Mat smaller(120, 160, CV_8UC3), smallerMask(120, 160, CV_8UC1);
  // One span differs in size, the other keeps 320 x 240 but has four channels instead of three;
  // either difference is enough for a refusal.
  const zirpa_frame_span bad[] = {Span(smaller), Span(cv::Mat(240, 320, CV_8UC4))};
  for (const auto& b : bad) {
    flag = true;
    EXPECT_FALSE(zirpa_mce_engine_next_frame_ext_mem(e.handle, &b, nullptr, &m, &flag));
    EXPECT_FALSE(flag);
  }
  // The frame matches this time and only the mask is of another size, which shows that the mask's
  // geometry is compared as well.
  const zirpa_frame_span badMask = Span(smallerMask);
  EXPECT_FALSE(zirpa_mce_engine_next_frame_ext_mem(e.handle, &f, nullptr, &badMask, &flag));
  EXPECT_FALSE(log.Matching("differs from the first one since creation or restart").empty());

  // Geometry checks of the first frame after a restart.
  struct Case {
    zirpa_frame_span frame;
    zirpa_frame_span mask;
  };
  cv::Mat gray(240, 320, CV_8UC1);
  zirpa_frame_span shortStride = f;
  // A row of 320 RGB pixels needs 320 * 3 = 960 bytes, so a stride of 320 would make the rows
  // overlap.
  shortStride.stride = 320;
  zirpa_frame_span noData = f;
  noData.data = nullptr;
  const Case cases[] = {
      {Span(gray), m},                    // not the RGB frames of the configuration
      {shortStride, m},                   // a row does not fit its stride
      {noData, m},                        // no pixels
      {f, Span(cv::Mat(240, 320, CV_8UC3))},  // a mask needs one channel
      {f, Span(cv::Mat(241, 320, CV_8UC1))},  // of the frame's size
  };
  for (const Case& c : cases) {
    // Restarting before each case makes its frame the first one again. Without that, the
    // comparison with the earlier frame could refuse it before the check under test had a say.
    ASSERT_EQ(0, zirpa_mce_engine_restart(e.handle, 0));
    flag = true;
    EXPECT_FALSE(zirpa_mce_engine_next_frame_ext_mem(e.handle, &c.frame, nullptr, &c.mask, &flag));
    EXPECT_FALSE(flag);
  }
  // After the whole run of refusals and one more restart, the original frame and mask must work
  // again.
  ASSERT_EQ(0, zirpa_mce_engine_restart(e.handle, 0));
  EXPECT_TRUE(zirpa_mce_engine_next_frame_ext_mem(e.handle, &f, nullptr, &m, &flag));
}

TEST(MceEngineExports, Nv12FramesNeedWholeChromaRows) {
  const std::string json = Config(R"(
    "engine_mode": "fake", "frames_color_space": "NV12",
    "nn_segmentation": {"nn_segmentation_impl": {"fake": {}}, "size": {"width": 64, "height": 64}})");
  Engine e;
  ASSERT_EQ(0, zirpa_mce_engine_create_from_json_string(json.data(), json.size(), nullptr, &e.handle));
  // An NV12 buffer has 3/2 the rows of its picture, so 360 rows hold 240 rows of luma and 120 of
  // chroma. With 361 rows there is no whole picture height. The mask has the height of the
  // picture, 240, not that of the buffer.
  cv::Mat odd(361, 640, CV_8UC1), mask(240, 640, CV_8UC1);
  const zirpa_frame_span o = Span(odd), m = Span(mask);
  EXPECT_FALSE(zirpa_mce_engine_next_frame_ext_mem(e.handle, &o, nullptr, &m, nullptr));
  cv::Mat nv12(360, 640, CV_8UC1, cv::Scalar(128));
  const zirpa_frame_span n = Span(nv12);
  bool written = false;
  // No restart lies between the refused buffer and this one, so a refused first frame must not fix
  // the geometry for later frames.
  EXPECT_TRUE(zirpa_mce_engine_next_frame_ext_mem(e.handle, &n, nullptr, &m, &written));
  EXPECT_TRUE(written);
  EXPECT_EQ(1, mask.at<uint8_t>(120, 320));  // the circle, in the caller's memory (mask value 1)
  EXPECT_EQ(0, mask.at<uint8_t>(0, 0));
}

TEST(MceEngineExports, FactoryDecisionTable) {
  zirpa::testing::LogCapture log;
  // Each row pairs a configuration with the status that creation must return and a text that must
  // then be found in the log. The text shows which branch was taken, which a status of 0 or 1
  // alone could not.
  struct Case {
    std::string json;
    int status;
    std::string line;
  } cases[] = {
      {Config(R"("engine_mode": "fake")"), 1, "At least one segmentation spec must be defined"},
      {Config(R"("engine_mode": "combined")"), 1, "At least one segmentation spec must be defined"},
      {Config(R"("engine_mode": "deduce", "nn_segmentation": {"nn_segmentation_impl": {"fake": {}},
          "size": {"width": 64, "height": 64}})"),
       0, "Deduced combined engine mode"},
      {Config(R"("engine_mode": "nn_only", "nn_segmentation": {"nn_segmentation_impl": {"fake": {}},
          "size": {"width": 64, "height": 64}}, "nn_only_engine_config": {"blur_size": 3})"),
       0, "Using fake segmentation [0]"},
      {Config(R"("engine_mode": "combined", "nn_segmentation": {"nn_segmentation_impl": {"fake": {}},
          "size": {"width": 64, "height": 64}}, "combined_engine_config": {"iou_threshold": 0})"),
       0, "Using PeriodicModelUpdateDecision: period 3"},
      {Config(R"("engine_mode": "nn_only", "nn_segmentation": {"nn_segmentation_impl": {"apple_vision": {}}})"), 1,
       "Support for Apple Vision based segmentation is not available on this platform"},
      {Config(R"("engine_mode": "nn_only", "nn_segmentation": {"nn_segmentation_impl": {"coreml":
          {"model_source": {"onnx_model": {"model_path": "m.onnx"}}}}})"),
       1, "CoreML is not available on your platform"},
      {Config(R"("engine_mode": "nn_only", "nn_segmentation": {"nn_segmentation_impl": {"pyscript":
          {"model_path": "m.py"}}})"),
       1, "Support for segmentation executing python script is disabled"},
      {Config(R"("engine_mode": "nn_only", "nn_segmentation": {"nn_segmentation_impl": {"dnn":
          {"model_source": {"onnx_model": {"model_path": "m.onnx"}}}}})"),
       1, "Support for OpenCV DNN module has not been compiled in"},
      {Config(R"("engine_mode": "nn_only", "nn_segmentation": {"nn_segmentation_impl": {"onnxrt":
          {"model_source": {"onnx_model": {"model_path": "/nonexistent/m.onnx"}}}}})"),
       1, "Unable to read model from file /nonexistent/m.onnx"},
      {Config(R"("engine_mode": "decide_at_runtime", "nn_segmentation": {"nn_segmentation_impl": {"fake": {}},
          "size": {"width": 64, "height": 64}})"),
       0, "StatsBasedRuntimeEngineSelector configuration - cpu_threshold: 30, fps_threshold 15, "
          "wait_time_switch_to_combined 500 ms, wait_time_switch_to_nn_only 500 ms."},
      // Two specs: the internal switching algorithm, or the high/low switch with a threshold.
      {Config(R"("engine_mode": "nn_only", "segmentations": [
          {"nn_segmentation_impl": {"fake": {}}, "size": {"width": 64, "height": 64}},
          {"nn_segmentation_impl": {"fake": {}}, "size": {"width": 32, "height": 32}}])"),
       0, "Multiple segmentation specs are defined - the internal switching algorithm will be used."},
      {Config(R"("engine_mode": "nn_only",
          "nn_segmentation": {"nn_segmentation_impl": {"fake": {}}, "size": {"width": 64, "height": 64}},
          "nn_segmentation_low": {"low_performance_threshold_ms": 100,
              "nn_segmentation": {"nn_segmentation_impl": {"fake": {}}, "size": {"width": 32, "height": 32}}})"),
       0, "Using fake segmentation [1]"},
      {Config(R"("engine_mode": "nn_only", "nn_segmentation": {"nn_segmentation_impl": {"fake": {}},
          "size": {"width": 64, "height": 64}, "bbox_config": {"step": 16}})"),
       0, "Neural network bounding box mechanism: "},
      {Config(R"("engine_mode": "nn_only", "nn_segmentation": {"nn_segmentation_impl": {"winml":
          {"model_source": {"onnx_model": {"model_path": "/nonexistent/m.onnx"}}}}})"),
       1, "[-2147024894]: The system cannot find the file specified."},
      {Config(R"("engine_mode": "nn_only", "nn_segmentation": {"nn_segmentation_impl": {"openvino":
          {"model_source": {"onnx_model": {"model_path": "/nonexistent/m.onnx"}}, "device_name": "CPU"}}})"),
       1, "Model file /nonexistent/m.onnx cannot be opened!"},
  };
  for (const Case& c : cases) {
    // Neighbouring rows can expect the same text, as the first two do, so lines left over from the
    // previous row would let a row pass without having logged anything.
    log.Clear();
    zirpa_mce_engine* engine = nullptr;
    // The checks in this loop do not end the test, so one wrong row still leaves the others to
    // run; the expected text is printed to tell which row failed.
    EXPECT_EQ(c.status, zirpa_mce_engine_create_from_json_string(c.json.data(), c.json.size(), nullptr, &engine))
        << c.line;
    EXPECT_FALSE(log.Matching(c.line).empty()) << c.line;
    if (c.status == 0) {
      EXPECT_EQ(0, zirpa_mce_engine_destroy(engine));
    } else {
      EXPECT_EQ(nullptr, engine);
    }
  }

  // A caller-filled record with values the reader never writes fails cleanly.
  engine_test::TestConfig record;
  // One valid fake spec is present, so the unknown engine mode is the only reason for the first
  // failure. The mode is then set back to a valid value, leaving the unknown implementation as the
  // only reason for the second.
  record.AddSpec(ZIRPA_MCE_SEGMENTATION_IMPL_FAKE, 64, 64);
  record.config.engine_mode = static_cast<zirpa_mce_engine_mode>(17);
  zirpa_mce_engine* engine = nullptr;
  EXPECT_EQ(1, zirpa_mce_engine_create(record.Get(), &engine));
  record.config.engine_mode = ZIRPA_MCE_ENGINE_MODE_NN_ONLY;
  record.specs[0].nn_segmentation_impl = static_cast<zirpa_mce_segmentation_impl>(42);
  EXPECT_EQ(1, zirpa_mce_engine_create(record.Get(), &engine));
  // Null is treated differently at the two ends: creating from a null record is an error, while
  // destroying a null engine succeeds.
  EXPECT_EQ(1, zirpa_mce_engine_create(nullptr, &engine));
  EXPECT_EQ(0, zirpa_mce_engine_destroy(nullptr));
}

// The real model through the exported functions: the person on the photo is covered, an empty
// wall stays (nearly) empty.
TEST(MceEngineExports, NNOnlyMasksOnPhotos) {
  const std::string root = ORVIK_MODELS_DIR;
  zirpa_mce_config_source_context context;
  std::memset(&context, 0, sizeof(context));
  context.models_root_dir = root.c_str();
  const std::string json = OnnxConfig("nn_only");
  Engine e;
  ASSERT_EQ(0, zirpa_mce_engine_create_from_json_string(json.data(), json.size(), &context, &e.handle));
  cv::Mat photo = LoadRgb("astronaut.png");  // 512 x 512
  cv::Mat mask(photo.size(), CV_8UC1, cv::Scalar(0));
  const zirpa_frame_span f = Span(photo), m = Span(mask);
  bool written = false;
  ASSERT_TRUE(zirpa_mce_engine_next_frame_ext_mem(e.handle, &f, nullptr, &m, &written));
  ASSERT_TRUE(written);
  // The rectangle runs from its first corner up to but not including the second, so it is 307 wide
  // and 492 high. The mask reaches 255 where the person is, so a mean above 0.6 * 255 = 153 means
  // that roughly 60 percent of the box is covered.
  const cv::Rect person(cv::Point(31, 20), cv::Point(338, 512));
  EXPECT_GT(cv::mean(mask(person))[0], 0.6 * 255);
  // The arguments are row, then column: 0.3 * 512 gives row 153 and 0.44 * 512 gives column 225.
  EXPECT_EQ(255, mask.at<uint8_t>(static_cast<int>(0.3 * 512), static_cast<int>(0.44 * 512)));  // the face

  cv::Mat wall(512, 512, CV_8UC3);
  // Integer division brightens the wall by one step every 16 rows, from 150 at the top to 181 at
  // the bottom in the first channel, so it is a soft gradient and not one flat colour.
  for (int y = 0; y < 512; ++y) wall.row(y).setTo(cv::Scalar(150 + y / 16, 140 + y / 16, 130 + y / 16));
  const zirpa_frame_span w = Span(wall);
  ASSERT_TRUE(zirpa_mce_engine_next_frame_ext_mem(e.handle, &w, nullptr, &m, &written));
  // At most about 5 percent of the pixels, fewer than 13107 of 262144, may be set. The mask buffer
  // still held the person from the previous call, so this also shows that the new result replaced
  // the old one.
  EXPECT_LT(cv::countNonZero(mask), 512 * 512 / 20);
}

TEST(MceEngineExports, NNOnlyMasksOnPlanarYuvFrames) {
  const std::string root = ORVIK_MODELS_DIR;
  zirpa_mce_config_source_context context;
  std::memset(&context, 0, sizeof(context));
  context.models_root_dir = root.c_str();
  const std::string json = OnnxConfig("nn_only", R"(, "frames_color_space": "YUV420")");
  Engine e;
  ASSERT_EQ(0, zirpa_mce_engine_create_from_json_string(json.data(), json.size(), &context, &e.handle));
  cv::Mat i420;
  cv::cvtColor(LoadRgb("astronaut.png"), i420, cv::COLOR_RGB2YUV_I420);  // 768 rows: luma, then chroma
  ASSERT_EQ(768, i420.rows);
  // The mask has the 512 rows of the picture, not the 768 of the buffer, so the person rectangle
  // from the RGB photo applies unchanged.
  cv::Mat mask(512, 512, CV_8UC1, cv::Scalar(0));
  const zirpa_frame_span f = Span(i420), m = Span(mask);
  bool written = false;
  ASSERT_TRUE(zirpa_mce_engine_next_frame_ext_mem(e.handle, &f, nullptr, &m, &written));
  ASSERT_TRUE(written);
  EXPECT_GT(cv::mean(mask(cv::Rect(cv::Point(31, 20), cv::Point(338, 512))))[0], 0.6 * 255);
}

// An encrypted model file loads with the configured key; with another key creation fails clearly and
// neither key nor model bytes reach the log.
TEST(MceEngineExports, EncryptedModelNeedsTheConfiguredKey) {
  TempDir dir;
  const std::string key = zirpa::AESCrypt::GenerateRandomHexKeyString();
  const std::string iv = zirpa::AESCrypt::GenerateRandomHexIVString();
  zirpa::AESCrypt(key, iv).EncryptFile(engine_test::ModelPath("selfie_segmentation_256x256_raw255.onnx"),
                                       dir / "person.onnx.aes");
  // The path of the encrypted file is written out in full, without the models placeholder, so
  // engines can be created from this configuration with a null context.
  const std::string json = Config(R"(
    "engine_mode": "nn_only",
    "nn_segmentation": {"nn_segmentation_impl": {"onnxrt": {"inter_threads": 1, "intra_threads": 1,
      "model_source": {"onnx_model": {"model_path": ")" + (dir / "person.onnx.aes").string() + R"("}}}},
      "size": {"width": 256, "height": 256}},
    "frame_converter_config": {"mask_value": 255})");

  ::setenv("ZIRPA_MODEL_AES_KEY", key.c_str(), 1);
  ::setenv("ZIRPA_MODEL_AES_IV", iv.c_str(), 1);
  {
    // The block ends the life of the working engine before the key in the environment is changed
    // for the attempts below.
    Engine e;
    ASSERT_EQ(0, zirpa_mce_engine_create_from_json_string(json.data(), json.size(), nullptr, &e.handle));
    cv::Mat photo = LoadRgb("astronaut.png"), mask(512, 512, CV_8UC1);
    const zirpa_frame_span f = Span(photo), m = Span(mask);
    ASSERT_TRUE(zirpa_mce_engine_next_frame_ext_mem(e.handle, &f, nullptr, &m, nullptr));
    EXPECT_GT(cv::mean(mask(cv::Rect(cv::Point(31, 20), cv::Point(338, 512))))[0], 0.6 * 255);
  }

  // Capturing starts only now, so the lines searched below come from the attempts with a wrong
  // key.
  zirpa::testing::LogCapture log;
  // Decrypting with a wrong key can by chance leave valid-looking padding. Creation must still
  // fail then, but the log would not mention padding, so a fresh key is tried, up to three times,
  // until one attempt does.
  for (int attempt = 0; attempt < 3; ++attempt) {  // a wrong key fails the padding check but rarely
    const std::string wrong = zirpa::AESCrypt::GenerateRandomHexKeyString();
    ::setenv("ZIRPA_MODEL_AES_KEY", wrong.c_str(), 1);
    zirpa_mce_engine* engine = nullptr;
    const int status = zirpa_mce_engine_create_from_json_string(json.data(), json.size(), nullptr, &engine);
    zirpa_mce_engine_destroy(engine);
    EXPECT_EQ(1, status);
    // Neither the key just tried nor the correct one may show up in any captured line. The log is
    // not cleared between attempts, so lines from earlier ones are searched again.
    for (const auto& line : log.lines()) {
      EXPECT_EQ(std::string::npos, line.text.find(wrong));
      EXPECT_EQ(std::string::npos, line.text.find(key));
    }
    if (!log.Matching("padding").empty()) break;
  }
  EXPECT_FALSE(log.Matching("padding").empty());
  ::unsetenv("ZIRPA_MODEL_AES_KEY");
  ::unsetenv("ZIRPA_MODEL_AES_IV");
}

// The combined engine on a photo shifted frame to frame: masks arrive once the first network run
// has caught up, and follow the person.
TEST(MceEngineExports, CombinedMasksFollowAShiftedPhoto) {
  const std::string root = ORVIK_MODELS_DIR;
  zirpa_mce_config_source_context context;
  std::memset(&context, 0, sizeof(context));
  context.models_root_dir = root.c_str();
  const std::string json =
      OnnxConfig("combined", R"(, "combined_engine_config": {"optflow_config": {"size": {"width": 320, "height": 320}}})");
  Engine e;
  ASSERT_EQ(0, zirpa_mce_engine_create_from_json_string(json.data(), json.size(), &context, &e.handle));
  const cv::Mat photo = LoadRgb("astronaut.png");
  // The canvas is 128 columns wider than the photo, which leaves room for shifts up to 128; a
  // larger one would put the target rectangle outside the image. The test goes no further than
  // 100.
  cv::Mat canvas(512, 640, CV_8UC3), mask(512, 640, CV_8UC1, cv::Scalar(0));
  // Repaints the canvas grey before pasting the photo, so nothing of the previous position
  // remains, then feeds it and returns whether a mask was written. It uses EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  auto frameAt = [&](int shift) {
    canvas.setTo(cv::Scalar(120, 120, 120));
    photo.copyTo(canvas(cv::Rect(shift, 0, 512, 512)));
    const zirpa_frame_span f = Span(canvas), m = Span(mask);
    bool flag = false;
    EXPECT_TRUE(zirpa_mce_engine_next_frame_ext_mem(e.handle, &f, nullptr, &m, &flag));
    return flag;
  };
  // The first frames start the network and write nothing until its result has caught up.
  bool first = false;
  // The position stays fixed while waiting, and the short sleep gives the network time to finish.
  // The pauses add up to about 4 seconds at most, after which the ASSERT below ends the test.
  for (int i = 0; i < 2000 && !first; ++i) {
    first = frameAt(40);
    if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(first);
  int written = 0;
  // The photo starts clear of the left edge: outline points on the frame's edge keep their place.
  for (int shift = 41; shift <= 100; ++shift) written += frameAt(shift);
  // Shifts 41 to 100 make 60 frames, and at least 51 of them must write a mask, so a few frames
  // without one are tolerated.
  EXPECT_GT(written, 50);
  // The person's box is moved by the last shift, 100, and so spans columns 131 to 437. A mask
  // stuck at an earlier position would cover less of it and spill into the strip checked below.
  const cv::Rect person(cv::Point(31 + 100, 20), cv::Point(338 + 100, 512));
  EXPECT_GT(cv::mean(mask(person))[0], 0.5 * 255);
  EXPECT_LT(cv::mean(mask(cv::Rect(0, 0, 100, 512)))[0], 0.1 * 255);  // the grey strip the photo left
}

TEST(MceEngineExports, RestartDuringAnAsynchronousFrameAndDestroyDuringCatchUp) {
  const std::string root = ORVIK_MODELS_DIR;
  zirpa_mce_config_source_context context;
  std::memset(&context, 0, sizeof(context));
  context.models_root_dir = root.c_str();
  const std::string json = OnnxConfig("combined");
  // The frame and mask are declared outside the loop, so they outlive each engine and any work
  // still running on them.
  cv::Mat frame = LoadRgb("astronaut.png"), mask(512, 512, CV_8UC1);
  const zirpa_frame_span f = Span(frame), m = Span(mask);
  // The rounds feed 3, 4 and 5 frames before destroying the engine, so that destruction meets the
  // background work at different stages.
  for (int round = 0; round < 3; ++round) {
    zirpa_mce_engine* engine = nullptr;
    ASSERT_EQ(0, zirpa_mce_engine_create_from_json_string(json.data(), json.size(), &context, &engine));
    // Both the callback and the user pointer are null: a request must also work when nobody asks
    // to be told of its end.
    ASSERT_TRUE(zirpa_mce_engine_next_frame_async(engine, &f, nullptr, &m, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, zirpa_mce_engine_restart(engine, 0));  // waits for the running frame first
    for (int i = 0; i < 3 + round; ++i) EXPECT_TRUE(zirpa_mce_engine_next_frame_ext_mem(engine, &f, nullptr, &m, nullptr));
    EXPECT_EQ(0, zirpa_mce_engine_destroy(engine));  // a model update may still run
  }
}

}  // namespace
