#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <deque>

#include <opencv2/imgproc.hpp>

#include "segmentation/impl/c_interface/mce_engine_factory.h"
#include "segmentation/impl/decorators.h"
#include "segmentation/impl/engines/runtime_decision_mask_calc_engine.h"
#include "segmentation/impl/green_screen_segmentation.h"
#include "segmentation/impl/switchable_segmentation.h"
#include "segmentation/tests/engine_test_support.h"
#include "segmentation/tests/log_capture.h"
#include "testing/eventually.h"

// External, bounding-box, high/low and switchable segmentations, green screen, the switching
// algorithm and the run-time engine selector.
namespace {

using namespace std::chrono_literals;
using zirpa::Predictions;

// ---- external ------------------------------------------------------------------------------

struct HostResult {
  std::vector<int32_t> sizes;
  std::vector<float> floats;
  std::vector<uint8_t> bytes;
  int calls = 0;
};

int32_t Host(const zirpa_frame* input, void* user, zirpa_external_segmentation_result_callback callback, void* ctx) {
  auto* r = static_cast<HostResult*>(user);
  ++r->calls;
  if (input == nullptr || input->data == nullptr) return 1;
  zirpa_ndarray_span span{};
  span.dims = static_cast<int32_t>(r->sizes.size());
  span.sizes = r->sizes.data();
  if (!r->bytes.empty()) {
    span.data = r->bytes.data();
    span.depth = ZIRPA_DEPTH_8U;
  } else {
    span.data = r->floats.data();
    span.depth = ZIRPA_DEPTH_32F;
  }
  callback(&span, ctx);
  return 0;
}

TEST(ExternalSegmentation, ResultShapes) {
  zirpa::testing::LogCapture log;
  HostResult host;
  zirpa::ExternalSegmentation seg(&Host, &host);
  const cv::Mat image(64, 64, CV_8UC3, cv::Scalar(1, 2, 3));

  // (1, 2, 256, 256): the second channel, resized to the image.
  host.sizes = {1, 2, 256, 256};
  host.floats.assign(2 * 256 * 256, 0.25f);
  std::fill(host.floats.begin() + 256 * 256, host.floats.end(), 0.75f);
  Predictions p = seg.Segment(image, cv::Mat());
  ASSERT_EQ(cv::Size(64, 64), p.mask.size());
  EXPECT_FLOAT_EQ(0.75f, p.mask.at<float>(10, 10));
  EXPECT_FALSE(p.is_final);

  // (1, 3, ...) is refused inside the callback: logged, the previous result stays.
  host.sizes = {1, 3, 256, 256};
  host.floats.assign(3 * 256 * 256, 0.1f);
  p = seg.Segment(image, cv::Mat());
  EXPECT_FLOAT_EQ(0.75f, p.mask.at<float>(10, 10));
  EXPECT_FALSE(log.Matching("CreatePredictionsFromDNNScoring: only 1 and 2 channels supported.").empty());

  // Two dimensions, 8-bit 255: 1.0 everywhere, at the image's size (shared, no resize needed).
  host.sizes = {64, 64};
  host.floats.clear();
  host.bytes.assign(64 * 64, 255);
  p = seg.Segment(image, cv::Mat());
  EXPECT_EQ(1.0, cv::mean(p.mask)[0]);

  // Three dimensions, one plane of another size.
  host.bytes.clear();
  host.sizes = {1, 32, 32};
  host.floats.assign(32 * 32, 0.5f);
  p = seg.Segment(image, cv::Mat());
  EXPECT_EQ(cv::Size(64, 64), p.mask.size());
  EXPECT_FLOAT_EQ(0.5f, p.mask.at<float>(63, 63));

  // Three dimensions (P, A, B): the plane is B rows of A columns.
  host.sizes = {1, 4, 2};
  host.floats = {0, 1, 2, 3, 4, 5, 6, 7};
  p = seg.Segment(cv::Mat(2, 4, CV_8UC3, cv::Scalar(0)), cv::Mat());
  ASSERT_EQ(cv::Size(4, 2), p.mask.size());
  EXPECT_FLOAT_EQ(3.0f, p.mask.at<float>(0, 3));
  EXPECT_FLOAT_EQ(4.0f, p.mask.at<float>(1, 0));

  // Memory that is not one block is handed over as a continuous copy.
  const cv::Mat wide(64, 80, CV_8UC3, cv::Scalar(0));
  EXPECT_NO_THROW(seg.Segment(wide(cv::Rect(8, 0, 64, 64)), cv::Mat()));

  zirpa::ExternalSegmentation failing(&Host, &host);
  try {
    failing.Segment(cv::Mat(), cv::Mat());
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("external segmenting function failed", e.what());
  }
}

// Keeps the callback and answers later, after its function has returned.
struct LateHost {
  zirpa_external_segmentation_result_callback callback = nullptr;
  void* context = nullptr;
};

int32_t Late(const zirpa_frame*, void* user, zirpa_external_segmentation_result_callback callback, void* ctx) {
  auto* host = static_cast<LateHost*>(user);
  host->callback = callback;
  host->context = ctx;
  return 0;
}

TEST(ExternalSegmentation, ResultAfterTheCallIsIgnored) {
  zirpa::testing::LogCapture log;
  LateHost host;
  zirpa::ExternalSegmentation seg(&Late, &host);
  const Predictions p = seg.Segment(cv::Mat(8, 8, CV_8UC3, cv::Scalar(0)), cv::Mat());
  EXPECT_TRUE(p.mask.empty());
  std::vector<float> values(64, 1.0f);
  std::vector<int32_t> sizes{8, 8};
  zirpa_ndarray_span span{};
  span.dims = 2;
  span.sizes = sizes.data();
  span.data = values.data();
  span.depth = ZIRPA_DEPTH_32F;
  host.callback(&span, host.context);
  EXPECT_TRUE(seg.result.empty());
  EXPECT_FALSE(log.Matching("outside the segmenting call").empty());
}

// ---- bounding box ----------------------------------------------------------------------------

// Records the image it gets and answers ones of that size.
struct Recording : zirpa::Segmentation {
  cv::Size last;
  Predictions Segment(const cv::Mat& image, const cv::Mat&) override {
    last = image.size();
    return {cv::Mat(image.size(), CV_32FC1, cv::Scalar(1)), false};
  }
};

TEST(BBoxSegmentation, CropsOnTheGrid) {
  const zirpa_mce_nn_bbox_config config{16, 0.5f, 1, 4};
  cv::Mat previous(512, 512, CV_8UC1, cv::Scalar(0));
  previous(cv::Rect(200, 100, 40, 300)).setTo(255);
  zirpa_mce_nn_bbox_config inner = config;
  inner.receptive_field_margin = 0;
  const zirpa::CropPlan plan = zirpa::PlanCrop(previous, {512, 512}, config, inner);
  ASSERT_TRUE(plan.valid);
  EXPECT_EQ(cv::Rect(192, 80, 64, 336), plan.inner);
  EXPECT_EQ(cv::Rect(176, 64, 96, 368), plan.outer);

  auto recording = std::make_unique<Recording>();
  Recording* r = recording.get();
  zirpa::BBoxSegmentation seg(std::move(recording), config);
  const cv::Mat image(512, 512, CV_8UC3, cv::Scalar(0));
  const Predictions p = seg.Segment(image, previous);
  EXPECT_EQ(cv::Size(512, 512), r->last);       // the crop stretched to the input's size
  EXPECT_EQ(cv::Size(512, 512), p.mask.size());
  EXPECT_EQ(64.0 * 336.0, cv::sum(p.mask)[0]);  // ones only inside the inner crop

  // An empty previous mask, or one set everywhere, segments the whole image.
  seg.Segment(image, cv::Mat(512, 512, CV_8UC1, cv::Scalar(0)));
  EXPECT_EQ(cv::Size(512, 512), r->last);
  seg.Segment(image, cv::Mat(512, 512, CV_8UC1, cv::Scalar(1)));
  EXPECT_EQ(cv::Size(512, 512), r->last);
  seg.Segment(image, cv::Mat());
  EXPECT_EQ(cv::Size(512, 512), r->last);
  // A previous mask of another size is scaled into the image.
  cv::Mat half(256, 256, CV_8UC1, cv::Scalar(0));
  half(cv::Rect(100, 50, 20, 150)).setTo(1);
  EXPECT_EQ(plan.outer, zirpa::PlanCrop(half, {512, 512}, config, inner).outer);
}

// ---- switching ---------------------------------------------------------------------------------

struct Constant : zirpa::Segmentation {
  explicit Constant(float v) : value(v) {}
  float value;
  Predictions Segment(const cv::Mat& image, const cv::Mat&) override {
    return {cv::Mat(image.size(), CV_32FC1, cv::Scalar(value)), false};
  }
};

struct CountingStabilizer : zirpa::PredictionsStabilizer {
  int resets = 0;
  void Stabilize(cv::Mat&) override {}
  void Reset() override { ++resets; }
};

std::vector<zirpa::SegmentationEntry> Entries(int n) {
  std::vector<zirpa::SegmentationEntry> entries;
  for (int i = 0; i < n; ++i) {
    zirpa::SegmentationEntry e;
    e.traits.width = e.traits.height = static_cast<uint32_t>(64 >> i);
    e.traits.target_color_space = ZIRPA_COLOR_SPACE_RGB;
    e.traits.score_threshold = 0.5f;
    e.traits.segmentation_spec_index = static_cast<uint64_t>(i);
    e.segmentation = std::make_unique<Constant>(static_cast<float>(i));
    entries.push_back(std::move(e));
  }
  return entries;
}

zirpa::MCEFrameConverter* Converter() {
  static zirpa::MCEFullFrameConverter converter([] {
    zirpa::FrameConverterParams p;
    p.traits.width = p.traits.height = 64;
    p.singleSpec = false;
    return p;
  }());
  return &converter;
}

TEST(SwitchableSegmentation, SwitchesAfterTheFrameAndResetsTheStabilizerOnce) {
  zirpa::testing::LogCapture log;
  CountingStabilizer stabilizer;
  std::deque<size_t> answers = {0, 7, 1, 1};
  zirpa::SwitchableSegmentation seg(
      Entries(2),
      [&](size_t, size_t) {
        const size_t a = answers.front();
        answers.pop_front();
        return a;
      },
      Converter(), &stabilizer, 0);
  const cv::Mat image(8, 8, CV_8UC3);
  EXPECT_EQ(0.0, seg.Segment(image, cv::Mat()).mask.at<float>(0, 0));  // answer 0: stays
  EXPECT_EQ(0.0, seg.Segment(image, cv::Mat()).mask.at<float>(0, 0));  // answer 7: out of range
  EXPECT_TRUE(log.Matching("Segmentation switch").empty());
  EXPECT_EQ(0.0, seg.Segment(image, cv::Mat()).mask.at<float>(0, 0));  // answer 1: from the next frame
  EXPECT_EQ(32u, Converter()->CurrentModelTraits().width);
  EXPECT_EQ(0, stabilizer.resets);
  EXPECT_EQ(1.0, seg.Segment(image, cv::Mat()).mask.at<float>(0, 0));
  EXPECT_EQ(1, stabilizer.resets);
  EXPECT_FALSE(log.Matching("Segmentation switch [0] size: 64x64, color space: RGB, score threshold: 0.5 -> [1] "
                            "size: 32x32, color space: RGB, score threshold: 0.5")
                   .empty());
}

TEST(FrameDurationHistory, SkipsTheFirstAndAveragesAFullRing) {
  zirpa::FrameDurationHistory h;
  h.Push(1000);  // dropped
  for (int i = 0; i < 29; ++i) h.Push(40);
  EXPECT_EQ(0.0, h.Mean());
  h.Push(40);
  EXPECT_DOUBLE_EQ(0.04, h.Mean());
  h.RestartClear();
  h.Push(40);
  EXPECT_EQ(0u, h.Size());
}

zirpa::SegmentationSwitchingThresholds Thresholds(int specs) {
  zirpa::SegmentationSwitchingThresholds t;
  t.specs.resize(static_cast<size_t>(specs));
  t.exceeded_threshold_count_limit = 5;
  t.default_idle_frames_count_limit = 2;
  t.back_and_forth_switch_count_limit = 3;
  return t;
}

TEST(SegmentationSwitchingAlgorithm, SlowFramesMoveToTheNextSpec) {
  zirpa::FrameDurationHistory durations;
  auto t = Thresholds(2);
  t.specs[0].next_model_threshold_ms = 30;
  zirpa::SegmentationSwitchingAlgorithm algorithm(zirpa::GetVessikLogger(), t, &durations);
  durations.Push(50);  // the first report is dropped
  int calls = 0;
  size_t index = 0;
  for (int i = 0; i < 30 && index == 0; ++i) {
    durations.Push(50);
    index = algorithm.SelectSpec(0, 2);
    ++calls;
  }
  EXPECT_EQ(0u, index);  // the ring is full only now
  for (int i = 0; i < 5 && index == 0; ++i) {
    index = algorithm.SelectSpec(0, 2);
    ++calls;
  }
  EXPECT_EQ(1u, index);
  EXPECT_EQ(34, calls);  // 30 to fill the ring (the 30th is the first slow one), then four more
  EXPECT_EQ(0u, durations.Size());
  // On the last spec slow frames never switch.
  for (int i = 0; i < 40; ++i) {
    durations.Push(80);
    EXPECT_EQ(1u, algorithm.SelectSpec(1, 2));
  }
}

TEST(SegmentationSwitchingAlgorithm, ReturnsAndTheGrowingIdleWait) {
  zirpa::FrameDurationHistory durations;
  durations.Push(0);
  auto t = Thresholds(2);
  t.specs[0].next_model_threshold_ms = 30;
  t.specs[0].prev_model_upper_bound_threshold_ms = 1000;
  t.specs[1].prev_model_lower_bound_threshold_ms = 20;
  zirpa::SegmentationSwitchingAlgorithm algorithm(zirpa::GetVessikLogger(), t, &durations);
  size_t index = 0;
  auto run = [&](uint64_t ms) {
    // Frames until the index changes; answers the number of frames.
    for (int frames = 1; frames < 1000; ++frames) {
      durations.Push(ms);
      const size_t next = algorithm.SelectSpec(index, 2);
      if (next != index) {
        index = next;
        return frames;
      }
    }
    return -1;
  };
  // Each switch waits for 30 fresh durations; the idle wait grows with every fourth straight return
  // (2, 4, 16, 256 frames) and decides once it is longer than the ring.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(34, run(i % 2 == 0 ? 50 : 10)) << i;
  EXPECT_EQ(1u, index);
  EXPECT_EQ(256 + 5, run(10));  // 256 idle frames, then five fast ones in a row
  // An exceeded-threshold limit of 0 never lets a spec switch.
  auto never = Thresholds(2);
  never.exceeded_threshold_count_limit = 0;
  never.specs[0].next_model_threshold_ms = 1;
  zirpa::FrameDurationHistory d2;
  zirpa::SegmentationSwitchingAlgorithm stuck(zirpa::GetVessikLogger(), never, &d2);
  for (int i = 0; i < 100; ++i) {
    d2.Push(100);
    EXPECT_EQ(0u, stuck.SelectSpec(0, 2));
  }
}

TEST(HighLowSwitch, MovesToTheLowModelOnceTheWindowIsTooSlow) {
  auto now = std::chrono::steady_clock::time_point{};
  zirpa::HighLowModelTimeBasedSwitchCondition condition(40, 5, [&] { return now; });
  auto measure = [&](int ms) {
    condition.Start();
    now += std::chrono::milliseconds(ms);
    return condition.Check(0, 2);
  };
  EXPECT_EQ(0u, measure(30));  // discarded
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0u, measure(50));
  EXPECT_EQ(1u, measure(50));  // the sixth: mean 50 > 40
  EXPECT_EQ(1u, condition.Check(1, 2));

  zirpa::HighLowModelTimeBasedSwitchCondition exact(40, 5, [&] { return now; });
  for (int i = 0; i < 10; ++i) {
    exact.Start();
    now += 40ms;
    EXPECT_EQ(0u, exact.Check(0, 2));
  }

  // Through the segmentation: frames use the high model until the switch, then the low one.
  CountingStabilizer stabilizer;
  zirpa::HighLowModelSwitchSegmentation seg(Entries(2), Converter(), &stabilizer, 40, 5, 0, [&] {
    now += 30ms;
    return now;
  });
  const cv::Mat image(8, 8, CV_8UC3);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(0.0, seg.Segment(image, cv::Mat()).mask.at<float>(0, 0));
}

// ---- green screen ----------------------------------------------------------------------------

cv::Mat YCrCb(cv::Size size, cv::Scalar rgb) {
  cv::Mat image(size, CV_8UC3, rgb), out;
  cv::cvtColor(image, out, cv::COLOR_RGB2YCrCb);
  return out;
}

TEST(GreenScreen, KeyingRamp) {
  cv::Mat diff, alpha;
  cv::Mat image(1, 4, CV_8UC3);
  const cv::Vec3b key(100, 100, 100);
  image.at<cv::Vec3b>(0, 0) = key;                      // at the key: 0
  image.at<cv::Vec3b>(0, 1) = cv::Vec3b(0, 130, 100);   // distance 30 = upper: 1
  image.at<cv::Vec3b>(0, 2) = cv::Vec3b(0, 100, 120);   // distance 20, halfway: 0.5
  image.at<cv::Vec3b>(0, 3) = cv::Vec3b(250, 100, 100);  // luma only: 0
  zirpa::GreenScreenSegmentation::Key(image, key, 10, 30, diff, alpha);
  EXPECT_FLOAT_EQ(0.0f, alpha.at<float>(0, 0));
  EXPECT_FLOAT_EQ(1.0f, alpha.at<float>(0, 1));
  EXPECT_FLOAT_EQ(0.5f, alpha.at<float>(0, 2));
  EXPECT_FLOAT_EQ(0.0f, alpha.at<float>(0, 3));
  // Equal thresholds: a hard key.
  zirpa::GreenScreenSegmentation::Key(image, key, 0, 0, diff, alpha);
  EXPECT_FLOAT_EQ(0.0f, alpha.at<float>(0, 0));
  EXPECT_FLOAT_EQ(1.0f, alpha.at<float>(0, 2));
}

TEST(GreenScreen, KeyColourAndEstimates) {
  zirpa::GreenScreenSegmentation seg(112, 120, 0, 0, 255, false);
  seg.SetColors({0, 255, 0});
  const auto colors = seg.GetColors();
  EXPECT_EQ(0, colors.key_R);
  EXPECT_EQ(255, colors.key_G);
  EXPECT_EQ(0, colors.key_B);
  const cv::Mat green = YCrCb({1, 1}, cv::Scalar(0, 255, 0));
  EXPECT_EQ(green.at<cv::Vec3b>(0, 0), seg.KeyYCrCb());

  // A person (red block) before a green backdrop: a request estimates the key from the frame once.
  cv::Mat rgb(60, 60, CV_8UC3, cv::Scalar(30, 200, 40));
  rgb(cv::Rect(20, 10, 20, 50)).setTo(cv::Scalar(200, 60, 50));
  cv::Mat frame;
  cv::cvtColor(rgb, frame, cv::COLOR_RGB2YCrCb);
  seg.SetColors({255, 0, 255});
  seg.SetThresholds({0, 1});
  seg.RequestEstimation();
  Predictions p = seg.Segment(frame, cv::Mat());
  EXPECT_TRUE(p.is_final);
  const auto estimated = seg.GetColors();
  EXPECT_NEAR(30, estimated.key_R, 12);
  EXPECT_NEAR(200, estimated.key_G, 12);
  EXPECT_NEAR(40, estimated.key_B, 12);
  EXPECT_LT(cv::mean(p.mask(cv::Rect(0, 0, 10, 60)))[0], 0.05);
  EXPECT_GT(cv::mean(p.mask(cv::Rect(24, 14, 12, 40)))[0], 0.95);
  // Consumed: the next frame keeps a key set in between.
  seg.SetColors({255, 0, 255});
  seg.Segment(frame, cv::Mat());
  EXPECT_EQ(255, seg.GetKeyRed());
  // Automation estimates every frame.
  seg.SetAutomation(true);
  seg.Segment(frame, cv::Mat());
  EXPECT_NEAR(30, seg.GetKeyRed(), 12);

  // Only neutral chroma: the histogram stays empty and the estimate starts from bin (0, 0).
  zirpa::GreenScreenSegmentation grey(112, 120, 0, 255, 0, false);
  const cv::Mat neutral = YCrCb({20, 20}, cv::Scalar(128, 128, 128));
  const auto [key, lower, upper] = grey.Estimate(neutral);
  (void)key;
  // Uniform distances give the (0, 0) range.
  EXPECT_EQ((std::pair<double, double>(0, 0)), zirpa::GreenScreenSegmentation::RangeSearch(
                                                   cv::Mat(8, 8, CV_8UC1, cv::Scalar(40)), 40));
  EXPECT_EQ(0, lower);
  EXPECT_EQ(0, upper);
}

TEST(GreenScreen, RefusesImagesOfAnotherType) {
  zirpa::GreenScreenSegmentation seg(112, 120, 0, 255, 0, false);
  for (int type : {CV_8UC1, CV_8UC4, CV_32FC3}) {
    EXPECT_THROW(seg.Segment(cv::Mat(16, 16, type, cv::Scalar::all(0)), cv::Mat()), std::runtime_error) << type;
  }
  // A crop of a larger frame (the bounding-box mechanism hands such views over) is keyed as it is.
  const cv::Mat frame = YCrCb({40, 20}, cv::Scalar(0, 255, 0));
  const Predictions p = seg.Segment(frame(cv::Rect(10, 0, 20, 20)), cv::Mat());
  ASSERT_EQ(cv::Size(20, 20), p.mask.size());
  EXPECT_LT(cv::mean(p.mask)[0], 0.01);
}

// ---- run-time selection ----------------------------------------------------------------------

struct Clock {
  std::chrono::steady_clock::time_point now{};
  std::chrono::steady_clock::time_point operator()() const { return now; }
};

// A CPU source whose load is *percent: every reading is 200 ms of wall time later.
zirpa::CPUTimesSource Load(double* percent) {
  zirpa::CPUTimesSource s;
  auto wall = std::make_shared<uint64_t>(0);
  auto cpu = std::make_shared<uint64_t>(0);
  auto steady = std::make_shared<int64_t>(0);
  s.steadyNowNs = [steady] { return *steady += 200'000'000; };
  s.read = [wall, cpu, percent](zirpa::ProcessTimes& t) {
    *wall += 2'000'000;  // 200 ms in 100-ns units
    *cpu += static_cast<uint64_t>(2'000'000 * *percent / 100);
    t.system = *wall;
    t.user = *cpu;
    t.kernel = 0;
    return true;
  };
  s.processors = 1;
  return s;
}

TEST(RuntimeSelection, StatsSelectorDecisions) {
  double load = 10;
  auto clock = std::make_shared<Clock>();
  const zirpa_runtime_engine_selector_config config{15, 30.0, 500, 500};
  zirpa::StatsBasedRuntimeEngineSelector selector(config, Load(&load), [clock] { return clock->now; });
  // Calls 100 ms apart (10 fps, below 15): the first 32 stay on NN-only whatever the rate.
  for (int i = 0; i < 32; ++i) {
    clock->now += 100ms;
    EXPECT_EQ(1, selector.Select()) << i;
  }
  clock->now += 100ms;
  EXPECT_EQ(0, selector.Select());  // 33rd: slow, and more than 500 ms since construction
  // Fast again (50 fps): the rate allows NN-only after a few calls, but the wait of 500 ms since the
  // switch holds the combined engine until the 25th call, 500 ms later.
  int calls = 1;
  for (; calls < 200; ++calls) {
    clock->now += 20ms;
    if (selector.Select() == 1) break;
  }
  EXPECT_EQ(25, calls);
}

TEST(RuntimeSelection, LoadAtTheThresholdStillAllowsNNOnly) {
  double load = 30;
  auto clock = std::make_shared<Clock>();
  zirpa::StatsBasedRuntimeEngineSelector selector({15, 30.0, 0, 0}, Load(&load), [clock] { return clock->now; });
  for (int i = 0; i < 40; ++i) {
    clock->now += 66ms;  // 15 fps exactly
    EXPECT_EQ(1, selector.Select());
  }
  load = 90;
  int decision = 1;
  for (int i = 0; i < 80 && decision == 1; ++i) {
    clock->now += 66ms;
    decision = selector.Select();
  }
  EXPECT_EQ(0, decision);
}

struct ScriptedSelector : zirpa::RuntimeEngineSelector {
  std::deque<int>* answers;
  explicit ScriptedSelector(std::deque<int>* a) : answers(a) {}
  int Select() override {
    const int a = answers->front();
    if (answers->size() > 1) answers->pop_front();
    return a;
  }
};

// Counts the calls it gets; answers traits with its own width.
struct CountingEngine : zirpa::MaskCalcEngine {
  uint32_t width;
  int frames = 0;
  explicit CountingEngine(uint32_t w) : width(w) {}
  bool NextFrame(const cv::Mat&, const cv::Mat&, cv::Mat&) override { return ++frames, true; }
  std::pair<cv::Mat, bool> NextFrame(const cv::Mat&) override { return {cv::Mat(), ++frames > 0}; }
  bool NextFrameAsync(const cv::Mat&, const cv::Mat&, cv::Mat&, NextFrameAsyncCallback, uint64_t*) override {
    return true;
  }
  NextFrameAsyncResult GetAsyncResult() override { return {{}, width, true}; }
  std::cv_status WaitForAsyncResult(int64_t) override { return std::cv_status::no_timeout; }
  void WaitForAsyncResult() override {}
  bool NextFrameAsyncInProgress() override { return width == 1; }
  zirpa_nn_model_traits CurrentModelTraits() override {
    zirpa_nn_model_traits t{};
    t.width = t.height = width;
    return t;
  }
};

TEST(RuntimeSelection, DecisionEngineForwardsAndResetsTheCombinedEngineWhenLeavingIt) {
  engine_test::TestConfig config;
  config.AddSpec(ZIRPA_MCE_SEGMENTATION_IMPL_FAKE, 64, 64);
  auto combined = zirpa::CreateCombinedMaskCalcEngine(*config.Get(), zirpa::GetVessikLogger(), nullptr, 0);
  auto* combinedRaw = static_cast<zirpa::CombinedMaskCalcEngine*>(combined.get());
  auto nnOnly = std::make_unique<CountingEngine>(32);
  CountingEngine* nn = nnOnly.get();
  std::deque<int> answers = {1, 0};
  zirpa::RuntimeDecissionMaskCalcEngine engine(std::move(combined), std::move(nnOnly),
                                               std::make_unique<ScriptedSelector>(&answers));
  const cv::Mat frame(64, 64, CV_8UC3, cv::Scalar(0));
  cv::Mat mask(64, 64, CV_8UC1);
  EXPECT_EQ(32u, engine.CurrentModelTraits().width);  // starts on NN-only; asking counts as a call
  EXPECT_EQ(64u, engine.CurrentModelTraits().width);  // now the combined one
  ASSERT_TRUE(orvik::testing::Eventually([&] {
    engine.NextFrame(frame, cv::Mat(), mask);
    return combinedRaw->HasMask();
  }));
  answers = {1};
  EXPECT_TRUE(engine.NextFrame(frame, cv::Mat(), mask));
  EXPECT_EQ(1, nn->frames);
  EXPECT_FALSE(combinedRaw->HasMask());  // reset: its next frame is handled as the first one
  EXPECT_EQ(1, engine.CurrentDecision());
}

TEST(RuntimeSelection, LeavingTheCombinedEngineDuringItsAsynchronousFrameResetsItAfterwards) {
  engine_test::TestConfig config;
  config.AddSpec(ZIRPA_MCE_SEGMENTATION_IMPL_FAKE, 64, 64);
  auto combined = zirpa::CreateCombinedMaskCalcEngine(*config.Get(), zirpa::GetVessikLogger(), nullptr, 0);
  auto* combinedRaw = static_cast<zirpa::CombinedMaskCalcEngine*>(combined.get());
  std::deque<int> answers = {0};
  zirpa::RuntimeDecissionMaskCalcEngine engine(std::move(combined), std::make_unique<CountingEngine>(32),
                                               std::make_unique<ScriptedSelector>(&answers));
  const cv::Mat frame(64, 64, CV_8UC3, cv::Scalar(0));
  cv::Mat mask(64, 64, CV_8UC1);
  ASSERT_TRUE(orvik::testing::Eventually([&] {
    engine.NextFrame(frame, cv::Mat(), mask);
    return combinedRaw->HasMask();
  }));

  // The asynchronous frame's callback holds the frame in progress until the test lets it go.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  ASSERT_TRUE(engine.NextFrameAsync(frame, cv::Mat(), mask, [&](const zirpa::MaskCalcEngine::NextFrameAsyncResult&) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
  }, nullptr));
  answers = {1};
  EXPECT_TRUE(engine.NextFrameAsyncInProgress());  // switches to NN-only, but the frame still runs
  EXPECT_TRUE(combinedRaw->HasMask());
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  engine.WaitForAsyncResult();
  engine.CurrentModelTraits();  // the next call resets the idle combined engine
  EXPECT_FALSE(combinedRaw->HasMask());
}

// Left during its asynchronous frame and chosen again before that frame ends: the deferred reset
// is dropped, so the engine in use keeps its mask once the frame is over.
TEST(RuntimeSelection, ASwitchBackDuringTheAsynchronousFrameKeepsTheCombinedEngine) {
  engine_test::TestConfig config;
  config.AddSpec(ZIRPA_MCE_SEGMENTATION_IMPL_FAKE, 64, 64);
  auto combined = zirpa::CreateCombinedMaskCalcEngine(*config.Get(), zirpa::GetVessikLogger(), nullptr, 0);
  auto* combinedRaw = static_cast<zirpa::CombinedMaskCalcEngine*>(combined.get());
  auto nnOnly = std::make_unique<CountingEngine>(32);
  CountingEngine* nn = nnOnly.get();
  std::deque<int> answers = {0};
  zirpa::RuntimeDecissionMaskCalcEngine engine(std::move(combined), std::move(nnOnly),
                                               std::make_unique<ScriptedSelector>(&answers));
  const cv::Mat frame(64, 64, CV_8UC3, cv::Scalar(0));
  cv::Mat mask(64, 64, CV_8UC1);
  ASSERT_TRUE(orvik::testing::Eventually([&] {
    engine.NextFrame(frame, cv::Mat(), mask);
    return combinedRaw->HasMask();
  }));
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  ASSERT_TRUE(engine.NextFrameAsync(frame, cv::Mat(), mask, [&](const zirpa::MaskCalcEngine::NextFrameAsyncResult&) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
  }, nullptr));
  answers = {1};
  EXPECT_TRUE(engine.NextFrameAsyncInProgress());  // left while the frame runs
  answers = {0};
  EXPECT_TRUE(engine.NextFrameAsyncInProgress());  // and chosen again
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  engine.WaitForAsyncResult();
  ASSERT_TRUE(orvik::testing::Eventually([&] { return !combinedRaw->NextFrameAsyncInProgress(); }));
  EXPECT_EQ(64u, engine.CurrentModelTraits().width);  // a call once the frame is over
  EXPECT_TRUE(combinedRaw->HasMask());
  EXPECT_TRUE(engine.NextFrame(frame, cv::Mat(), mask));
  EXPECT_EQ(0, nn->frames);
  EXPECT_EQ(0, engine.CurrentDecision());
}

TEST(RuntimeSelection, AsynchronousResultsComeFromTheEngineThatTookTheFrame) {
  auto first = std::make_unique<CountingEngine>(1);  // reports a frame in progress
  auto second = std::make_unique<CountingEngine>(2);
  std::deque<int> answers = {0, 1};
  zirpa::RuntimeDecissionMaskCalcEngine engine(std::move(first), std::move(second),
                                               std::make_unique<ScriptedSelector>(&answers));
  cv::Mat mask;
  ASSERT_TRUE(engine.NextFrameAsync(cv::Mat(), cv::Mat(), mask, nullptr, nullptr));  // on the first engine
  // The selector now picks the second engine, but the running frame is the first one's.
  EXPECT_TRUE(engine.NextFrameAsyncInProgress());
  EXPECT_EQ(1u, engine.GetAsyncResult().requestId);
  EXPECT_EQ(2u, engine.CurrentModelTraits().width);
}

}  // namespace
