/*
 * Runs the Windows ML and OpenVINO back-ends on test runtimes and compares their masks with the
 * ONNX Runtime back-end or with values worked out by hand from tiny generated networks. The second
 * half replaces the machine's graphics adapters with invented ones and checks the GPU queries and
 * the choices that follow from them. Installed state, injected failures, adapters, environment
 * variables and standard output are process-wide, so a test that changes them has to put them back
 * for the next one. Messages are compared word for word in many places, so rewording an error in
 * the library means changing it here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <sstream>

#include <unistd.h>

#include <cstdio>

#include <d3d12.h>
#include <opencv2/imgproc.hpp>
#include <openvino/openvino.h>
#include <winml/machine_learning.h>

#include "dx/testing/dxgi_testing.h"
#include "segmentation/impl/c_interface/mce_engine_factory.h"
#include "segmentation/impl/decorators.h"
#include "segmentation/impl/onnxruntime/onnxrt_segmentation.h"
#include "segmentation/impl/openvino.h"
#include "segmentation/impl/winml.h"
#include "segmentation/impl/winml_layer/gpu_devices.h"
#include "segmentation/tests/engine_test_support.h"
#include "segmentation/tests/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/tiny_onnx.h"
#include "zirpa/aes_crypt.h"
#include "zirpa/inventory.h"

// The Windows ML and OpenVINO back-ends on their stand-ins, against the ONNX Runtime back-end.
namespace {

using engine_test::LoadRgb;
using engine_test::ModelPath;
using orvik::testing::OnnxDim;
using orvik::testing::OnnxGraph;
using orvik::testing::OnnxNode;
namespace winml = zirpa::winml;

// What the process writes to its standard output (the descriptor) while the object lives.
class StdoutCapture {
 public:
  StdoutCapture() : file_(std::tmpfile()) {
    // Text already buffered belongs to the real output and has to leave before the descriptor is
    // swapped.
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(file_), STDOUT_FILENO);
  }
  ~StdoutCapture() {
    Restore();
    std::fclose(file_);
  }
  // Ends the capture first, which flushes the last text into the file, and then reads the file
  // from its start. The destructor may still run Restore afterwards, as that does nothing the
  // second time.
  std::string Finish() {
    Restore();
    std::string text;
    std::rewind(file_);
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) text.push_back(static_cast<char>(c));
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    // Must come before the descriptor is put back, or text still in the buffer would go to the
    // real output and be missing from the capture.
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  // The duplicate of the original descriptor, or -1 once it has been restored.
  int saved_ = -1;
};

std::string Prepared(const std::string& name) { return std::string(ORVIK_PREPARED_MODELS_DIR) + "/" + name; }

// cv::Size is width first, so {256, 144} gives 144 rows of 256 pixels.
cv::Mat Resized(const cv::Mat& image, cv::Size size) {
  cv::Mat out;
  cv::resize(image, out, size);
  return out;
}

// The largest absolute difference at one pixel, so a single wrong value is not averaged away. Both
// images need the same size and type, and one channel, as minMaxLoc with locations or masks aside
// works on plain values.
double MaxDifference(const cv::Mat& a, const cv::Mat& b) {
  double m = 0;
  cv::minMaxLoc(cv::abs(a - b), nullptr, &m);
  return m;
}

std::string WriteModel(const orvik::testing::TempDir& dir, const std::string& name, const std::string& bytes) {
  const std::string path = (dir.path() / name).string();
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before its path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Three channels in, two out: output channel 0 is the input's red, channel 1 its green. NCHW, or
// NHWC on both sides; the output of the ONNX element type (a Cast at the end when not float).
std::string TwoChannelModel(bool nhwc, int64_t h, int64_t w, int32_t outputType = 1) {
  OnnxGraph g;
  // Two output channels by three input channels of 1x1 weights: the row 1,0,0 copies red and the
  // row 0,1,0 copies green.
  g.initializers.push_back({"W", {2, 3, 1, 1}, {1, 0, 0, 0, 1, 0}});
  auto d = [](int64_t v) { return OnnxDim{v, ""}; };
  if (nhwc) {
    g.inputShape = {d(1), d(h), d(w), d(3)};
    g.outputShape = {d(1), d(h), d(w), d(2)};
    // Conv works on planar data, so the interleaved input is turned from N,H,W,C to N,C,H,W here
    // and turned back by the second Transpose.
    g.nodes.push_back({"Transpose", {"input"}, {"planar"}, {{"perm", {0, 3, 1, 2}}}});
    g.nodes.push_back({"Conv", {"planar", "W"}, {"planes"}, {{"kernel_shape", {1, 1}}}});
    g.nodes.push_back({"Transpose", {"planes"}, {"mask"}, {{"perm", {0, 2, 3, 1}}}});
  } else {
    g.inputShape = {d(1), d(3), d(h), d(w)};
    g.outputShape = {d(1), d(2), d(h), d(w)};
    g.nodes.push_back({"Conv", {"input", "W"}, {"mask"}, {{"kernel_shape", {1, 1}}}});
  }
  if (outputType != 1) {
    // The last node gives up the name "mask" to the Cast, so the graph's output keeps its name
    // whatever its type. ONNX numbers 32-bit float as 1 and 16-bit float as 10.
    g.nodes.back().outputs = {"wide"};
    OnnxNode cast{"Cast", {"wide"}, {"mask"}, {}};
    cast.intAttributes.push_back({"to", outputType});
    g.nodes.push_back(cast);
    g.outputElementType = outputType;
  }
  return orvik::testing::WriteOnnxModel(g);
}

TEST(Backends, SameMaskOnOnnxRuntimeWindowsMLAndOpenVINO) {
  const cv::Mat image = Resized(LoadRgb("astronaut.png"), {256, 256});
  // The ONNX Runtime back-end feeds raw 0..255 planar values: the raw255 model.
  auto ortModel = zirpa::MakeOnnxRtModel(ModelPath("selfie_segmentation_256x256_raw255.onnx"));
  auto ort = zirpa::CreateOnnxRtSegmentation(ortModel, 1, 1);
  // Cloned so that the reference stays fixed whatever the engine later does with its own mask
  // memory.
  const cv::Mat reference = ort->Segment(image, cv::Mat()).mask.clone();
  ASSERT_EQ(cv::Size(256, 256), reference.size());

  // Windows ML: the same raw planar values without normalisation, and the [0, 1] model normalised
  // to -0.5..0.5 is a different network input, so only the raw one is compared.
  auto winmlModel = zirpa::MakeWinmlModel(std::filesystem::path(ModelPath("selfie_segmentation_256x256_raw255.onnx")));
  auto wml = zirpa::CreateWinMLSegmentation(winmlModel, false, ZIRPA_DEVICE_TYPE_CPU, 1);
  EXPECT_LT(MaxDifference(reference, wml->Segment(image, cv::Mat()).mask), 1e-4);

  // OpenVINO declares an 8-bit NHWC input: the NHWC model with the raw-input scaling in front.
  auto ovModel = zirpa::MakeOpenVINOModel(std::filesystem::path(Prepared("selfie_segmentation_256x256_nhwc_raw255.onnx")),
                                          "CPU");
  auto ov = zirpa::CreateOpenVINOSegmentation(ovModel);
  EXPECT_LT(MaxDifference(reference, ov->Segment(image, cv::Mat()).mask), 1e-4);
  const std::string cacheDir = ov_testing::LastCacheDir();
  const std::string folder = "\\orvik-desktop\\ModelsCache\\";
  // Guards the subtraction below, which is unsigned and would wrap round for a shorter path; it
  // also demands that something stands before the folder.
  ASSERT_GT(cacheDir.size(), folder.size());
  EXPECT_EQ(folder, cacheDir.substr(cacheDir.size() - folder.size())) << cacheDir;

  // A model of another back-end is refused.
  EXPECT_THROW(zirpa::CreateOpenVINOSegmentation(winmlModel), std::runtime_error);
  // The refusal works in this direction too: the handle type is shared by the back-ends, so the
  // mismatch can only be found at run time.
  EXPECT_THROW(zirpa::CreateWinMLSegmentation(ortModel, false, std::nullopt, 0), std::runtime_error);
}

TEST(Backends, WindowsMLLayoutsNormalisationAndOutputPlanes) {
  orvik::testing::TempDir dir;
  // Planar input: out = green channel; normalisation maps 255 to 0.5 and 0 to -0.5.
  auto model = zirpa::MakeWinmlModel(
      std::filesystem::path(WriteModel(dir, "planar.onnx", orvik::testing::Conv1x1Model(1, 2, 2, 0, 1, 0))));
  cv::Mat image(2, 2, CV_8UC3, cv::Scalar(0, 255, 0));
  // One black pixel among green ones gives both ends of the normalised range in a single image:
  // 255 / 255 - 0.5 = 0.5 and 0 / 255 - 0.5 = -0.5.
  image.at<cv::Vec3b>(1, 1) = cv::Vec3b(0, 0, 0);
  auto normalised = zirpa::CreateWinMLSegmentation(model, true, ZIRPA_DEVICE_TYPE_CPU, 0);
  const cv::Mat n = normalised->Segment(image, cv::Mat()).mask;
  EXPECT_FLOAT_EQ(0.5f, n.at<float>(0, 0));
  EXPECT_FLOAT_EQ(-0.5f, n.at<float>(1, 1));
  // The same loaded model with normalisation off, which shows that scaling belongs to the
  // segmentation object and not to the model.
  auto raw = zirpa::CreateWinMLSegmentation(model, false, ZIRPA_DEVICE_TYPE_CPU, 0);
  EXPECT_FLOAT_EQ(255.0f, raw->Segment(image, cv::Mat()).mask.at<float>(0, 0));
  try {
    raw->Segment(cv::Mat(2, 2, CV_8UC4, cv::Scalar(0)), cv::Mat());
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("incorrect input channels count", e.what());
  }
  try {
    // Three rows where the model has two; the channel count is right, so the size check is the one
    // that answers.
    raw->Segment(cv::Mat(3, 2, CV_8UC3, cv::Scalar(0)), cv::Mat());
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("incoming frame is of unexpected size", e.what());
  }

  // Two output channels: the second (green here) is the mask, planar or interleaved.
  // (8 x 8: a side of 4 or less would read an NHWC shape as NCHW.)
  cv::Mat colours(8, 8, CV_8UC3, cv::Scalar(10, 200, 30));
  for (bool nhwc : {false, true}) {
    auto two = zirpa::MakeWinmlModel(std::filesystem::path(
        WriteModel(dir, nhwc ? "two_nhwc.onnx" : "two.onnx", TwoChannelModel(nhwc, 8, 8))));
    auto seg = zirpa::CreateWinMLSegmentation(two, false, ZIRPA_DEVICE_TYPE_CPU, 0);
    const cv::Mat mask = seg->Segment(colours, cv::Mat()).mask;
    ASSERT_EQ(cv::Size(8, 8), mask.size()) << nhwc;
    // Taking the first channel by mistake would give 10 here, and blue cannot appear, as the
    // network drops it.
    EXPECT_FLOAT_EQ(200.0f, mask.at<float>(7, 7)) << nhwc;
  }

  // Layouts from shapes.
  EXPECT_EQ(zirpa::TensorLayout::kNHWC, zirpa::TensorLayoutFromShape({1, 256, 256, 1}).layout);
  EXPECT_EQ(1, zirpa::TensorLayoutFromShape({1, 256, 256, 1}).channels);
  EXPECT_EQ(144, zirpa::TensorLayoutFromShape({1, 3, 144, 256}).height);
  // With 8 in each place there is no side small enough to be the channel count, so no layout is
  // recognised and the width stays 0.
  EXPECT_EQ(0, zirpa::TensorLayoutFromShape({1, 8, 8, 8}).width);

  // A smaller output is resized back to the input's size.
  auto landscape =
      zirpa::MakeWinmlModel(std::filesystem::path(ModelPath("selfie_segmentation_landscape_144x256_nhwc.onnx")));
  auto nhwcSeg = zirpa::CreateWinMLSegmentation(landscape, true, ZIRPA_DEVICE_TYPE_CPU, 0);
  // The cast is valid because the Windows ML factory above made this object; InputLayout is not
  // reached through the general interface here.
  EXPECT_EQ(zirpa::TensorLayout::kNHWC, static_cast<zirpa::WinMLSegmentation&>(*nhwcSeg).InputLayout().layout);
  // The size is width by height, so a 144 x 256 network gives 256 x 144 here.
  EXPECT_EQ(cv::Size(256, 144), nhwcSeg->Segment(Resized(LoadRgb("astronaut.png"), {256, 144}), cv::Mat()).mask.size());
}

// A network whose output is 16-bit float: each back-end reads it as such (channel 1 is the green 200,
// channel 0 the red 10), never as 32-bit floats.
TEST(Backends, SixteenBitFloatOutputsOnWindowsMLAndOpenVINO) {
  orvik::testing::TempDir dir;
  const cv::Mat colours(8, 8, CV_8UC3, cv::Scalar(10, 200, 30));
  for (bool nhwc : {false, true}) {
    auto model = zirpa::MakeWinmlModel(std::filesystem::path(
        WriteModel(dir, nhwc ? "half_nhwc.onnx" : "half.onnx", TwoChannelModel(nhwc, 8, 8, 10))));
    const cv::Mat mask = zirpa::CreateWinMLSegmentation(model, false, ZIRPA_DEVICE_TYPE_CPU, 0)
                             ->Segment(colours, cv::Mat())
                             .mask;
    ASSERT_EQ(cv::Size(8, 8), mask.size()) << nhwc;
    // Counts the pixels that differ from 200, so the whole mask is checked. 200 is exact in a
    // 16-bit float, which is why no tolerance is needed.
    EXPECT_EQ(0, cv::countNonZero(mask != 200.0f)) << nhwc;
  }
  // Just the interleaved network is used, since this back-end declares its input as NHWC.
  auto ov = zirpa::CreateOpenVINOSegmentation(zirpa::MakeOpenVINOModel(
      std::filesystem::path(WriteModel(dir, "half_ov.onnx", TwoChannelModel(true, 8, 8, 10))), "CPU"));
  const cv::Mat mask = ov->Segment(colours, cv::Mat()).mask;
  ASSERT_EQ(cv::Size(8, 8), mask.size());
  EXPECT_EQ(0, cv::countNonZero(mask != 200.0f));

  // The evaluator hands a 16-bit output on as floats: every value of both planes.
  auto factory = winml::CreateSimpleLearningDeviceFactory(0);
  winml::ModelEvaluator evaluator(
      winml::InstantiatedModel::Create(std::filesystem::path(dir.path() / "half.onnx")), *factory, 0);
  EXPECT_FALSE(evaluator.outputs()[0].is_float32);
  std::vector<float> input(3 * 64, 10.0f);
  // Planes of 8 * 8 = 64 values: red 10 at 0 to 63, green 200 at 64 to 127, and blue 10 in the
  // rest.
  std::fill(input.begin() + 64, input.begin() + 128, 200.0f);
  std::vector<float> values;
  // The values are copied out inside the callback, so the test does not depend on the view staying
  // valid after Evaluate.
  evaluator.Evaluate({{input.data(), 3 * 64}}, {[&](const winml::FloatResultView& v) {
                       values.resize(v.Size());
                       v.GetMany(0, values.data(), v.Size());
                     }});
  // Two planes of 64 values. Index 63 is the last of the red plane and 64 the first of the green,
  // so a read that is off by one or has the wrong width shows at the border.
  ASSERT_EQ(128u, values.size());
  EXPECT_EQ(10.0f, values[63]);
  EXPECT_EQ(200.0f, values[64]);
}

// The bounding-box decorator over real back-ends, which take images of the model's size only: a
// crop around the person segments without failing, and finds the person where the whole frame does.
TEST(Backends, BoundingBoxCropsReachTheNetworkAtItsInputSize) {
  // The photo in the lower middle of a plain grey input, so that the person's box leaves room around it.
  cv::Mat image(256, 256, CV_8UC3, cv::Scalar(128, 128, 128));
  // The photo covers x from 48 to 208 and y from 96 to 256, which leaves 48 pixels free on either
  // side and 96 above.
  Resized(LoadRgb("astronaut.png"), {160, 160}).copyTo(image(cv::Rect(48, 96, 160, 160)));
  const std::string path = ModelPath("selfie_segmentation_256x256_raw255.onnx");
  struct Case {
    const char* name;
    // A maker instead of a finished object, because each case needs two engines: one for the whole
    // frame and one that the decorator takes over.
    std::function<std::unique_ptr<zirpa::Segmentation>()> make;
  } cases[] = {
      {"winml", [&] { return zirpa::CreateWinMLSegmentation(zirpa::MakeWinmlModel(std::filesystem::path(path)), false,
                                                            ZIRPA_DEVICE_TYPE_CPU, 0); }},
      {"onnxrt", [&] { return zirpa::CreateOnnxRtSegmentation(zirpa::MakeOnnxRtModel(std::filesystem::path(path)), 1, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat whole = c.make()->Segment(image, cv::Mat()).mask > 0.5f;
    const zirpa_mce_nn_bbox_config config{16, 0.5f, 1, 4};
    zirpa_mce_nn_bbox_config inner = config;
    inner.receptive_field_margin = 0;
    // Proves that this mask does lead to a crop. Without it the decorator might fall back to the
    // whole frame and the comparison below would show nothing.
    ASSERT_TRUE(zirpa::PlanCrop(whole, image.size(), config, inner).valid);
    zirpa::BBoxSegmentation bbox(c.make(), config);
    zirpa::Predictions p;
    // The whole-frame mask is passed as the previous mask, the one the crop is placed around.
    ASSERT_NO_THROW(p = bbox.Segment(image, whole));
    // The network works on the crop, yet the mask has to come back at the size of the original
    // image.
    ASSERT_EQ(image.size(), p.mask.size());
    EXPECT_GT(engine_test::IoU(whole, p.mask > 0.5f), 0.75);  // a closer view, so not the same mask
  }
}

TEST(Backends, WindowsMLEvaluatorRules) {
  orvik::testing::TempDir dir;
  // A free batch dimension is read as 1.
  const std::string path = WriteModel(dir, "m.onnx", orvik::testing::Conv1x1Model(-1, 256, 256, 1, 0, 0));
  auto model = winml::InstantiatedModel::Create(std::filesystem::path(path));
  auto factory = winml::CreateSimpleLearningDeviceFactory(9);
  // 9 is not a known device kind and falls back to 0, while 3 is kept as given.
  EXPECT_EQ(0, winml::SimpleFactoryKind(*factory));
  EXPECT_EQ(3, winml::SimpleFactoryKind(*winml::CreateSimpleLearningDeviceFactory(3)));
  winml::ModelEvaluator evaluator(model, *factory, 2);
  EXPECT_EQ((std::vector<int64_t>{1, 3, 256, 256}), evaluator.inputs()[0].shape);
  // 1 * 3 * 256 * 256 = 196608, with the free batch dimension counted as 1; left at -1 the product
  // would be negative.
  EXPECT_EQ(196608, evaluator.inputs()[0].element_count);
  // The thread count given to the evaluator has to arrive at the runtime's session.
  EXPECT_EQ(2u, winml_testing::LastSessionIntraOpThreads());

  std::vector<float> input(196608, 1.0f);
  try {
    // The callbacks are missing as well, and the inputs are what the error names, so the input
    // count is checked first.
    evaluator.Evaluate({{input.data(), 196608}, {input.data(), 196608}}, {});
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("number data inputs must match number of model inputs", e.what());
  }
  try {
    evaluator.Evaluate({{input.data(), 196608}}, {});
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("number result callbacks must match number of model outputs", e.what());
  }

  // A removed device: the session is made again before the failure is reported, and the next frame runs.
  const int sessions = winml_testing::SessionsCreated();
  winml_testing::FailNextEvaluations(DXGI_ERROR_DEVICE_REMOVED);
  uint32_t size = 0;
  // Reads from the middle on, which checks that GetMany honours its start index and returns the
  // number of values copied: 32768 of 65536.
  auto view = [&](const winml::FloatResultView& v) {
    size = v.Size();
    std::vector<float> half(v.Size() / 2);
    EXPECT_EQ(half.size(), v.GetMany(v.Size() / 2, half.data(), static_cast<uint32_t>(half.size())));
  };
  try {
    evaluator.Evaluate({{input.data(), 196608}}, {view});
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("WinML evaluation failed with a transient error", e.what());
  }
  // Exactly one new session, and it exists by the time the caller sees the exception, so a caller
  // may simply go on with the next frame.
  EXPECT_EQ(sessions + 1, winml_testing::SessionsCreated());
  // A general failure is also passed on, and the call after it succeeds, so the evaluator stays
  // usable.
  winml_testing::FailNextEvaluations(E_FAIL);
  EXPECT_THROW(evaluator.Evaluate({{input.data(), 196608}}, {view}), std::runtime_error);
  evaluator.Evaluate({{input.data(), 196608}}, {view});
  // 256 * 256 values of a single output channel, set by the callback of the last run.
  EXPECT_EQ(65536u, size);

  // Bytes: an empty buffer reaches the runtime, whose failure keeps its code.
  try {
    winml::InstantiatedModel::Create(nullptr, 0);
    ADD_FAILURE();
  } catch (const winml::InferenceError& e) {
    EXPECT_STREQ("WinML inference failed", e.what());
    EXPECT_NE(-1, e.code());
  }
}

TEST(Backends, WindowsMLInstallationFaultsAndApartments) {
  zirpa::testing::LogCapture log;
  // A switch for the whole process; it is turned on again further down because later tests load
  // models.
  winml_testing::SetInstalled(false);
  EXPECT_FALSE(zirpa::IsWinMLInferenceSupported());
  EXPECT_FALSE(zirpa::IsPowerfulDiscreteGPUAvailable());
  EXPECT_THROW(zirpa::MakeWinmlModel(std::filesystem::path(ModelPath("selfie_segmentation_256x256.onnx"))),
               winml::InferenceError);
  // The empty text matches each line, so this is the size of the log. The two lines looked for
  // below come from the failed load, and the support queries before it add none.
  EXPECT_EQ(2u, log.Matching("").size());
  // The same code as 0x80040154 further down, printed as a signed 32-bit number.
  EXPECT_FALSE(log.Matching("[-2147221164]: Class not registered").empty());
  EXPECT_FALSE(log.Matching("It looks like wrong dll files are loaded").empty());
  winml_testing::SetInstalled(true);

  // Another failure code logs one line.
  log.Clear();
  EXPECT_THROW(zirpa::MakeWinmlModel(std::filesystem::path("/nonexistent/m.onnx")), winml::InferenceError);
  EXPECT_EQ(1u, log.Matching("[").size());

  try {
    winml::InitApartment(2);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Unknown winrt aparment type", e.what());
  }
  // The cast is needed because the code is above the largest int32_t and is carried as a negative
  // value.
  EXPECT_TRUE(winml::IsClassNotRegistered(static_cast<int32_t>(0x80040154u)));
  // Other negative codes must not be taken for a missing registration, or the advice about wrong
  // dll files would appear for unrelated failures.
  EXPECT_FALSE(winml::IsClassNotRegistered(-1));
}

TEST(Backends, WindowsMLFaceDetectorBox) {
  auto model = zirpa::MakeWinmlModel(std::filesystem::path(Prepared("blazeface_front_128x128_decoded.onnx")));
  auto detector = zirpa::CreateWinMLFaceDetector(model, std::nullopt);
  // The image is brought to the network's 128 x 128 first, since the detector refuses other sizes,
  // as the 64 x 64 case below shows.
  const zirpa::Detection d = detector->Detect(Resized(LoadRgb("astronaut.png"), {128, 128}));
  EXPECT_NEAR(0.919, d.score, 0.01);
  EXPECT_NEAR(0.349, d.x, 0.01);
  EXPECT_NEAR(0.160, d.y, 0.01);
  EXPECT_NEAR(0.181, d.width, 0.01);
  EXPECT_THROW(detector->Detect(cv::Mat(64, 64, CV_8UC3)), std::runtime_error);
  // The model itself loads in the other runtime; it is refused here for belonging to a different
  // back-end.
  EXPECT_THROW(zirpa::CreateWinMLFaceDetector(zirpa::MakeOnnxRtModel(ModelPath("blazeface_front_128x128.onnx")),
                                              std::nullopt),
               std::runtime_error);
}

TEST(Backends, OpenVINORules) {
  auto model = zirpa::MakeOpenVINOModel(std::filesystem::path(Prepared("selfie_segmentation_256x256_nhwc_raw255.onnx")),
                                        "CPU");
  auto seg = zirpa::CreateOpenVINOSegmentation(model);
  // Each image is wrong in one respect and right in the others, so it reaches the one check whose
  // message is expected.
  struct Case {
    cv::Mat image;
    const char* error;
  } cases[] = {
      {cv::Mat(256, 256, CV_8UC4, cv::Scalar(0)), "incorrect input channels count"},
      {cv::Mat(255, 256, CV_8UC3, cv::Scalar(0)), "incorrect input height"},
      {cv::Mat(256, 255, CV_8UC3, cv::Scalar(0)), "incorrect input width"},
  };
  for (const auto& c : cases) {
    try {
      seg->Segment(c.image, cv::Mat());
      ADD_FAILURE() << c.error;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(c.error, e.what());
    }
  }
  // Memory that is not one block (a view into a wider image) gives the same mask as a copy.
  const cv::Mat photo = Resized(LoadRgb("astronaut.png"), {300, 256});
  // A row of the view holds 256 * 3 = 768 bytes, but the next row starts 900 bytes on. Reading it
  // as one block would shear the picture.
  const cv::Mat view = photo(cv::Rect(20, 0, 256, 256));
  ASSERT_FALSE(view.isContinuous());
  // Copied before the second run, so that the comparison cannot end up looking at one buffer
  // twice.
  const cv::Mat a = seg->Segment(view, cv::Mat()).mask.clone();
  const cv::Mat b = seg->Segment(view.clone(), cv::Mat()).mask;
  // Exactly 0 is required: both runs use the same engine on the same pixels, so there is no
  // rounding to allow for.
  EXPECT_EQ(0, MaxDifference(a, b));

  // An NCHW network: its declared NHWC tensor reads the 256 columns as channels.
  auto nchw = zirpa::CreateOpenVINOSegmentation(
      zirpa::MakeOpenVINOModel(std::filesystem::path(ModelPath("selfie_segmentation_256x256.onnx")), "CPU"));
  // The image has the size the network was made for, so a caller learns of the wrong layout
  // through an exception and not through a bad mask.
  EXPECT_THROW(nchw->Segment(cv::Mat(256, 256, CV_8UC3, cv::Scalar(0)), cv::Mat()), std::runtime_error);
  EXPECT_THROW(zirpa::MakeOpenVINOModel(std::filesystem::path(ModelPath("selfie_segmentation_256x256.onnx")), "GPU"),
               ov::Exception);

  // A network of two output channels: the last channel, never more values than the mask holds.
  orvik::testing::TempDir dir;
  auto two = zirpa::CreateOpenVINOSegmentation(
      zirpa::MakeOpenVINOModel(std::filesystem::path(WriteModel(dir, "two.onnx", TwoChannelModel(true, 8, 8))), "CPU"));
  const cv::Mat mask = two->Segment(cv::Mat(8, 8, CV_8UC3, cv::Scalar(10, 200, 30)), cv::Mat()).mask;
  ASSERT_EQ(cv::Size(8, 8), mask.size());
  // The last of the two channels is green, hence 200. The network yields 2 * 64 = 128 values for a
  // mask of 64, so copying them all would run past its end.
  EXPECT_FLOAT_EQ(200.0f, mask.at<float>(7, 7));
}

TEST(Backends, EncryptedModelsOnEveryBackend) {
  orvik::testing::TempDir dir;
  const std::string key = zirpa::AESCrypt::GenerateRandomHexKeyString();
  const std::string iv = zirpa::AESCrypt::GenerateRandomHexIVString();
  // Both variables have to be set before the AESCrypt below, which is built without arguments and
  // takes its key and IV from them, as the model loaders do.
  setenv("ZIRPA_MODEL_AES_KEY", key.c_str(), 1);
  setenv("ZIRPA_MODEL_AES_IV", iv.c_str(), 1);
  const std::filesystem::path plain = Prepared("selfie_segmentation_256x256_nhwc_raw255.onnx");
  const std::filesystem::path encrypted = dir.path() / "m.onnx.aes";
  zirpa::AESCrypt().EncryptFile(plain, encrypted);
  const cv::Mat image = Resized(LoadRgb("astronaut.png"), {256, 256});
  auto ov = zirpa::CreateOpenVINOSegmentation(zirpa::MakeOpenVINOModel(encrypted, "CPU"));
  auto reference = zirpa::CreateOpenVINOSegmentation(zirpa::MakeOpenVINOModel(plain, "CPU"));
  // The decrypted network must be the same network, so its mask is compared for equality with the
  // one from the plain file.
  EXPECT_EQ(0, MaxDifference(reference->Segment(image, cv::Mat()).mask, ov->Segment(image, cv::Mat()).mask));
  // The size alone is compared here: it is enough to show that the decrypted bytes loaded and ran
  // on this back-end.
  auto wml = zirpa::CreateWinMLSegmentation(zirpa::MakeWinmlModel(encrypted), false, ZIRPA_DEVICE_TYPE_CPU, 0);
  EXPECT_EQ(cv::Size(256, 256), wml->Segment(image, cv::Mat()).mask.size());
  // Removed so that later tests do not pick up a key they did not set.
  unsetenv("ZIRPA_MODEL_AES_KEY");
  unsetenv("ZIRPA_MODEL_AES_IV");
}

// ---- adapters and GPU queries --------------------------------------------------------------

using orvik::dx::testing::AdapterSpec;
using orvik::dx::testing::ScopedAdapters;

// An adapter with a fixed device id. A higher performance value puts it earlier in the
// high-performance order and later in the minimum-power order.
AdapterSpec Adapter(const wchar_t* description, UINT vendor, SIZE_T video, int performance = 0) {
  AdapterSpec a;
  a.description = description;
  a.vendor_id = vendor;
  a.device_id = 0x1234;
  a.dedicated_video_memory = video;
  a.performance = performance;
  return a;
}

// Depends on no test leaving its adapters in place: with none set up the queries find no GPU, and
// the device factory takes the default device.
TEST(GpuQueries, NoAdapterOnThisMachine) {
  EXPECT_FALSE(zirpa::IsAnyGPUDeviceAvailable());
  EXPECT_EQ(0u, zirpa::MaxGPUMemoryAvailable());
  EXPECT_FALSE(zirpa::IsPowerfulEnoughToRunNNOnly());
  const zirpa::Inventory inventory;
  EXPECT_STREQ("Windows", inventory.GetOSName());
  EXPECT_EQ(3u, inventory.GetOSVersion().size());
  EXPECT_FALSE(inventory.IsLowEndMachine());
  // The optimal device factory falls back to the default device and says so.
  StdoutCapture captured;
  auto model = winml::InstantiatedModel::Create(std::filesystem::path(ModelPath("selfie_segmentation_256x256.onnx")));
  auto factory = winml::CreateOptimalLearningDeviceFactory();
  // The capture spans the factory and this constructor, so the notice is caught whichever of the
  // two prints it.
  winml::ModelEvaluator evaluator(model, *factory, 0);
  // Compared whole, so the notice must appear once and nothing else may be printed.
  EXPECT_EQ("No GPU available - WinML inference will be run on CPU\n", captured.Finish());
  EXPECT_EQ(winrt::Microsoft::AI::MachineLearning::LearningModelDeviceKind::Default,
            winml_testing::LastSessionDeviceKind());
}

TEST(GpuQueries, PowerfulGpuTable) {
  // The limit is 8000000000 bytes, counted in decimal and inclusive: one byte less fails. Memory
  // is not enough by itself, as the three 16000000000 rows show: the vendor counts, and so does
  // the description, since the last row carries the same vendor id as the first.
  struct Case {
    AdapterSpec adapter;
    bool powerful;
  } cases[] = {
      {Adapter(L"NVIDIA GeForce RTX", 0x10DE, 8000000000ull), true},
      {Adapter(L"NVIDIA GeForce RTX", 0x10DE, 7999999999ull), false},
      {Adapter(L"AMD Radeon", 0x1002, 12000000000ull), true},
      {Adapter(L"AMD Accelerated Processing Unit", 0x1002, 16000000000ull), false},
      {Adapter(L"Intel Arc", 0x8086, 16000000000ull), false},
      {Adapter(L"Intel HD Graphics 630 by NVIDIA", 0x10DE, 16000000000ull), false},
  };
  for (const auto& c : cases) {
    // Lives for one round of the loop, so each case sees its own adapter and no other.
    ScopedAdapters adapters({c.adapter});
    EXPECT_EQ(c.powerful, zirpa::IsPowerfulDiscreteGPUAvailable()) << std::string(c.adapter.description.begin(),
                                                                                 c.adapter.description.end());
    // These two queries do not judge the adapter: a GPU that is not powerful is still available,
    // and its memory is still reported.
    EXPECT_TRUE(zirpa::IsAnyGPUDeviceAvailable());
    EXPECT_EQ(c.adapter.dedicated_video_memory, zirpa::MaxGPUMemoryAvailable());
  }
  // Without Windows ML no GPU counts.
  ScopedAdapters adapters({cases[0].adapter});
  // The adapter is the one that counted as powerful in the first row, so the answer can only
  // change because of the missing installation.
  winml_testing::SetInstalled(false);
  EXPECT_FALSE(zirpa::IsPowerfulDiscreteGPUAvailable());
  winml_testing::SetInstalled(true);
}

TEST(GpuQueries, EnumerationOrdersAndSkippedAdapters) {
  AdapterSpec software = Adapter(L"Software", 0x1234, 0);
  // This one is marked by its flag. The next carries no flag and has to be recognised by its ids
  // or its description.
  software.flags = DXGI_ADAPTER_FLAG_SOFTWARE;
  AdapterSpec basic = Adapter(L"Microsoft Basic Render Driver", 0x1414, 0);
  basic.device_id = 0x8C;
  {
    // The inner block ends this set of adapters before the next one is installed.
    ScopedAdapters only({software, basic});
    EXPECT_TRUE(winml::EnumerateGPUDevices(false).empty());
    EXPECT_FALSE(winml::AnyGPUDeviceAvailable());
  }
  // 128 MiB and 8 GiB. The ull suffix matters, because 8 << 30 does not fit in an int.
  ScopedAdapters two({Adapter(L"Integrated", 0x8086, 128 << 20, 1), Adapter(L"Discrete", 0x10DE, 8ull << 30, 2)});
  const auto all = winml::EnumerateGPUDevices(false);
  // Each adapter is listed once for each of three orders, 2 * 3 = 6, so the result holds
  // duplicates and its size is not the number of GPUs.
  ASSERT_EQ(6u, all.size());
  const auto first = winml::EnumerateGPUDevices(true);
  // With true, just the first adapter of each order is kept, giving one entry per order.
  ASSERT_EQ(3u, first.size());
  // The position tells the order: entry 1 is the fastest adapter, entry 2 the most frugal one.
  EXPECT_EQ(winml::GPUDeviceInfo::DeviceType::kHighPerformance, first[1].type);
  EXPECT_EQ(L"Discrete", first[1].description);
  EXPECT_EQ(winml::GPUDeviceInfo::DeviceType::kMinimumPower, first[2].type);
  EXPECT_EQ(L"Integrated", first[2].description);

  // A position whose enumeration fails ends its pass: the adapters after it are not listed.
  {
    AdapterSpec failing = Adapter(L"Failing", 0x10DE, 1 << 20);
    failing.enum_result = DXGI_ERROR_INVALID_CALL;
    ScopedAdapters three({Adapter(L"First", 0x10DE, 1 << 20), failing, Adapter(L"Third", 0x10DE, 1 << 20)});
    const auto listed = winml::EnumerateGPUDevices(false);
    // Three passes that each stop at the second position yield one adapter apiece, so First
    // appears three times and Third not at all.
    ASSERT_EQ(3u, listed.size());
    for (const auto& d : listed) EXPECT_EQ(L"First", d.description);
  }

  std::wostringstream line;
  winml::GPUDeviceInfo info = first[1];
  // A value outside the enumeration has to be printed as unknown instead of breaking the log line.
  info.type = static_cast<winml::GPUDeviceInfo::DeviceType>(7);
  line << info;
  EXPECT_NE(std::wstring::npos, line.str().find(L"type: UNKNOWN"));

  // A DXGI failure: the queries that catch it answer false and 0, the plain one passes it on.
  orvik::dx::testing::SetFactoryResult(E_FAIL);
  EXPECT_FALSE(zirpa::IsPowerfulDiscreteGPUAvailable());
  EXPECT_EQ(0u, zirpa::MaxGPUMemoryAvailable());
  EXPECT_THROW(zirpa::IsAnyGPUDeviceAvailable(), winml::InferenceError);
}

TEST(GpuQueries, GpuLearningDeviceRunsTheModelOnThePickedAdapter) {
  ScopedAdapters two({Adapter(L"Integrated", 0x8086, 128 << 20, 1), Adapter(L"Discrete", 0x10DE, 8ull << 30, 2)});
  const cv::Mat image = Resized(LoadRgb("astronaut.png"), {256, 256});
  auto model = zirpa::MakeWinmlModel(std::filesystem::path(ModelPath("selfie_segmentation_256x256_raw255.onnx")));
  StdoutCapture captured;
  // With no device type given the back-end picks the adapter itself, whereas the CPU value further
  // down overrides the choice.
  auto gpu = zirpa::CreateWinMLSegmentation(model, false, std::nullopt, 0);
  // Position 0 means the output starts with this text. Of the two adapters the faster one is
  // named, although it is second in the list.
  EXPECT_EQ(0u, captured.Finish().find("WinML inference will be run on GPU; description: Discrete, type: high performance"));
  EXPECT_TRUE(winml_testing::LastSessionOnCommandQueue());
  auto cpu = zirpa::CreateWinMLSegmentation(model, false, ZIRPA_DEVICE_TYPE_CPU, 0);
  // The inputs went through the upload and default buffers: the same mask as on the CPU device.
  EXPECT_EQ(0, MaxDifference(cpu->Segment(image, cv::Mat()).mask, gpu->Segment(image, cv::Mat()).mask));

  // An input shorter than the model's shape is refused instead of being read past its end.
  orvik::testing::TempDir dir;
  const std::string path = WriteModel(dir, "m.onnx", orvik::testing::Conv1x1Model(1, 16, 16, 1, 0, 0));
  auto factory = winml::CreateOptimalLearningDeviceFactory();
  StdoutCapture quiet;
  winml::ModelEvaluator evaluator(winml::InstantiatedModel::Create(std::filesystem::path(path)), *factory, 0);
  quiet.Finish();
  std::vector<float> input(3 * 16 * 16, 1.0f);
  // Serves the one output, so the callback count is right and the input length is the only thing
  // wrong in the first call.
  auto ignore = [](const winml::FloatResultView&) {};
  // The model needs 3 * 16 * 16 = 768 values and is given 767. The buffer itself is full size, so
  // it is the stated length that must be checked.
  EXPECT_THROW(evaluator.Evaluate({{input.data(), 3 * 16 * 16 - 1}}, {ignore}), std::runtime_error);
  EXPECT_NO_THROW(evaluator.Evaluate({{input.data(), 3 * 16 * 16}}, {ignore}));
}

TEST(GpuQueries, FactoryChoicesFollowTheAdapters) {
  zirpa::testing::LogCapture log;
  engine_test::TestConfig config;
  config.config.engine_mode = ZIRPA_MCE_ENGINE_MODE_DEDUCE;
  auto& spec = config.AddSpec(ZIRPA_MCE_SEGMENTATION_IMPL_WINML, 256, 256);
  const std::string model = ModelPath("selfie_segmentation_256x256_raw255.onnx");
  const std::string discrete = ModelPath("selfie_segmentation_256x256.onnx");
  // The source keeps the pointer and not the text, so both strings have to live until the last
  // engine has been created.
  zirpa_configure_onnx_file_model_source(model.c_str(), &spec.winml.model_source);
  zirpa_configure_onnx_file_model_source(discrete.c_str(), &spec.winml.discrete_gpu_model_source);
  spec.winml.device_type = ZIRPA_DEVICE_TYPE_CPU;
  auto logger = zirpa::GetVessikLogger();
  // No adapter: the combined engine and the plain model.
  zirpa::CreateMaskCalcEngine(*config.Get(), nullptr, logger, nullptr, 0);
  EXPECT_FALSE(log.Matching("Deduced combined engine mode").empty());
  // The part in brackets and the settings are matched literally, so this also pins the wording of
  // the log line.
  EXPECT_FALSE(log.Matching("Using WinML segmentation; device cpu; normalize_input false; intra_op_num_threads 0 [0]").empty());
  EXPECT_FALSE(log.Matching("WinML ONNX model " + model).empty());
  // A powerful discrete GPU: the NN-only engine and the discrete-GPU model.
  log.Clear();
  ScopedAdapters adapters({Adapter(L"NVIDIA GeForce RTX", 0x10DE, 12000000000ull)});
  // The configuration is unchanged and still names the CPU device; the adapter alone switches both
  // the engine mode and the model.
  zirpa::CreateMaskCalcEngine(*config.Get(), nullptr, logger, nullptr, 0);
  EXPECT_FALSE(log.Matching("Deduced nn-only engine mode").empty());
  EXPECT_FALSE(log.Matching("Using WinML segmentation with discrete GPU specific model").empty());
  EXPECT_FALSE(log.Matching("WinML ONNX model " + discrete).empty());
  // Neither model given: refused.
  std::memset(static_cast<void*>(&config.specs[0].winml), 0, sizeof(config.specs[0].winml));
  // The settings have just been zeroed, which takes away both models at once. The powerful adapter
  // is still in place, so neither the discrete-GPU model nor the plain one can be used as a
  // substitute.
  try {
    zirpa::CreateMaskCalcEngine(*config.Get(), nullptr, logger, nullptr, 0);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Invalid WinML segmentation model", e.what());
  }
}

}  // namespace
