/*
 * Runs small ONNX graphs built in memory, and one real model, through the ONNX Runtime
 * segmentation backend. Bytes or a file become a model object, a segmenter is built on it, and
 * each image passed to it yields a float mask that the tests compare with hand-computed values.
 * Bad images, corrupt bytes, an unsuitable output shape and a foreign model type must each end in
 * an exception. Results of one segmenter share memory, so a mask that has to outlive the next run
 * needs a clone.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "engine_test_support.h"
#include "segmentation/impl/onnxruntime/onnxrt_segmentation.h"
#include "testing/temp_dir.h"
#include "testing/tiny_onnx.h"

namespace {

using orvik::testing::Conv1x1Model;
using zirpa::OnnxRtModel;
using zirpa::OnnxRtSegmentation;

std::shared_ptr<OnnxRtModel> FromBytes(const std::string& bytes) {
  return std::make_shared<OnnxRtModel>(bytes.data(), bytes.size());
}

TEST(OnnxRtSegmentation, FeedsRawPlanarValuesOfADynamicBatchModel) {
  // out = 1*R + 10*G + 100*B: the planes must arrive unscaled and in order.
  OnnxRtSegmentation seg(FromBytes(Conv1x1Model(-1, 4, 6, 1.0f, 10.0f, 100.0f)), 1, 1);
  EXPECT_EQ(cv::Size(6, 4), seg.InputSize());
  EXPECT_EQ((std::vector<int64_t>{1, 3, 4, 6}), seg.InputShape());
  cv::Mat image(4, 6, CV_8UC3, cv::Scalar(10, 20, 30));
  // The last pixel differs from the rest, so a wrong plane offset or swapped height and width
  // shows up: it must give 1 + 10*2 + 100*3 = 321, the others 10 + 200 + 3000 = 3210.
  image.at<cv::Vec3b>(3, 5) = cv::Vec3b(1, 2, 3);
  zirpa::Predictions p = seg.Segment(image, cv::Mat());
  ASSERT_EQ(CV_32FC1, p.mask.type());
  EXPECT_FALSE(p.is_final);
  EXPECT_FLOAT_EQ(3210.0f, p.mask.at<float>(0, 0));
  EXPECT_FLOAT_EQ(321.0f, p.mask.at<float>(3, 5));
}

TEST(OnnxRtSegmentation, ConsecutiveResultsShareOneBuffer) {
  OnnxRtSegmentation seg(FromBytes(Conv1x1Model(1, 2, 2, 1.0f, 0.0f, 0.0f)), 0, 0);  // runtime's thread counts
  const zirpa::Predictions first = seg.Segment(cv::Mat(2, 2, CV_8UC3, cv::Scalar(5, 0, 0)), cv::Mat());
  seg.Segment(cv::Mat(2, 2, CV_8UC3, cv::Scalar(7, 0, 0)), cv::Mat());
  // The first result now reads 7, not 5, because the second run wrote into the same memory.
  EXPECT_FLOAT_EQ(7.0f, first.mask.at<float>(1, 1));
}

TEST(OnnxRtSegmentation, RefusesWhatItCannotFeedSafely) {
  OnnxRtSegmentation seg(FromBytes(Conv1x1Model(1, 4, 4, 1.0f, 1.0f, 1.0f)), 1, 1);
  cv::Mat big(8, 8, CV_8UC3, cv::Scalar(1, 1, 1));
  EXPECT_THROW(seg.Segment(cv::Mat(4, 5, CV_8UC3), cv::Mat()), std::runtime_error);
  EXPECT_THROW(seg.Segment(cv::Mat(4, 4, CV_8UC4), cv::Mat()), std::runtime_error);
  // Size and type are right here, but the view keeps the row step of the 8x8 parent, so its rows
  // are not adjacent in memory.
  EXPECT_THROW(seg.Segment(big(cv::Rect(0, 0, 4, 4)), cv::Mat()), std::runtime_error);  // not continuous

  try {
    OnnxRtSegmentation broken(FromBytes(std::string(100, 'x')), 1, 1);
    FAIL() << "corrupt model accepted";
  } catch (const Ort::Exception& e) {
    EXPECT_NE(ORT_OK, e.GetOrtErrorCode());
    EXPECT_GT(std::string(e.what()).size(), 0u);
  }

  orvik::testing::OnnxGraph twoChannels;
  twoChannels.inputShape = {{1, ""}, {3, ""}, {4, ""}, {4, ""}};
  twoChannels.outputShape = {{1, ""}, {2, ""}, {4, ""}, {4, ""}};
  // Two filters over three inputs make a well-formed graph whose mask has two channels, so the
  // refusal concerns the output shape, not a parse failure.
  twoChannels.initializers.push_back({"W", {2, 3, 1, 1}, {1, 0, 0, 0, 1, 0}});
  twoChannels.nodes.push_back({"Conv", {"input", "W"}, {"mask"}, {{"kernel_shape", {1, 1}}}});
  EXPECT_THROW(OnnxRtSegmentation(FromBytes(orvik::testing::WriteOnnxModel(twoChannels)), 1, 1), std::runtime_error);

  struct OtherModel : zirpa::NNModel {
    std::optional<uint8_t> Hint() const override { return std::nullopt; }
  };
  try {
    zirpa::CreateOnnxRtSegmentation(std::make_shared<OtherModel>(), 1, 1);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Invalid NN model", e.what());
  }
}

TEST(OnnxRtModel, ReadsFilesAndReportsUnreadableOnes) {
  orvik::testing::TempDir dir;
  const std::string bytes = Conv1x1Model(1, 2, 2, 1.0f, 0.0f, 0.0f);
  orvik::testing::WriteFile(dir / "m.onnx", bytes);
  OnnxRtModel model(dir / "m.onnx");
  EXPECT_EQ(bytes.size(), model.Bytes().size());
  try {
    OnnxRtModel missing(dir / "missing.onnx");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ("Unable to read model from file " + (dir / "missing.onnx").string(), e.what());
  }
  EXPECT_TRUE(OnnxRtModel(nullptr, 0).Bytes().empty());
}

// The real person-segmentation model on the shared photos.
TEST(OnnxRtSegmentation, RealModelCoversThePersonAndLeavesAnEmptyWallEmpty) {
  auto model = std::make_shared<OnnxRtModel>(engine_test::ModelPath("selfie_segmentation_256x256_raw255.onnx"));
  OnnxRtSegmentation seg(model, 1, 1);
  ASSERT_EQ(cv::Size(256, 256), seg.InputSize());

  cv::Mat photo = engine_test::LoadRgb("astronaut.png");
  cv::Mat input;
  cv::resize(photo, input, cv::Size(256, 256), 0, 0, cv::INTER_LINEAR);
  cv::Mat mask = seg.Segment(input, cv::Mat()).mask.clone();
  // Truncation gives corners (15, 10) and (168, 256); the second corner is exclusive, so the box
  // ends at the image's bottom row.
  const cv::Rect person(cv::Point(static_cast<int>(0.06 * 256), static_cast<int>(0.04 * 256)),
                        cv::Point(static_cast<int>(0.66 * 256), 256));
  EXPECT_GT(cv::mean(mask(person))[0], 0.6);
  // Head and shoulders of the person are covered.
  EXPECT_GT(mask.at<float>(static_cast<int>(0.25 * 256), static_cast<int>(0.44 * 256)), 0.5f);

  cv::Mat wall(256, 256, CV_8UC3);
  // Integer division brightens the wall by one level every 8 rows, 150 to 181 in the first
  // channel.
  for (int y = 0; y < 256; ++y) wall.row(y).setTo(cv::Scalar(150 + y / 8, 140 + y / 8, 130 + y / 8));
  cv::Mat empty = seg.Segment(wall, cv::Mat()).mask;
  EXPECT_LT(cv::mean(empty)[0], 0.1);
}

}  // namespace
