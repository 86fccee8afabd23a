/*
 * Tests the adapter that runs a synchronous engine's frames in the background, and the bounded
 * queue of past frames. A small engine built on the adapter can be held inside a frame by a gate
 * or told to throw, which makes the moments "running" and "finished" something a test controls
 * instead of a matter of timing. Requests are started, held, released and then examined through
 * the result, the callback or the caller's mask. The queue is checked first on one thread, then
 * with a producer and a consumer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "segmentation/impl/engines/async_from_sync_mce.h"
#include "segmentation/impl/engines/frame_history.h"

namespace {

using zirpa::MaskCalcEngine;

// A gate the test opens; frames wait on it.
struct Gate {
  // Guards open and waiting. Both kinds of waiter share one condition variable, so each change
  // uses notify_all; notify_one could wake the wrong one.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // Counts arrivals and is never lowered, so AwaitWaiter also returns when the frame has already
  // passed through.
  int waiting = 0;
  void Open() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
  // Announces itself before blocking, so that AwaitWaiter can return while the gate is still
  // closed.
  void Pass() {
    std::unique_lock<std::mutex> l(m);
    ++waiting;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  }
  void AwaitWaiter() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return waiting > 0; });
  }
};

class TestEngine : public zirpa::AsyncFromSyncMCE<TestEngine> {
 public:
  static constexpr const char* kShutdownFunction = "TestEngine::Shutdown";
  enum class Outcome { Ok, SystemError, OtherError };

  TestEngine() : AsyncFromSyncMCE(1) {}
  // Shutdown has to run here, while NextFrame and the members it uses still exist; in the base
  // destructor a running frame would meet a half-destroyed object. The count is taken afterwards
  // so that it includes that frame.
  ~TestEngine() override {
    Shutdown();
    finishedBeforeDestruction = frames.load();
  }

  // Runs on the adapter's side of an asynchronous request. The frame is counted before the outcome
  // is applied, so failed frames count too.
  bool NextFrame(const cv::Mat&, const cv::Mat&, cv::Mat& mask) override {
    if (gate) gate->Pass();
    ++frames;
    if (outcome == Outcome::SystemError) throw std::system_error(std::make_error_code(std::errc::io_error));
    if (outcome == Outcome::OtherError) throw std::runtime_error("broken");
    mask.setTo(1);
    return true;
  }
  std::pair<cv::Mat, bool> NextFrame(const cv::Mat&) override { return {}; }
  zirpa_nn_model_traits CurrentModelTraits() override { return {}; }

  Gate* gate = nullptr;
  Outcome outcome = Outcome::Ok;
  std::atomic<int> frames{0};
  // Static because the test reads it once the engine is gone; it keeps the value of the engine
  // destroyed last.
  static inline int finishedBeforeDestruction = 0;
};

TEST(AsyncFromSyncMCE, OneRequestAtATimeWithIdsAndResults) {
  TestEngine engine;
  const auto initial = engine.GetAsyncResult();
  EXPECT_EQ(std::make_error_code(std::errc::invalid_argument), initial.error);
  EXPECT_EQ(22, initial.error.value());
  EXPECT_EQ(0u, initial.requestId);
  EXPECT_FALSE(initial.success);

  Gate gate;
  // Set before the request starts, so the first frame is certain to stop at the gate and the
  // second call finds it running.
  engine.gate = &gate;
  cv::Mat frame(2, 2, CV_8UC1), prev, mask(2, 2, CV_8UC1, cv::Scalar(0));
  uint64_t first = 0, second = 0;
  ASSERT_TRUE(engine.NextFrameAsync(frame, prev, mask, nullptr, &first));
  EXPECT_FALSE(engine.NextFrameAsync(frame, prev, mask, nullptr, &second));
  EXPECT_EQ(1u, first);
  // A refused request uses up an id as well, so ids may have gaps among the requests that ran.
  EXPECT_EQ(2u, second);
  EXPECT_TRUE(engine.NextFrameAsyncInProgress());
  // A wait of 0 is a poll: it reports a timeout while the gate holds the frame, and success once
  // the frame is finished.
  EXPECT_EQ(std::cv_status::timeout, engine.WaitForAsyncResult(0));
  gate.Open();
  EXPECT_EQ(std::cv_status::no_timeout, engine.WaitForAsyncResult(int64_t{10000}));
  const auto r = engine.GetAsyncResult();
  EXPECT_EQ(1u, r.requestId);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(0, r.error.value());
  EXPECT_EQ(1, mask.at<uint8_t>(0, 0));  // written into the caller's image
  EXPECT_EQ(std::cv_status::no_timeout, engine.WaitForAsyncResult(0));
}

TEST(AsyncFromSyncMCE, FailuresBecomeTheResultsErrorCode) {
  TestEngine engine;
  cv::Mat frame(2, 2, CV_8UC1), prev, mask(2, 2, CV_8UC1);
  engine.outcome = TestEngine::Outcome::OtherError;
  ASSERT_TRUE(engine.NextFrameAsync(frame, prev, mask, nullptr, nullptr));
  // No wait comes before this, so the test relies on GetAsyncResult blocking until the request has
  // ended.
  auto r = engine.GetAsyncResult();
  // An exception without an error code is reported as operation_canceled, while a system_error
  // keeps its own code.
  EXPECT_EQ(std::make_error_code(std::errc::operation_canceled), r.error);
  EXPECT_FALSE(r.success);

  engine.outcome = TestEngine::Outcome::SystemError;
  ASSERT_TRUE(engine.NextFrameAsync(frame, prev, mask, nullptr, nullptr));
  r = engine.GetAsyncResult();
  EXPECT_EQ(std::make_error_code(std::errc::io_error), r.error);

  engine.outcome = TestEngine::Outcome::Ok;
  ASSERT_TRUE(engine.NextFrameAsync(frame, prev, mask, nullptr, nullptr));
  EXPECT_TRUE(engine.GetAsyncResult().success);
  EXPECT_EQ(3u, engine.GetAsyncResult().requestId);
}

TEST(AsyncFromSyncMCE, CallbackRunsWhileTheRequestStillCounts) {
  TestEngine engine;
  cv::Mat frame(2, 2, CV_8UC1), prev, mask(2, 2, CV_8UC1);
  // Start values are the opposite of what is expected, so a callback that never ran fails the
  // test.
  bool inProgress = false, restarted = true;
  uint64_t seen = 0;
  ASSERT_TRUE(engine.NextFrameAsync(frame, prev, mask,
                                    [&](const MaskCalcEngine::NextFrameAsyncResult& r) {
                                      seen = r.requestId;
                                      inProgress = engine.NextFrameAsyncInProgress();
                                      restarted = engine.NextFrameAsync(frame, prev, mask, nullptr, nullptr);
                                    },
                                    nullptr));
  // Needed before the checks and before the scope ends, because the callback writes to locals by
  // reference.
  engine.WaitForAsyncResult();
  EXPECT_EQ(1u, seen);
  EXPECT_TRUE(inProgress);
  EXPECT_FALSE(restarted);
}

TEST(AsyncFromSyncMCE, DestructionWaitsForTheRunningRequestAndItsCallback) {
  Gate gate;
  std::atomic<bool> called{false};
  cv::Mat frame(2, 2, CV_8UC1), prev, mask(2, 2, CV_8UC1);
  auto engine = std::make_unique<TestEngine>();
  engine->gate = &gate;
  ASSERT_TRUE(engine->NextFrameAsync(frame, prev, mask,
                                     [&](const MaskCalcEngine::NextFrameAsyncResult&) { called = true; }, nullptr));
  // Makes sure the frame has begun, so destruction meets a running request and not one that has
  // yet to start.
  gate.AwaitWaiter();
  // Opened from another thread because reset() blocks this one until the frame is done.
  std::thread opener([&] { gate.Open(); });
  engine.reset();
  opener.join();
  EXPECT_TRUE(called.load());
  EXPECT_EQ(1, TestEngine::finishedBeforeDestruction);
}

TEST(FrameHistory, HoldsAHundredFramesInOrder) {
  zirpa::FrameHistory history;
  cv::Mat frame(1, 1, CV_8UC1);
  for (uint64_t i = 0; i < 100; ++i) ASSERT_TRUE(history.Push(frame, i));
  EXPECT_FALSE(history.Push(frame, 100));  // the 101st is dropped
  // Taking out 60 leaves 40, so exactly 60 more fit; order must survive the reuse of the freed
  // places.
  for (uint64_t i = 0; i < 60; ++i) EXPECT_EQ(i, history.Pop()->frameIndex);
  for (uint64_t i = 100; i < 160; ++i) ASSERT_TRUE(history.Push(frame, i));
  for (uint64_t i = 60; i < 160; ++i) EXPECT_EQ(i, history.Pop()->frameIndex);
  EXPECT_FALSE(history.Pop().has_value());

  // Images are shared, not copied, and released when popped or cleared.
  cv::Mat shared(4, 4, CV_8UC1, cv::Scalar(3));
  history.Push(shared, 1);
  EXPECT_EQ(shared.data, history.Pop()->frame.data);
  history.Push(shared, 2);
  // One reference is held by shared and one by the queued entry.
  EXPECT_EQ(2, shared.u->refcount);
  history.Clear();
  EXPECT_EQ(1, shared.u->refcount);
  EXPECT_TRUE(history.Empty());
}

TEST(FrameHistory, OneProducerAndOneConsumerKeepOrder) {
  zirpa::FrameHistory history;
  constexpr uint64_t kFrames = 20000;
  std::thread producer([&] {
    cv::Mat frame(1, 1, CV_8UC1);
    for (uint64_t i = 0; i < kFrames;) {
      // Advances just when the frame was accepted, so a full queue delays a frame and loses none.
      if (history.Push(frame, i)) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  });
  uint64_t expected = 0;
  while (expected < kFrames) {
    if (auto e = history.Pop()) {
      ASSERT_EQ(expected, e->frameIndex);
      ++expected;
    } else {
      std::this_thread::yield();
    }
  }
  producer.join();
}

}  // namespace
