#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include <opencv2/core.hpp>

#include "segmentation/impl/c_interface/zirpa_frame_helpers.h"
#include "segmentation/tests/log_capture.h"
#include "zirpa/zirpa_frame.h"

namespace {

using zirpa::FrameImage;
using zirpa::MakeFrame;

zirpa_frame* FrameOf(const cv::Mat& image) {
  zirpa::FramePtr frame = MakeFrame(true);
  EXPECT_TRUE(zirpa::FillFrameFromMat(frame.get(), image));
  return frame.release();
}

TEST(Frame, DescribesAThreeChannelImage) {
  cv::Mat image(480, 640, CV_8UC3, cv::Scalar(1, 2, 3));
  zirpa::FramePtr frame(FrameOf(image));
  EXPECT_EQ(image.data, frame->data);
  EXPECT_EQ(1u, frame->bytes_per_element);
  EXPECT_EQ(921600u, frame->size_bytes);
  EXPECT_EQ(640, frame->width);
  EXPECT_EQ(480, frame->height);
  EXPECT_EQ(3, frame->channels);
  EXPECT_EQ(ZIRPA_DEPTH_8U, frame->depth);
}

TEST(Frame, HalfFloatIsDescribedAsEightBitWithTwoBytes) {
  cv::Mat image(4, 5, CV_16FC2);
  zirpa::FramePtr frame(FrameOf(image));
  EXPECT_EQ(ZIRPA_DEPTH_8U, frame->depth);
  EXPECT_EQ(2u, frame->bytes_per_element);
  EXPECT_EQ(4u * 5u * 2u * 2u, frame->size_bytes);  // rows, columns, channels, bytes
  EXPECT_EQ(2, frame->channels);
}

TEST(Frame, EmptyImageHasNoBytes) {
  zirpa::FramePtr frame(FrameOf(cv::Mat()));
  EXPECT_EQ(nullptr, frame->data);
  EXPECT_EQ(0u, frame->size_bytes);
}

TEST(Frame, ShallowCopyKeepsPixelsAliveAndDeepCopyOwnsItsOwn) {
  zirpa_frame* original = FrameOf(cv::Mat(8, 8, CV_32FC1, cv::Scalar(0.25)));
  zirpa_frame* shallow = zirpa_shallow_copy_frame(original);
  zirpa_frame* deep = zirpa_deep_copy_frame(original);
  ASSERT_NE(nullptr, shallow);
  ASSERT_NE(nullptr, deep);
  EXPECT_EQ(original->data, shallow->data);
  EXPECT_NE(original->data, deep->data);
  EXPECT_EQ(0, std::memcmp(original->data, deep->data, original->size_bytes));

  zirpa_delete_frame(original);
  const cv::Mat& still = FrameImage(shallow);
  EXPECT_FLOAT_EQ(0.25f, still.at<float>(7, 7));  // pixels go with the last sharer
  EXPECT_EQ(5, shallow->depth);
  zirpa_delete_frame(shallow);
  zirpa_delete_frame(deep);
}

TEST(Frame, NullFrameIsToleratedByTheThreeFunctions) {
  EXPECT_EQ(nullptr, zirpa_deep_copy_frame(nullptr));
  EXPECT_EQ(nullptr, zirpa_shallow_copy_frame(nullptr));
  zirpa_delete_frame(nullptr);
}

TEST(Frame, RefillingDropsThePreviousImage) {
  cv::Mat first(2, 2, CV_8UC1);
  zirpa::FramePtr frame(FrameOf(first));
  EXPECT_EQ(2, first.u->refcount);
  ASSERT_TRUE(zirpa::FillFrameFromMat(frame.get(), cv::Mat(3, 3, CV_8UC1)));
  EXPECT_EQ(1, first.u->refcount);
  EXPECT_EQ(3, frame->width);
}

TEST(Frame, ColorSpaceNames) {
  const char* expected[] = {"GRAY", "RGB", "BGR", "RGBA", "BGRA", "YCrCb", "YUV422", "YUV420", "NV12", ""};
  for (uint32_t value = 0; value < 10; ++value) {
    EXPECT_STREQ(expected[value], zirpa::ColorSpaceName(static_cast<zirpa_color_space>(value))) << value;
  }
}

TEST(Frame, DepthConversions) {
  for (int depth = 0; depth <= 6; ++depth) {
    EXPECT_EQ(depth, zirpa::DepthTypeToImageDepth(zirpa::ImageDepthToDepthType(depth)));
  }
  EXPECT_EQ(ZIRPA_DEPTH_8U, zirpa::ImageDepthToDepthType(CV_16F));
  EXPECT_EQ(-1, zirpa::DepthTypeToImageDepth(static_cast<zirpa_depth_type>(7)));
}

TEST(Frame, SpanRoundTripKeepsAPaddedStride) {
  cv::Mat storage(10, 64, CV_8UC1, cv::Scalar(0));
  cv::Mat image = storage(cv::Rect(0, 0, 15, 10)).reshape(3, 10);  // 5 pixels of 3 bytes, rows of 64 bytes
  ASSERT_EQ(64u, image.step[0]);
  const zirpa_frame_span span = zirpa::MatToFrameSpan(image);
  EXPECT_EQ(image.data, span.data);
  EXPECT_EQ(5, span.width);
  EXPECT_EQ(10, span.height);
  EXPECT_EQ(3, span.channels);
  EXPECT_EQ(64u, span.stride);
  const cv::Mat back = zirpa::FrameSpanToMat(span);
  EXPECT_EQ(image.data, back.data);
  EXPECT_EQ(CV_8UC3, back.type());
  EXPECT_EQ(64u, back.step[0]);
}

TEST(Frame, SpanThatNoImageCanHaveIsRefused) {
  uint8_t pixels[16] = {};
  zirpa_frame_span span{pixels, 4, 4, 1, ZIRPA_DEPTH_8U, 4};
  span.depth = static_cast<zirpa_depth_type>(9);
  EXPECT_THROW(zirpa::FrameSpanToMat(span), std::invalid_argument);
  span.depth = ZIRPA_DEPTH_8U;
  span.channels = 0;
  EXPECT_THROW(zirpa::FrameSpanToMat(span), std::invalid_argument);
  span.channels = 1;
  span.stride = 2;  // shorter than a row
  EXPECT_ANY_THROW(zirpa::FrameSpanToMat(span));
}

TEST(Frame, NdarraySpanView) {
  float values[2 * 3 * 4] = {};
  values[23] = 7.0f;
  const int32_t sizes[] = {2, 3, 4};
  const uint64_t steps[] = {48, 16, 4};
  const zirpa_ndarray_span span{values, 3, sizes, steps, ZIRPA_DEPTH_32F};
  const cv::Mat view = zirpa::NdarraySpanToMat(span);
  EXPECT_EQ(3, view.dims);
  EXPECT_EQ(CV_32FC1, view.type());
  EXPECT_FLOAT_EQ(7.0f, view.at<float>(1, 2, 3));
}

TEST(Frame, DefaultCoreMLConfig) {
  const zirpa_coreml_model_config config = zirpa_create_default_coreml_model_config();
  EXPECT_EQ(ZIRPA_COMPUTE_UNITS_ALL, config.compute_units);
  EXPECT_FALSE(config.allow_low_precision_accumulation_on_gpu);
}

}  // namespace
