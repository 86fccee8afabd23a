#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "segmentation/impl/decorators.h"

// Under ThreadSanitizer: a host that answers from its own thread, around the moment its segmenting
// function returns. Each answer is either taken whole within the call or ignored; it never writes
// the result while the segmentation reads it.
namespace {

struct ThreadedHost {
  std::thread answering;
  std::vector<float> values = std::vector<float>(64, 0.75f);
  std::vector<int32_t> sizes{8, 8};
};

int32_t AnswerFromAnotherThread(const zirpa_frame*, void* user, zirpa_external_segmentation_result_callback callback,
                                void* ctx) {
  auto* host = static_cast<ThreadedHost*>(user);
  std::atomic<bool> started{false};
  host->answering = std::thread([host, callback, ctx, &started] {
    zirpa_ndarray_span span{};
    span.dims = 2;
    span.sizes = host->sizes.data();
    span.data = host->values.data();
    span.depth = ZIRPA_DEPTH_32F;
    started = true;
    callback(&span, ctx);
  });
  // Returns as the answer is being delivered.
  while (!started) std::this_thread::yield();
  return 0;
}

TEST(ExternalSegmentationThreads, LateAnswersNeverRaceWithTheResult) {
  ThreadedHost host;
  zirpa::ExternalSegmentation seg(&AnswerFromAnotherThread, &host);
  const cv::Mat image(8, 8, CV_8UC3, cv::Scalar(0));
  for (int i = 0; i < 300; ++i) {
    const zirpa::Predictions p = seg.Segment(image, cv::Mat());
    if (!p.mask.empty()) {
      EXPECT_EQ(cv::Size(8, 8), p.mask.size());
      EXPECT_FLOAT_EQ(0.75f, p.mask.at<float>(7, 7));
    }
    host.answering.join();
  }
}

}  // namespace
