#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "segmentation/impl/face_detection/face_detection_engine.h"
#include "segmentation/tests/engine_test_support.h"
#include "segmentation/tests/log_capture.h"
#include "testing/eventually.h"

// The face-detection engine's parts and its two threads, with a detector the test controls.
namespace {

using zirpa::Detection;

TEST(FaceEngineParts, ConverterMapsDetectionsAndRectangles) {
  zirpa::FDEFullFrameConverter converter({128, 128}, {300, 300}, ZIRPA_COLOR_SPACE_RGB, ZIRPA_COLOR_SPACE_BGR,
                                         ZIRPA_COLOR_SPACE_GRAY);
  const cv::Rect tracker = converter.DetectionToTrackerRect({0.25f, 0.25f, 0.5f, 0.5f, 0.9}, {300, 300}, 0);
  EXPECT_EQ(cv::Rect(75, 75, 150, 150), tracker);
  EXPECT_EQ(cv::Rect(320, 180, 640, 360), converter.TrackerRectToFrameRect(tracker, {300, 300}, {1280, 720}, 0));
  // Partly outside: clipped; wholly outside: empty.
  EXPECT_EQ(cv::Rect(1216, 0, 64, 180),
            converter.TrackerRectToFrameRect({285, -75, 150, 150}, {300, 300}, {1280, 720}, 0));
  EXPECT_EQ(cv::Rect(), converter.TrackerRectToFrameRect({400, 0, 10, 10}, {300, 300}, {1280, 720}, 0));

  const cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(10, 20, 30));
  const cv::Mat detector = converter.ToDetectorImage(frame, 0);
  EXPECT_EQ(cv::Size(128, 128), detector.size());
  EXPECT_EQ(cv::Vec3b(30, 20, 10), detector.at<cv::Vec3b>(0, 0));
  EXPECT_EQ(CV_8UC1, converter.ToTrackerImage(frame, 0).type());
}

TEST(FaceEngineParts, CallDecisions) {
  const cv::Mat frame(100, 100, CV_8UC1);
  // The first question about a centred face: the centre moves from (0, 0) to (0.5, 0.5).
  zirpa::DistanceFaceDetectionCallDecision distance(0.3f);
  EXPECT_TRUE(distance.ShouldCall({40, 40, 20, 20}, frame));
  EXPECT_FALSE(distance.ShouldCall({45, 40, 20, 20}, frame));
  EXPECT_FALSE(distance.ShouldCall({60, 40, 20, 20}, frame));  // 0.05 + 0.15
  EXPECT_TRUE(distance.ShouldCall({80, 40, 20, 20}, frame));   // + 0.2

  zirpa::TimeFaceDetectionDecision time(60000);
  EXPECT_FALSE(time.ShouldCall({}, frame));
  zirpa::TimeFaceDetectionDecision always(-1);
  EXPECT_TRUE(always.ShouldCall({}, frame));

  // A chain stops at the first yes and then resets every decision.
  struct Counting : zirpa::FaceDetectionCallDecision {
    bool answer;
    int* asked;
    int* resets;
    Counting(bool a, int* q, int* r) : answer(a), asked(q), resets(r) {}
    bool ShouldCall(const cv::Rect&, const cv::Mat&) override {
      ++*asked;
      return answer;
    }
    void Reset() override { ++*resets; }
  };
  int asked[2] = {0, 0}, resets[2] = {0, 0};
  std::vector<std::unique_ptr<zirpa::FaceDetectionCallDecision>> list;
  list.push_back(std::make_unique<Counting>(true, &asked[0], &resets[0]));
  list.push_back(std::make_unique<Counting>(true, &asked[1], &resets[1]));
  zirpa::FaceDetectionCallDecisionChain chain(std::move(list));
  EXPECT_TRUE(chain.ShouldCall({}, frame));
  EXPECT_EQ(1, asked[0]);
  EXPECT_EQ(0, asked[1]);
  EXPECT_EQ(1, resets[0]);
  EXPECT_EQ(1, resets[1]);
  EXPECT_FALSE(zirpa::FaceDetectionCallDecisionChain({}).ShouldCall({}, frame));
}

TEST(FaceEngineParts, OpticalFlowTrackerFollowsAMovingPatch) {
  zirpa::OFFaceTracker tracker(300, 300, 1, 0.1f);
  auto scene = [](int dx) {
    cv::Mat m = engine_test::DiscScene({300, 300}, {150 + dx, 150}, 40), gray;
    cv::cvtColor(m, gray, cv::COLOR_RGB2GRAY);
    return gray;
  };
  const cv::Rect moved = tracker.Track(scene(6), scene(0), {110, 110, 80, 80});
  EXPECT_NEAR(116, moved.x, 2);
  EXPECT_NEAR(110, moved.y, 2);
  EXPECT_EQ(80, moved.width);
}

// A detector that waits until the test lets it answer.
struct GatedDetector : zirpa::FaceDetector {
  std::mutex mutex;
  std::condition_variable cv;
  int released = 0;
  int calls = 0;
  Detection answer{0.25f, 0.25f, 0.5f, 0.5f, 0.9};
  bool fail = false;

  Detection Detect(const cv::Mat&) override {
    std::unique_lock lock(mutex);
    const int call = ++calls;
    cv.wait(lock, [&] { return released >= call; });
    if (fail) throw std::runtime_error("detector broke");
    return answer;
  }
  void Release() {
    std::lock_guard lock(mutex);
    ++released;
    cv.notify_all();
  }
  int Calls() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

struct Engine {
  GatedDetector* detector;
  std::unique_ptr<zirpa::DefaultFaceDetectionEngine> engine;

  explicit Engine(std::vector<std::unique_ptr<zirpa::FaceDetectionCallDecision>> decisions = {},
                  float minScore = 0.7f, cv::Size trackerSize = {300, 300},
                  unsigned frameColorSpace = ZIRPA_COLOR_SPACE_RGB) {
    auto d = std::make_unique<GatedDetector>();
    detector = d.get();
    engine = std::make_unique<zirpa::DefaultFaceDetectionEngine>(
        std::move(d), std::make_unique<zirpa::OFFaceTracker>(300, 300, 1, 0.1f),
        std::make_unique<zirpa::OFFaceTracker>(300, 300, 1, 0.1f),
        std::make_unique<zirpa::FDEFullFrameConverter>(cv::Size(64, 64), trackerSize, frameColorSpace,
                                                       ZIRPA_COLOR_SPACE_RGB, ZIRPA_COLOR_SPACE_GRAY),
        std::make_unique<zirpa::FaceDetectionCallDecisionChain>(std::move(decisions)), minScore);
  }
  ~Engine() {
    // Let a detection still waiting finish, so that the worker can stop.
    for (int i = 0; i < 4; ++i) detector->Release();
  }
  bool Idle() const { return !engine->DetectionRunning(); }
};

const cv::Mat& StillFrame() {
  static const cv::Mat frame = engine_test::DiscScene({1280, 720}, {640, 360}, 100);
  return frame;
}

TEST(FaceEngine, FirstDetectionThenTrackingOnly) {
  zirpa::testing::LogCapture log;
  Engine e;
  const cv::Mat& frame = StillFrame();
  EXPECT_EQ(cv::Rect(), e.engine->NextFrame(frame));  // starts a detection
  EXPECT_FALSE(log.Matching("Camera frame resolution 1280x720").empty());
  EXPECT_EQ(cv::Rect(), e.engine->NextFrame(frame));  // queued while it runs
  e.detector->Release();
  ASSERT_TRUE(orvik::testing::Eventually([&] { return e.Idle(); }));
  const cv::Rect face = e.engine->NextFrame(frame);
  EXPECT_NEAR(320, face.x, 3);
  EXPECT_NEAR(180, face.y, 3);
  EXPECT_EQ(640, face.width);
  // Without call decisions the detector never runs again.
  for (int i = 0; i < 5; ++i) e.engine->NextFrame(frame);
  EXPECT_EQ(1, e.detector->Calls());
}

TEST(FaceEngine, ScoreBelowTheMinimumIsNoFaceAndFailuresStayOnTheWorker) {
  zirpa::testing::LogCapture log;
  Engine e;
  e.detector->answer.score = 0.69;
  const cv::Mat& frame = StillFrame();
  e.engine->NextFrame(frame);
  e.detector->Release();
  ASSERT_TRUE(orvik::testing::Eventually([&] { return e.Idle(); }));
  EXPECT_EQ(cv::Rect(), e.engine->NextFrame(frame));  // and a new detection starts
  ASSERT_TRUE(orvik::testing::Eventually([&] { return e.detector->Calls() == 2; }));

  e.detector->fail = true;
  e.detector->Release();
  ASSERT_TRUE(orvik::testing::Eventually([&] { return e.Idle(); }));
  EXPECT_FALSE(log.Matching("detector broke").empty());
  EXPECT_EQ(cv::Rect(), e.engine->NextFrame(frame));  // the next frame may start another
  ASSERT_TRUE(orvik::testing::Eventually([&] { return e.detector->Calls() == 3; }));
}

TEST(FaceEngine, FramesDuringADetectionAreCaughtUp) {
  // 150 frames arrive while the detector runs: 100 are queued, the rest only tracked by the
  // caller; the worker's result is then published at the newest index the caller reaches.
  Engine e;
  const cv::Mat& frame = StillFrame();
  e.engine->NextFrame(frame);
  for (int i = 0; i < 150; ++i) e.engine->NextFrame(frame);
  e.detector->Release();
  ASSERT_TRUE(orvik::testing::Eventually([&] { return e.Idle(); }));
  cv::Rect face;
  ASSERT_TRUE(orvik::testing::Eventually([&] {
    face = e.engine->NextFrame(frame);
    return face.width > 0;
  }));
  EXPECT_EQ(cv::Rect(320, 180, 640, 360), face);
}

TEST(FaceEngine, TrackerOfTheFrameSizeDetectsAgainAfterAResolutionChange) {
  Engine e({}, 0.7f, cv::Size(0, 0));
  const cv::Mat& frame = StillFrame();
  e.engine->NextFrame(frame);
  e.engine->NextFrame(frame);
  e.detector->Release();
  ASSERT_TRUE(orvik::testing::Eventually([&] { return e.Idle(); }));
  EXPECT_EQ(cv::Rect(320, 180, 640, 360), e.engine->NextFrame(frame));

  cv::Mat small;
  cv::resize(frame, small, {640, 360});
  EXPECT_EQ(cv::Rect(), e.engine->NextFrame(small));  // starts a detection on the new size
  e.engine->NextFrame(small);
  e.detector->Release();
  ASSERT_TRUE(orvik::testing::Eventually([&] { return e.Idle(); }));
  EXPECT_EQ(cv::Rect(160, 90, 320, 180), e.engine->NextFrame(small));
  EXPECT_EQ(2, e.detector->Calls());

  // Tracking between images of two sizes is refused (a catch-up over queued frames of the new
  // size then fails on the worker, and a later frame detects again).
  zirpa::OFFaceTracker tracker(0, 0, 1, 0.1f);
  EXPECT_THROW(tracker.Track(cv::Mat(360, 640, CV_8UC1), cv::Mat(720, 1280, CV_8UC1), {10, 10, 50, 50}),
               std::runtime_error);
}

TEST(FaceEngine, DistanceDecisionRunsASecondDetectionAtOnce) {
  std::vector<std::unique_ptr<zirpa::FaceDetectionCallDecision>> decisions;
  decisions.push_back(std::make_unique<zirpa::DistanceFaceDetectionCallDecision>(0.3f));
  Engine e(std::move(decisions));
  const cv::Mat& frame = StillFrame();
  e.engine->NextFrame(frame);
  e.engine->NextFrame(frame);
  e.detector->Release();
  ASSERT_TRUE(orvik::testing::Eventually([&] { return e.Idle(); }));
  e.engine->NextFrame(frame);  // the face centre moves from (0, 0): a new detection
  EXPECT_TRUE(orvik::testing::Eventually([&] { return e.detector->Calls() == 2; }));
}

TEST(FaceEngine, DistanceDecisionMeasuresPlanarYuvFramesByThePicture) {
  // The second detection moves the face down by 0.35 of the picture's height: past a threshold of
  // 0.3 in the picture, though only 0.23 of the buffer's rows.
  for (const bool nv12 : {true, false}) {
    SCOPED_TRACE(nv12 ? "NV12" : "YUV420");
    std::vector<std::unique_ptr<zirpa::FaceDetectionCallDecision>> decisions;
    decisions.push_back(std::make_unique<zirpa::DistanceFaceDetectionCallDecision>(0.3f));
    Engine e(std::move(decisions), 0.7f, {300, 300}, nv12 ? ZIRPA_COLOR_SPACE_NV12 : ZIRPA_COLOR_SPACE_YUV420);
    const cv::Mat frame = engine_test::ToPlanarYuv(StillFrame(), nv12);
    e.detector->answer = {0.25f, 0.1f, 0.5f, 0.3f, 0.9};
    e.engine->NextFrame(frame);
    e.engine->NextFrame(frame);
    e.detector->Release();
    ASSERT_TRUE(orvik::testing::Eventually([&] { return e.Idle(); }));
    // The centre moves from (0, 0) to (0.5, 0.25): a second detection.
    e.detector->answer = {0.25f, 0.45f, 0.5f, 0.3f, 0.9};
    EXPECT_EQ(cv::Rect(320, 72, 640, 216), e.engine->NextFrame(frame));
    ASSERT_TRUE(orvik::testing::Eventually([&] { return e.detector->Calls() == 2; }));
    e.detector->Release();
    ASSERT_TRUE(orvik::testing::Eventually([&] { return e.Idle(); }));
    EXPECT_EQ(cv::Rect(320, 324, 640, 216), e.engine->NextFrame(frame));
    EXPECT_TRUE(orvik::testing::Eventually([&] { return e.detector->Calls() == 3; })) << "the move calls a detection";
  }
}

}  // namespace
