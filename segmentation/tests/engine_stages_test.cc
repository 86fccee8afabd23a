#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "segmentation/impl/engines/model_update_decision.h"
#include "segmentation/impl/stages/cpu_stats_provider.h"
#include "segmentation/impl/stages/frame_skipping.h"
#include "segmentation/impl/stages/scene_stability.h"

namespace {

using namespace zirpa;

constexpr int64_t kMs = 1000000;

// A steady clock and process times with a fixed CPU load, both driven by the test.
struct FakeMachine {
  std::shared_ptr<int64_t> now = std::make_shared<int64_t>(1000 * kMs);
  std::shared_ptr<double> load = std::make_shared<double>(0.0);
  std::shared_ptr<bool> fail = std::make_shared<bool>(false);
  std::shared_ptr<uint64_t> cpu = std::make_shared<uint64_t>(0);
  std::shared_ptr<int64_t> lastRead = std::make_shared<int64_t>(1000 * kMs);

  CPUTimesSource Source() {
    CPUTimesSource s;
    auto now = this->now;
    auto load = this->load;
    auto fail = this->fail;
    auto cpu = this->cpu;
    auto lastRead = this->lastRead;
    s.read = [=](ProcessTimes& t) {
      if (*fail) return false;
      const int64_t wall = (*now - *lastRead) / 100;
      *cpu += static_cast<uint64_t>(static_cast<double>(wall) * *load / 100.0);
      *lastRead = *now;
      t.system = static_cast<uint64_t>(*now / 100);
      t.user = *cpu;
      t.kernel = 0;
      return true;
    };
    s.steadyNowNs = [now] { return *now; };
    s.processors = 1;
    return s;
  }
  std::function<int64_t()> Clock() {
    auto now = this->now;
    return [now] { return *now; };
  }
  void Advance(int64_t ns) { *now += ns; }
};

TEST(CPUStatsProvider, SamplesAtMostEvery100msAndKeepsTheAverageOnFailure) {
  FakeMachine m;
  CPUStatsProvider provider(m.Source());
  *m.load = 40.0;
  m.Advance(100 * kMs);
  EXPECT_NEAR(40.0, provider.CurrentLoad(), 0.01);
  *m.load = 80.0;
  m.Advance(50 * kMs);
  EXPECT_NEAR(40.0, provider.CurrentLoad(), 0.01);  // within 100 ms: the same value
  m.Advance(60 * kMs);
  EXPECT_NEAR(60.0, provider.CurrentLoad(), 0.5);  // mean of 40 and 80
  *m.fail = true;
  m.Advance(200 * kMs);
  EXPECT_NEAR(60.0, provider.CurrentLoad(), 0.5);

  FakeMachine broken;
  *broken.fail = true;
  try {
    CPUStatsProvider failing(broken.Source());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Windows version of CPUStatsProvider failed", e.what());
  }
}

TEST(CPUStatsProvider, MeasuresThisProcessOnLinux) {
  CPUStatsProvider provider;
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    volatile uint64_t x = 0;
    while (!stop.load()) x = x + 1;
  });
  double load = 0.0;
  for (int i = 0; i < 30 && load <= 0.0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(110));
    load = provider.CurrentLoad();
  }
  stop = true;
  busy.join();
  EXPECT_GT(load, 0.0);
}

// Calls Skip every 33 ms and answers whether that frame was skipped.
struct SkipDriver {
  FakeMachine m;
  std::unique_ptr<CPULoadBasedFrameSkipping> skipping;
  uint64_t index = 0;

  SkipDriver(uint16_t maxLoad, double load) {
    *m.load = load;
    skipping = std::make_unique<CPULoadBasedFrameSkipping>(maxLoad, 6, 300, 300,
                                                           std::make_unique<CPUStatsProvider>(m.Source()), m.Clock());
    m.Advance(100 * kMs);  // the first sample already sees the load
  }
  bool Next() {
    const bool skipped = skipping->Skip(index++);
    m.Advance(33 * kMs);
    return skipped;
  }
};

TEST(CPULoadBasedFrameSkipping, HighLoadLowersTheCapAndDropsFramesThatComeTooSoon) {
  SkipDriver d(30, 50.0);
  EXPECT_FALSE(d.Next());  // the first call never skips
  int frames = 1;
  while (d.skipping->TargetFps() == 0 && frames < 100) {
    const bool skipped = d.Next();
    if (d.skipping->TargetFps() == 0) {
      EXPECT_FALSE(skipped);  // no cap yet: every frame passes
    }
    ++frames;
  }
  ASSERT_EQ(29, d.skipping->TargetFps());  // one below the measured 30 frames per second
  EXPECT_EQ(34 * kMs, d.skipping->MinIntervalNs());
  // Frames 33 ms apart: every other one comes within 34 ms of the last one let through.
  const bool first = d.Next();
  const bool second = d.Next();
  EXPECT_NE(first, second);

  // Under lasting high load the cap falls one step per 300 ms and stops at 6.
  for (int i = 0; i < 1000; ++i) d.Next();
  EXPECT_EQ(6, d.skipping->TargetFps());
}

TEST(CPULoadBasedFrameSkipping, LoadAtTheLimitIsNotHigh) {
  SkipDriver d(30, 30.9);  // cut to 30: not above the limit
  for (int i = 0; i < 60; ++i) EXPECT_FALSE(d.Next()) << i;
  EXPECT_EQ(30, d.skipping->TargetFps());  // low load: the cap follows the measured rate
}

ContourRecord Outline(cv::Size size, cv::Rect box) {
  ContourRecord r;
  r.mask = cv::Mat::zeros(size, CV_8UC1);
  r.mask(box).setTo(255);
  r.contours = ExtractContours(r.mask, false);
  return r;
}

TEST(ContourSceneStabilityCalculator, ComparesTheBandAroundTheOutline) {
  ContourSceneStabilityCalculator stability(0.001);
  cv::Mat frame(100, 100, CV_8UC1);
  cv::randu(frame, 0, 255);
  const ContourRecord ref = Outline({100, 100}, {30, 30, 40, 40});
  EXPECT_FALSE(stability.IsStable(frame, ContourRecord{ref.mask, {}}, 1, frame));
  EXPECT_FALSE(stability.LastResult());
  EXPECT_FALSE(stability.IsStable(frame, ref, 1, cv::Mat(50, 50, CV_8UC1, cv::Scalar(0))));

  EXPECT_TRUE(stability.IsStable(frame, ref, 1, frame.clone()));
  EXPECT_TRUE(stability.LastResult());
  cv::Mat inside = frame.clone();
  inside(cv::Rect(45, 45, 10, 10)).setTo(0);  // far from the outline
  EXPECT_TRUE(stability.IsStable(frame, ref, 1, inside));
  cv::Mat moved = frame.clone();
  cv::add(moved(cv::Rect(25, 25, 50, 50)), 100, moved(cv::Rect(25, 25, 50, 50)));
  moved(cv::Rect(25, 25, 50, 50)).setTo(255, moved(cv::Rect(25, 25, 50, 50)) < 100);
  EXPECT_FALSE(stability.IsStable(frame, ref, 1, moved));

  DisabledSceneStabilityCalculator disabled;
  EXPECT_FALSE(disabled.IsStable(frame, ref, 1, frame));
}

TEST(ModelUpdateDecision, PeriodicAndIouRules) {
  PeriodicModelUpdateDecision periodic(3);
  ModelDurationStats none;
  EXPECT_FALSE(periodic.ShouldUpdate(none, {}, 12, {}, 10));
  EXPECT_TRUE(periodic.ShouldUpdate(none, {}, 13, {}, 10));

  auto now = std::make_shared<int64_t>(1000 * kMs);
  ModelDurationStats durations([now] { return *now; });
  IOUModelUpdateDecision iou(0.995, 1.75, 10.0);
  cv::Mat a = cv::Mat::zeros(10, 10, CV_8UC1), b = a.clone();
  a(cv::Rect(0, 0, 5, 10)).setTo(255);
  b(cv::Rect(0, 0, 6, 10)).setTo(255);  // IoU 5/6
  EXPECT_TRUE(iou.ShouldUpdate(durations, a, 0, a, 0));  // no average yet: always
  for (int i = 0; i < 5; ++i) durations.Add(10);
  EXPECT_EQ(10u, durations.AverageMs());
  *now += 17 * kMs;
  EXPECT_FALSE(iou.ShouldUpdate(durations, a, 0, b, 0));  // below 1.75 x the average: too early
  *now += 3 * kMs;
  EXPECT_TRUE(iou.ShouldUpdate(durations, a, 0, b, 0));
  EXPECT_FALSE(iou.ShouldUpdate(durations, a, 0, a, 0));  // the masks agree
  cv::Mat empty = cv::Mat::zeros(10, 10, CV_8UC1);
  EXPECT_FALSE(iou.ShouldUpdate(durations, empty, 0, empty, 0));
  *now += 80 * kMs;  // 100 ms = 10 x the average: whatever the IoU
  EXPECT_TRUE(iou.ShouldUpdate(durations, a, 0, a, 0));
}

TEST(TemporalStabilizer, AveragesSteadyPixelsFromTheThirdMask) {
  TemporalStabilizer stabilizer;
  cv::Mat m1(1, 2, CV_32FC1, cv::Scalar(0.2f)), m2(1, 2, CV_32FC1, cv::Scalar(0.5f));
  cv::Mat first = m1.clone(), second = m2.clone();
  stabilizer.Stabilize(first);
  stabilizer.Stabilize(second);
  EXPECT_EQ(0, cv::norm(first, m1, cv::NORM_INF));
  EXPECT_EQ(0, cv::norm(second, m2, cv::NORM_INF));
  cv::Mat third = (cv::Mat_<float>(1, 2) << 0.4f, 1.0f);
  stabilizer.Stabilize(third);
  // Pixel 0: M = 0.2, average 0.3667 -> 0.4*0.2 + 0.3667*0.8; pixel 1: M = 0.8.
  EXPECT_NEAR(0.4 * 0.2 + (1.1 / 3) * 0.8, third.at<float>(0, 0), 1e-5);
  EXPECT_NEAR(1.0 * 0.8 + (1.7 / 3) * 0.2, third.at<float>(0, 1), 1e-5);
  stabilizer.Reset();
  cv::Mat after = m1.clone();
  stabilizer.Stabilize(after);
  EXPECT_EQ(0, cv::norm(after, m1, cv::NORM_INF));
}

TEST(GaussianBlur, SigmaFollowsTheSize) {
  cv::Mat mask(32, 32, CV_32FC1, cv::Scalar(0));
  mask(cv::Rect(10, 10, 12, 12)).setTo(1.0f);
  for (auto [size, sigma] : {std::pair{3u, static_cast<double>(0.7f)}, std::pair{5u, 1.0}, std::pair{7u, 1.5}}) {
    cv::Mat ours = mask.clone(), expected;
    GaussianBlur(size).Blur(ours);
    cv::GaussianBlur(mask, expected, cv::Size(size, size), sigma, 0.0);
    EXPECT_EQ(0, cv::norm(ours, expected, cv::NORM_INF)) << size;
  }
}

}  // namespace
