#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "engine_test_support.h"
#include "optical_flow_test_support.h"
#include "segmentation/impl/optical_flow/dense_optical_flow.h"

namespace {

using namespace zirpa;

TEST(MovePoint, EdgePointsKeepTheirAxisAndResultsAreClamped) {
  struct Case {
    cv::Point p;
    cv::Vec2f flow;
    cv::Point expected;
  } cases[] = {
      {{0, 5}, {3.0f, 2.0f}, {0, 7}},      // left edge keeps x
      {{9, 5}, {-3.0f, 2.0f}, {9, 7}},     // right edge keeps x
      {{4, 0}, {1.0f, 3.0f}, {5, 0}},      // top edge keeps y
      {{4, 9}, {1.0f, -3.0f}, {5, 9}},     // bottom edge keeps y
      {{2, 2}, {-5.0f, 20.0f}, {0, 9}},    // clamped into the frame
      {{2, 2}, {0.5f, 1.5f}, {2, 4}},      // ties round to even
  };
  for (const auto& c : cases) {
    cv::Point p = c.p;
    cv::Point2f q(static_cast<float>(p.x), static_cast<float>(p.y));
    MovePoint(c.flow, p, q, 10, 10);
    EXPECT_EQ(c.expected, p) << c.p;
  }
}

TEST(PoolingWarp, MovesByTheStrongestNearbyFlowAboveTheThreshold) {
  OpticalFlowSettings s;
  s.erosion_kernel_size = 3;
  s.pool_size = 2;
  s.motion_threshold = 0.5f;
  cv::Mat mask = cv::Mat::zeros(60, 60, CV_8UC1);
  mask(cv::Rect(10, 10, 10, 10)).setTo(255);
  cv::Mat flow(60, 60, CV_32FC2, cv::Scalar(2.0f, 0.3f));

  ContourSet near;
  near.contours = {{cv::Point(12, 12)}};
  near.subpixel = {{cv::Point2f(12, 12)}};
  PoolingWarp(flow, mask, near, s);
  EXPECT_EQ(cv::Point(14, 12), near.contours[0][0]);  // y component below the threshold

  // Windows of 2, 4 and 8 around (50, 50) hold no eroded mask pixel: the point stays.
  ContourSet far;
  far.contours = {{cv::Point(50, 50)}};
  far.subpixel = {{cv::Point2f(50, 50)}};
  PoolingWarp(flow, mask, far, s);
  EXPECT_EQ(cv::Point(50, 50), far.contours[0][0]);
}

TEST(ComputeFlow, SmallBoxesUseTheWholeFrameAndBoxesLeaveTheRestAlone) {
  const cv::Mat a = engine_test::DiscScene({96, 96}, {48, 48}, 15);
  const cv::Mat b = engine_test::DiscScene({96, 96}, {50, 49}, 15);
  cv::Mat ga, gb;
  cv::cvtColor(a, ga, cv::COLOR_RGB2GRAY);
  cv::cvtColor(b, gb, cv::COLOR_RGB2GRAY);
  auto dis = CreateDenseFlowAlgorithm(1);

  cv::Mat whole;
  ComputeFlow(ga, gb, whole, *dis, cv::Rect(10, 10, 11, 40));
  EXPECT_EQ(ga.size(), whole.size());

  cv::Mat boxed(96, 96, CV_32FC2, cv::Scalar(7.0f, 7.0f));
  ComputeFlow(ga, gb, boxed, *dis, cv::Rect(20, 20, 56, 56));
  EXPECT_EQ(cv::Vec2f(7.0f, 7.0f), boxed.at<cv::Vec2f>(5, 5));
  EXPECT_NE(cv::Vec2f(7.0f, 7.0f), boxed.at<cv::Vec2f>(48, 48));
}

TEST(BoundingBoxes, ExpandAndLimitByArea) {
  EXPECT_EQ(cv::Rect(8, 18, 24, 24), ExpandRect({10, 20, 20, 20}, {100, 100}, 0.1f, 0.5f).value());
  EXPECT_EQ(cv::Rect(0, 0, 24, 24), ExpandRect({0, 0, 20, 20}, {100, 100}, 0.1f, 0.5f).value());
  EXPECT_FALSE(ExpandRect({0, 0, 90, 90}, {100, 100}, 0.1f, 0.5f).has_value());
  std::vector<std::vector<cv::Point>> contours = {{{10, 10}, {20, 10}, {20, 20}}, {{50, 50}, {60, 60}}};
  EXPECT_EQ(cv::Rect(10, 10, 51, 51), ContoursBoundingBox(contours, {100, 100}, 0.6f).value());
  EXPECT_FALSE(ContoursBoundingBox(contours, {100, 100}, 0.2f).has_value());
  EXPECT_FALSE(ContoursBoundingBox({}, {100, 100}, 0.9f).has_value());
}

TEST(RigidModel, DescriptorsWrapAroundShortContours) {
  RigidModel rigid(0.8f, 50, 3);
  std::vector<cv::Point2f> c = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  cv::Mat d = rigid.Describe(c);
  EXPECT_EQ(4, d.rows);
  EXPECT_EQ(34, d.cols);
  // Column 0 is offset -50: point (i - 50) mod 4 = (i + 2) mod 4.
  EXPECT_EQ(cv::Vec2f(10, 10), d.at<cv::Vec2f>(0, 0));
  rigid.Reset({c});
  const auto still = rigid.Displacements({c});
  EXPECT_EQ(0, cv::norm(still[0], cv::NORM_INF));
  // Contours of another model result than the reference get no displacement.
  EXPECT_TRUE(rigid.Displacements({c, c}).empty());
  EXPECT_TRUE(rigid.Displacements({{{0, 0}, {1, 1}}}).empty());
  EXPECT_THROW(RigidModel(0.8f, 50, 0), std::runtime_error);
}

TEST(ExtractContours, FiltersSmallOutlinesAndHoles) {
  // On 100x100 the limits are an area of 200 for outer contours and 3 for holes; contour areas
  // are the polygon areas through the boundary pixels' centres.
  cv::Mat mask = cv::Mat::zeros(100, 100, CV_8UC1);
  mask(cv::Rect(5, 5, 21, 11)).setTo(255);   // 20 x 10 = 200: kept
  mask(cv::Rect(50, 50, 20, 11)).setTo(255);  // 19 x 10 = 190: dropped
  mask(cv::Rect(5, 40, 40, 40)).setTo(255);
  mask(cv::Rect(10, 45, 3, 3)).setTo(0);      // hole traced around 3 x 3 pixels: kept
  mask.at<uint8_t>(60, 30) = 0;               // one-pixel hole, a diamond of area 2: dropped
  const ContourSet filtered = ExtractContours(mask, true);
  EXPECT_EQ(3u, filtered.contours.size());
  EXPECT_EQ(5u, ExtractContours(mask, false).contours.size());
  ASSERT_EQ(filtered.contours.size(), filtered.subpixel.size());
  for (size_t i = 0; i < filtered.contours.size(); ++i) {
    ASSERT_EQ(filtered.contours[i].size(), filtered.subpixel[i].size());
  }
}

// Real DIS flow on a moving textured disc: the single step and the batch follow it.
TEST(DenseOpticalFlow, PropagatesADiscAlongItsMotion) {
  const cv::Size size(160, 120);
  auto gray = [&](cv::Point centre) {
    cv::Mat g;
    cv::cvtColor(engine_test::DiscScene(size, centre, 25), g, cv::COLOR_RGB2GRAY);
    return g;
  };
  ContourRecord start;
  start.mask = engine_test::DiscMask(size, {60, 60}, 25);
  start.contours = ExtractContours(start.mask, true);

  for (bool pooling : {false, true}) {
    const OpticalFlowSettings s = pooling ? engine_test::DefaultFlow() : OpticalFlowSettings{};
    DenseOpticalFlowSegmentation single(255, 1, s);
    single.Reset(start);
    DenseOpticalFlowBatchSegmentation batch(255, 1, s);
    cv::Mat previous = gray({60, 60});
    batch.Begin(previous, start);
    ContourRecord state{start.mask.clone(), start.contours};
    for (int step = 1; step <= 5; ++step) {
      cv::Mat next = gray({60 + 3 * step, 60 + step});
      state = single.Propagate(previous, std::move(state), next);
      state.mask = state.mask.clone();
      batch.Propagate(next);
      previous = next;
    }
    const cv::Mat truth = engine_test::DiscMask(size, {75, 65}, 25);
    const ContourRecord finished = batch.Finish();
    // Plain warping reads the flow on the outline, where background and disc mix, so it lags;
    // pooling takes the disc's own flow and keeps up.
    const double least = pooling ? 0.85 : 0.6;
    const cv::Moments m = cv::moments(state.mask, true);
    EXPECT_GT(m.m10 / m.m00, 66.0) << "pooling " << pooling;
    EXPECT_GT(engine_test::IoU(state.mask, truth), least) << "pooling " << pooling;
    EXPECT_GT(engine_test::IoU(finished.mask, truth), least) << "pooling " << pooling;
    EXPECT_EQ(255, finished.mask.at<uint8_t>(65, 75));
  }
}

}  // namespace
