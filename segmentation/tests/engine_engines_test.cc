/*
 * Runs the mask engines against synthetic scenes of a red disc moving over a frame and compares
 * the masks they write with the disc that was drawn. A scripted segmentation stands in for the
 * network: it marks red pixels, counts its calls and can block on a gate. Holding that gate lets a
 * test pile up frames, reset or destroy the combined engine while its background update is still
 * running. The usual order is to close the gate, feed frames, open it, wait for the update and
 * then look at the mask. The later tests cover the engine that segments within the call and the
 * one that draws a fixed circle.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "testing/eventually.h"
#include "engine_test_support.h"
#include "optical_flow_test_support.h"
#include "segmentation/impl/engines/combined_mask_calc_engine.h"
#include "segmentation/impl/engines/fake_mask_calc_engine.h"
#include "segmentation/impl/engines/nn_based_mask_calc_engine.h"

namespace {

using namespace zirpa;
using engine_test::DefaultFlow;
using engine_test::DiscMask;
using engine_test::DiscScene;
using engine_test::IoU;

const cv::Size kFrame(320, 240);
constexpr int kRadius = 40;

// A segmentation that marks red pixels as person, optionally held on a gate.
class RedSegmentation : public Segmentation {
 public:
  // Shared by the test thread and the thread that runs the segmentation. The tests write hold
  // without taking the mutex, so it has to be set before the first frame is handed to an engine.
  struct Control {
    std::mutex m;
    std::condition_variable cv;
    bool hold = false;
    int calls = 0;
    int waiting = 0;
    void Release() {
      std::lock_guard<std::mutex> l(m);
      hold = false;
      // Both AwaitWaiting and a blocked Segment sleep on this one condition variable with
      // different predicates, so waking a single waiter could pick the wrong one.
      cv.notify_all();
    }
    // Returns once a Segment call is parked at the gate. This needs hold to be set: with the gate
    // open, Segment raises and lowers waiting under one uninterrupted lock, so a count above 0
    // would never be seen here.
    void AwaitWaiting() {
      std::unique_lock<std::mutex> l(m);
      cv.wait(l, [&] { return waiting > 0; });
    }
  };
  explicit RedSegmentation(std::shared_ptr<Control> control) : control_(std::move(control)) {}
  Predictions Segment(const cv::Mat& image, const cv::Mat&) override {
    {
      std::unique_lock<std::mutex> l(control_->m);
      ++control_->calls;
      ++control_->waiting;
      control_->cv.notify_all();
      // The wait gives up the mutex while blocked, which is what lets AwaitWaiting observe the
      // raised count and Release clear hold.
      control_->cv.wait(l, [&] { return !control_->hold; });
      --control_->waiting;
    }
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    cv::Mat mask;
    // Plane 0 is red because the converter is set up for RGB. A red value above 128 becomes 1 and
    // the rest 0, so the float mask holds plain scores of 0 or 1.
    cv::threshold(planes[0], mask, 128, 1.0, cv::THRESH_BINARY);
    mask.convertTo(mask, CV_32F);
    return {mask, false};
  }

 private:
  std::shared_ptr<Control> control_;
};

// Lets a test decide by frame index which frames are skipped; the index of an engine's first frame
// is 0.
class ScriptedSkipping : public FrameSkipping {
 public:
  explicit ScriptedSkipping(std::function<bool(uint64_t)> skip) : skip_(std::move(skip)) {}
  bool Skip(uint64_t i) override { return skip_(i); }

 private:
  std::function<bool(uint64_t)> skip_;
};

// Reports a stable scene whatever it is given, so a frame that is still segmented shows that the
// engine did not act on the stability answer.
class AlwaysStable : public SceneStabilityCalculator {
 public:
  bool IsStable(const cv::Mat&, const ContourRecord&, uint64_t, const cv::Mat&) override { return true; }
  bool LastResult() const override { return true; }
};

// Frame and network colour spaces are both RGB, so channels keep their order. The tests pass
// 160x120 for the network against frames of 320x240, which halves both sides on the way in and
// doubles them on the way back.
FrameConverterParams ConverterParams(cv::Size nn, cv::Size of) {
  FrameConverterParams p;
  p.traits.target_color_space = ZIRPA_COLOR_SPACE_RGB;
  p.traits.width = static_cast<uint32_t>(nn.width);
  p.traits.height = static_cast<uint32_t>(nn.height);
  p.traits.score_threshold = 0.5f;
  p.ofSize = of;
  p.framesColorSpace = ZIRPA_COLOR_SPACE_RGB;
  p.maskValue = 255;
  p.bottomAlphaThreshold = 0.3f;
  p.upperAlphaThreshold = 0.6f;
  return p;
}

// The fixture keeps its own reference to the control block, because the segmentation itself is
// moved into the engine and can't be reached afterwards. The period goes to the periodic update
// decision: 1000 keeps a short test to a single network run, 1 asks for updates as often as
// possible.
struct Combined {
  std::shared_ptr<RedSegmentation::Control> control = std::make_shared<RedSegmentation::Control>();
  std::unique_ptr<CombinedMaskCalcEngine> engine;

  explicit Combined(uint64_t period = 3, std::function<bool(uint64_t)> skip = [](uint64_t) { return false; }) {
    engine = std::make_unique<CombinedMaskCalcEngine>(
        std::make_unique<RedSegmentation>(control), std::make_unique<DenseOpticalFlowBatchSegmentation>(255, 1, DefaultFlow()),
        std::make_unique<DenseOpticalFlowSegmentation>(255, 1, DefaultFlow()),
        std::make_unique<MCEFullFrameConverter>(ConverterParams({160, 120}, {160, 120})),
        std::make_unique<DisabledSceneStabilityCalculator>(), std::make_unique<ScriptedSkipping>(std::move(skip)),
        std::make_unique<PeriodicModelUpdateDecision>(period));
  }
};

// Moves the disc 4 pixels right and 2 down per step. At step 29, the largest used, the centre is
// (216, 168), so with radius 40 the disc reaches x = 256 and y = 208 and is still whole inside
// 320x240.
cv::Point Centre(int step) { return {100 + 4 * step, 110 + 2 * step}; }

TEST(CombinedMaskCalcEngine, RecordsFramesDuringTheFirstUpdateThenTracksTheDisc) {
  Combined c(1000);  // the network runs once; optical flow carries the mask from then on
  c.control->hold = true;
  cv::Mat mask(kFrame, CV_8UC1, cv::Scalar(7));
  EXPECT_FALSE(c.engine->NextFrame(DiscScene(kFrame, Centre(0), kRadius), cv::Mat(), mask));
  EXPECT_TRUE(c.engine->ModelUpdateRunning());
  for (int i = 1; i <= 5; ++i) {
    EXPECT_FALSE(c.engine->NextFrame(DiscScene(kFrame, Centre(i), kRadius), cv::Mat(), mask));
  }
  EXPECT_EQ(7, mask.at<uint8_t>(0, 0));  // untouched while there is no mask
  c.control->Release();
  // Opening the gate only lets the segmentation continue; the update must still catch up through
  // the recorded frames on its own thread before HasMask has a settled answer.
  c.engine->WaitForModelUpdate();
  EXPECT_TRUE(c.engine->HasMask());

  // The caught-up mask is at frame 5; later frames are propagated by optical flow.
  for (int i = 6; i <= 25; ++i) {
    ASSERT_TRUE(c.engine->NextFrame(DiscScene(kFrame, Centre(i), kRadius), cv::Mat(), mask)) << i;
    EXPECT_GT(IoU(mask, DiscMask(kFrame, Centre(i), kRadius)), 0.85) << i;
  }
  EXPECT_EQ(1, c.control->calls);
}

TEST(CombinedMaskCalcEngine, AMaskWithoutContoursStartsAnotherUpdate) {
  Combined c;
  // Red is 0 throughout, below the threshold of 128, so the network's mask comes back empty.
  cv::Mat empty(kFrame, CV_8UC3, cv::Scalar(0, 80, 80));
  cv::Mat mask(kFrame, CV_8UC1, cv::Scalar(0));
  EXPECT_FALSE(c.engine->NextFrame(empty, cv::Mat(), mask));
  c.engine->WaitForModelUpdate();
  EXPECT_FALSE(c.engine->HasMask());
  // With a period of 3 this second frame would not be due for an update; it gets one because there
  // is still no mask to track.
  EXPECT_FALSE(c.engine->NextFrame(empty, cv::Mat(), mask));
  c.engine->WaitForModelUpdate();
  EXPECT_EQ(2, c.control->calls);
}

TEST(CombinedMaskCalcEngine, SkippedFramesDoNothing) {
  Combined c(3, [](uint64_t i) { return i == 1; });
  cv::Mat mask(kFrame, CV_8UC1, cv::Scalar(9));
  c.engine->NextFrame(DiscScene(kFrame, Centre(0), kRadius), cv::Mat(), mask);
  c.engine->WaitForModelUpdate();
  EXPECT_FALSE(c.engine->NextFrame(DiscScene(kFrame, Centre(1), kRadius), cv::Mat(), mask));
  EXPECT_EQ(9, mask.at<uint8_t>(0, 0));
  EXPECT_TRUE(c.engine->NextFrame(DiscScene(kFrame, Centre(2), kRadius), cv::Mat(), mask));
}

TEST(CombinedMaskCalcEngine, CatchUpEndsAfterAFullHistory) {
  Combined c(1000);
  c.control->hold = true;
  cv::Mat mask(kFrame, CV_8UC1, cv::Scalar(0));
  // A motionless scene keeps step 0 the right reference for the final comparison, even though
  // frames are lost from the history.
  const cv::Mat still = DiscScene(kFrame, Centre(0), kRadius);
  c.engine->NextFrame(still, cv::Mat(), mask);
  for (int i = 1; i <= 150; ++i) c.engine->NextFrame(still, cv::Mat(), mask);  // 50 beyond the history
  c.control->Release();
  c.engine->WaitForModelUpdate();  // terminates although the caller is past every recorded frame
  ASSERT_TRUE(c.engine->HasMask());
  EXPECT_TRUE(c.engine->NextFrame(still, cv::Mat(), mask));
  EXPECT_GT(IoU(mask, DiscMask(kFrame, Centre(0), kRadius)), 0.85);
}

TEST(CombinedMaskCalcEngine, ResetWaitsForTheRunningUpdate) {
  Combined c;
  c.control->hold = true;
  cv::Mat mask(kFrame, CV_8UC1, cv::Scalar(0));
  const cv::Mat scene = DiscScene(kFrame, Centre(0), kRadius);
  c.engine->NextFrame(scene, cv::Mat(), mask);
  // Without this, Reset could run before the worker has entered Segment, and the test would not
  // prove that it waits for a segmentation in progress.
  c.control->AwaitWaiting();
  std::atomic<bool> done{false};
  std::thread resetter([&] {
    c.engine->Reset();
    done = true;
  });
  // Reset must not return while the update it waits for is held: given 200 ms, it does not.
  EXPECT_FALSE(orvik::testing::Eventually([&] { return done.load(); }, std::chrono::milliseconds(200)));
  // Has to come before the join: the resetter thread is blocked in Reset until the gate opens.
  c.control->Release();
  resetter.join();
  EXPECT_FALSE(c.engine->HasMask());
  EXPECT_FALSE(c.engine->NextFrame(scene, cv::Mat(), mask));  // like a first frame: a new update
  c.engine->WaitForModelUpdate();
  EXPECT_EQ(2, c.control->calls);
}

TEST(CombinedMaskCalcEngine, OneImageFrameStartsWithAnEmptyMask) {
  Combined c;
  auto [mask, written] = c.engine->NextFrame(DiscScene(kFrame, Centre(0), kRadius));
  EXPECT_FALSE(written);
  EXPECT_EQ(kFrame, mask.size());
  EXPECT_EQ(CV_8UC1, mask.type());
  EXPECT_EQ(0, cv::countNonZero(mask));
}

TEST(CombinedMaskCalcEngine, DestructionDuringCatchUpNeitherHangsNorCrashes) {
  for (int round = 0; round < 5; ++round) {
    Combined c(1);
    c.control->hold = true;
    cv::Mat mask(kFrame, CV_8UC1, cv::Scalar(0));
    for (int i = 0; i < 40; ++i) c.engine->NextFrame(DiscScene(kFrame, Centre(i % 10), kRadius), cv::Mat(), mask);
    // The gate is opened from a second thread so that it races with the destructor. Opening it on
    // this thread first would lose that overlap, and opening it afterwards could hang, as the
    // destructor would be waiting on a held update. Five rounds give the two threads several
    // chances to interleave differently.
    std::thread releaser([&] { c.control->Release(); });
    c.engine.reset();
    releaser.join();
  }
}

TEST(CombinedMaskCalcEngine, AsynchronousFramesRunBesideModelUpdates) {
  Combined c(3);
  cv::Mat mask(kFrame, CV_8UC1, cv::Scalar(0));
  std::vector<cv::Mat> scenes;
  for (int i = 0; i < 30; ++i) scenes.push_back(DiscScene(kFrame, Centre(i), kRadius));
  int written = 0;
  for (int i = 0; i < 30; ++i) {
    uint64_t id = 0;
    ASSERT_TRUE(c.engine->NextFrameAsync(scenes[i], cv::Mat(), mask, nullptr, &id));
    // Collecting the result before the next frame is submitted keeps one asynchronous frame in
    // flight at a time, so the shared mask is not written by two of them.
    const auto r = c.engine->GetAsyncResult();
    EXPECT_EQ(id, r.requestId);
    EXPECT_EQ(0, r.error.value());
    written += r.success;
    // Gives the following frames a mask to track. Otherwise the loop could run through many frames
    // before the first update ends, and they would count as not written.
    if (i == 0) c.engine->WaitForModelUpdate();
  }
  // Frame 0 just starts the first update, so at most 29 frames can succeed; the bound tolerates
  // eight more that write nothing.
  EXPECT_GT(written, 20);
  EXPECT_GT(IoU(mask, DiscMask(kFrame, Centre(29), kRadius)), 0.7);
}

[[maybe_unused]] NNBasedMaskCalcEngine MakeNNOnly(std::shared_ptr<RedSegmentation::Control> control,
                                 std::unique_ptr<SceneStabilityCalculator> stability,
                                 std::function<bool(uint64_t)> skip) {
  return NNBasedMaskCalcEngine(std::make_unique<RedSegmentation>(std::move(control)),
                               std::make_unique<MCEFullFrameConverter>(ConverterParams({160, 120}, {160, 120})),
                               std::move(stability), std::make_unique<ScriptedSkipping>(std::move(skip)),
                               std::make_unique<DisabledPredictionsStabilizer>(),
                               std::make_unique<DisabledPredictionsBlur>());
}

TEST(NNBasedMaskCalcEngine, SegmentsEveryFrameItIsNotSpared) {
  auto control = std::make_shared<RedSegmentation::Control>();
  auto skipAll = [](uint64_t) { return true; };
  auto engine = std::make_unique<NNBasedMaskCalcEngine>(
      std::make_unique<RedSegmentation>(control),
      std::make_unique<MCEFullFrameConverter>(ConverterParams({160, 120}, {160, 120})),
      std::make_unique<DisabledSceneStabilityCalculator>(), std::make_unique<ScriptedSkipping>(skipAll),
      std::make_unique<DisabledPredictionsStabilizer>(), std::make_unique<DisabledPredictionsBlur>());
  cv::Mat mask(kFrame, CV_8UC1, cv::Scalar(3));
  // The first frame always runs the network, even when the skipping would skip it.
  EXPECT_TRUE(engine->NextFrame(DiscScene(kFrame, Centre(0), kRadius), cv::Mat(), mask));
  EXPECT_GT(IoU(mask, DiscMask(kFrame, Centre(0), kRadius)), 0.9);
  EXPECT_FALSE(engine->NextFrame(DiscScene(kFrame, Centre(1), kRadius), cv::Mat(), mask));
  // The second frame was skipped before reaching the network, so the count stays at one.
  EXPECT_EQ(1, control->calls);
}

TEST(NNBasedMaskCalcEngine, AStableSceneKeepsTheCallersMask) {
  auto control = std::make_shared<RedSegmentation::Control>();
  auto engine = std::make_unique<NNBasedMaskCalcEngine>(
      std::make_unique<RedSegmentation>(control),
      std::make_unique<MCEFullFrameConverter>(ConverterParams({160, 120}, {160, 120})), std::make_unique<AlwaysStable>(),
      std::make_unique<ScriptedSkipping>([](uint64_t) { return false; }),
      std::make_unique<DisabledPredictionsStabilizer>(), std::make_unique<DisabledPredictionsBlur>());
  cv::Mat mask(kFrame, CV_8UC1, cv::Scalar(0));
  const cv::Mat scene = DiscScene(kFrame, Centre(0), kRadius);
  EXPECT_TRUE(engine->NextFrame(scene, cv::Mat(), mask));  // frame 0
  EXPECT_TRUE(engine->NextFrame(scene, cv::Mat(), mask));  // stored at 0: no stability test yet
  // Frame 1 left a valid disc in the buffer, and an identical rewrite would go unnoticed. Filling
  // it with 5 makes a kept mask distinguishable from a rewritten one.
  mask.setTo(5);
  EXPECT_FALSE(engine->NextFrame(scene, cv::Mat(), mask));  // stable against frame 1's result
  EXPECT_EQ(5, mask.at<uint8_t>(0, 0));
  EXPECT_EQ(2, control->calls);

  auto [own, written] = engine->NextFrame(scene);
  EXPECT_FALSE(written);
  EXPECT_EQ(kFrame, own.size());
}

TEST(FakeMaskCalcEngine, DrawsOneCircleOnTheFirstFrame) {
  zirpa_nn_model_traits traits{ZIRPA_COLOR_SPACE_RGB, 256, 144, 0.5f, 0};
  FakeMaskCalcEngine engine(255, traits);
  cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(1, 2, 3));
  cv::Mat mask(720, 1280, CV_8UC1, cv::Scalar(0));
  EXPECT_TRUE(engine.NextFrame(frame, cv::Mat(), mask));
  EXPECT_EQ(255, mask.at<uint8_t>(360, 640));
  // The circle is sized in frame pixels, not in the 256x144 of the traits: 179 columns from the
  // centre is inside and 182 is outside, which fits a radius of 180, a quarter of the 720 rows.
  EXPECT_EQ(255, mask.at<uint8_t>(360, 640 + 179));
  EXPECT_EQ(0, mask.at<uint8_t>(360, 640 + 182));
  EXPECT_EQ(0, mask.at<uint8_t>(0, 0));
  mask.setTo(4);
  EXPECT_FALSE(engine.NextFrame(frame, cv::Mat(), mask));
  EXPECT_EQ(4, mask.at<uint8_t>(360, 640));
  EXPECT_EQ(256u, engine.CurrentModelTraits().width);

  // The overload without a caller's mask draws once on its own account, even though the other
  // overload has already drawn. Both calls return the same pixel buffer, so a change made through
  // one result shows in the other.
  auto [first, fresh] = engine.NextFrame(frame);
  auto [second, again] = engine.NextFrame(frame);
  EXPECT_TRUE(fresh);
  EXPECT_FALSE(again);
  EXPECT_EQ(first.data, second.data);

  // 256 has its low 8 bits clear, so the circle is drawn with 0. The mask still holds 4 everywhere
  // from above, so a count of 0 also shows that the background is cleared.
  FakeMaskCalcEngine zero(256, traits);  // only the low 8 bits are drawn
  EXPECT_TRUE(zero.NextFrame(frame, cv::Mat(), mask));
  EXPECT_EQ(0, cv::countNonZero(mask));

  FakeSegmentation segmentation;
  // The image is left uninitialised on purpose of size alone: the circle depends on the 200x100
  // dimensions, with its centre at row 50, column 100.
  Predictions p = segmentation.Segment(cv::Mat(100, 200, CV_8UC3), cv::Mat());
  EXPECT_EQ(CV_32FC1, p.mask.type());
  EXPECT_FLOAT_EQ(1.0f, p.mask.at<float>(50, 100));
  EXPECT_FLOAT_EQ(0.0f, p.mask.at<float>(0, 0));
  EXPECT_FALSE(p.is_final);
}

}  // namespace
