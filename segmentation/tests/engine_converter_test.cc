/*
 * Checks the color conversion table and two converters that turn frames into network and flow
 * inputs, then bring score maps or contours back to frame size. Expected results come from plain
 * OpenCV calls or from rectangles worked out by hand. A converter keeps state between calls: the
 * input calls record where the frame lies and how large the flow input is, and the letterbox
 * mapping and the unsized flow resolution depend on it, so those tests make the input calls first.
 * Masks are written into the caller's matrix, whose type selects 8-bit values up to 255 or float
 * values from 0 to 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "segmentation/impl/converters/color_conversion.h"
#include "segmentation/impl/converters/mce_frame_converter.h"

namespace {

using namespace zirpa;

// The frame color space defaults to the RGB target, so tests that leave it out need no color
// conversion. A zero flow size means that flow images take the frame's own size. The alpha
// thresholds of 0.3 and 0.6 are the numbers behind the expected mask values in the tests below.
FrameConverterParams Params(int nnW, int nnH, cv::Size of, unsigned frames = kRgb) {
  FrameConverterParams p;
  p.traits.target_color_space = ZIRPA_COLOR_SPACE_RGB;
  p.traits.width = static_cast<uint32_t>(nnW);
  p.traits.height = static_cast<uint32_t>(nnH);
  p.traits.score_threshold = 0.5f;
  p.ofSize = of;
  p.framesColorSpace = frames;
  p.maskValue = 255;
  p.bottomAlphaThreshold = 0.3f;
  p.upperAlphaThreshold = 0.6f;
  return p;
}

// Values start at 20, so no channel of a frame is zero. This lets the letterbox test tell zero
// padding from image content by counting non-zero values.
cv::Mat Frame(cv::Size size, int type = CV_8UC3) {
  cv::Mat m(size, type);
  cv::randu(m, cv::Scalar::all(20), cv::Scalar::all(250));
  return m;
}

// Pairs without a single OpenCV code give -1, and equal color spaces give an empty optional, so
// "nothing to do" stays distinct from "not possible".
TEST(ColorConversion, TableMatchesOpenCvCodes) {
  struct Case {
    unsigned from, to;
    int code;
  } cases[] = {
      {kGray, kRgb, cv::COLOR_GRAY2RGB},       {kRgb, kGray, cv::COLOR_RGB2GRAY},
      {kBgr, kRgb, cv::COLOR_BGR2RGB},         {kRgba, kYCrCb, cv::COLOR_RGB2YCrCb},
      {kBgra, kYCrCb, cv::COLOR_BGR2YCrCb},    {kYuv422, kBgr, cv::COLOR_YUV2BGR_UYVY},
      {kYuv420, kRgb, cv::COLOR_YUV2RGB_IYUV}, {kNv12, kGray, cv::COLOR_YUV2GRAY_420},
      {kNv12, kRgb, cv::COLOR_YUV2RGB_NV12},   {kYCrCb, kRgb, -1},
      {kGray, kYCrCb, -1},                     {kNv12, kYCrCb, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.code, ColorConversionCode(c.from, c.to)) << c.from << "->" << c.to;
  EXPECT_FALSE(OptionalColorConversion(kBgr, kBgr).has_value());
  EXPECT_EQ(cv::COLOR_BGR2RGB, OptionalColorConversion(kBgr, kRgb).value());
  // These constants are pinned by number, so an OpenCV build that numbers them differently fails
  // here rather than in image output.
  EXPECT_EQ(90, cv::COLOR_YUV2RGB_NV12);
  EXPECT_EQ(100, cv::COLOR_YUV2RGB_IYUV);
  EXPECT_EQ(37, cv::COLOR_RGB2YCrCb);
}

TEST(FrameConverter, PaddedInputIsLetterboxedAndFullFrameIsStretched) {
  const cv::Mat frame = Frame({1280, 720});
  MCEAspectRatioPreserveFFConverter padded(Params(256, 256, {384, 384}));
  cv::Mat nn = padded.ToNNInput(frame, 0);
  // This has to be an ASSERT: the regions taken below would be out of range on a smaller image and
  // throw.
  ASSERT_EQ(cv::Size(256, 256), nn.size());
  // The scale is min(256/1280, 256/720) = 0.2, which gives a 256x144 image. The 112 rows left over
  // are split evenly, so the image starts at row 56 and ends before row 200.
  EXPECT_EQ(cv::Rect(0, 56, 256, 144), padded.NNPlacement());
  EXPECT_EQ(0, cv::countNonZero(nn(cv::Rect(0, 0, 256, 56)).reshape(1)));
  EXPECT_EQ(0, cv::countNonZero(nn(cv::Rect(0, 200, 256, 56)).reshape(1)));
  EXPECT_GT(cv::countNonZero(nn.row(56).reshape(1)), 0);

  MCEFullFrameConverter full(Params(256, 256, {384, 384}));
  cv::Mat stretched = full.ToNNInput(frame, 0);
  cv::Mat expected;
  // The match must be exact, so the reference has to use the same interpolation as the converter.
  cv::resize(frame, expected, {256, 256}, 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(0, cv::norm(stretched, expected, cv::NORM_INF));
  // The result is the converter's own copy: the next frame does not change it.
  full.ToNNInput(Frame({1280, 720}), 1);
  EXPECT_EQ(0, cv::norm(stretched, expected, cv::NORM_INF));
}

TEST(FrameConverter, SharesOneResizeBetweenNetworkAndFlowInputOfAFrame) {
  const cv::Mat frame = Frame({640, 480}, CV_8UC4);
  // Network and flow sizes are equal here, so a single 320x240 resize can serve both inputs of
  // frame 7.
  FrameConverterParams p = Params(320, 240, {320, 240}, kRgba);
  MCEFullFrameConverter converter(p);
  cv::Mat nn = converter.ToNNInput(frame, 7);
  cv::Mat of = converter.ToOFInput(frame, 7);
  cv::Mat resized, rgb, gray;
  cv::resize(frame, resized, {320, 240}, 0, 0, cv::INTER_LINEAR);
  // Both references resize first and convert color second. The other order rounds at different
  // points and could miss the exact match.
  cv::cvtColor(resized, rgb, cv::COLOR_RGBA2RGB);
  cv::cvtColor(resized, gray, cv::COLOR_RGBA2GRAY);
  EXPECT_EQ(0, cv::norm(nn, rgb, cv::NORM_INF));
  EXPECT_EQ(0, cv::norm(of, gray, cv::NORM_INF));
}

TEST(FrameConverter, Nv12FramesAreTheirLumaSize) {
  // NV12 stores a half-height chroma plane under the luma, so a 1280x720 picture is a
  // single-channel matrix of 720 * 3 / 2 = 1080 rows.
  cv::Mat nv12 = Frame({1280, 1080}, CV_8UC1);
  // With no flow size the flow input keeps the luma size, not the 1080 rows of the buffer.
  MCEFullFrameConverter converter(Params(256, 144, {0, 0}, kNv12));
  EXPECT_EQ(cv::Size(1280, 720), converter.FrameSize(nv12.size()));
  cv::Mat of = converter.ToOFInput(nv12, 0);
  EXPECT_EQ(cv::Size(1280, 720), of.size());
  EXPECT_EQ(CV_8UC1, of.type());
  cv::Mat nn = converter.ToNNInput(nv12, 0);
  EXPECT_EQ(cv::Size(256, 144), nn.size());
  EXPECT_EQ(CV_8UC3, nn.type());
  // Each conversion is a copy of its own: a later frame leaves the earlier images alone.
  cv::Mat keep = nn.clone();
  converter.ToNNInput(Frame({1280, 1080}, CV_8UC1), 1);
  EXPECT_EQ(0, cv::norm(nn, keep, cv::NORM_INF));
}

// The comparison is strict: a score of exactly 0.5 becomes 0 and 0.51 becomes 255. A bottom alpha
// of 0.01 leaves the working threshold at the score threshold of 0.5, while 0.3 replaces it.
TEST(FrameConverter, BinarizesAboveTheWorkingThreshold) {
  FrameConverterParams p = Params(4, 1, {4, 1});
  p.bottomAlphaThreshold = 0.01f;
  MCEFullFrameConverter converter(p);
  converter.UseBottomAlphaAsScoreThreshold();
  EXPECT_FLOAT_EQ(0.5f, converter.WorkingScoreThreshold());
  Predictions pred{(cv::Mat_<float>(1, 4) << 0.2f, 0.5f, 0.51f, 1.0f), false};
  cv::Mat b = converter.BinarizePredictions(pred, 0);
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 255, 255}), std::vector<uint8_t>(b.begin<uint8_t>(), b.end<uint8_t>()));

  p.bottomAlphaThreshold = 0.3f;
  MCEFullFrameConverter lowered(p);
  lowered.UseBottomAlphaAsScoreThreshold();
  EXPECT_FLOAT_EQ(0.3f, lowered.WorkingScoreThreshold());
}

// Builds the contours from the same mask they are stored with, so the two parts of the record
// agree. The square must lie inside the size, or taking the region throws.
ContourRecord SquareRecord(cv::Size size, cv::Rect square) {
  ContourRecord r;
  r.mask = cv::Mat::zeros(size, CV_8UC1);
  r.mask(square).setTo(255);
  r.contours = ExtractContours(r.mask, false);
  return r;
}

TEST(FrameConverter, PredictionsToFrameMaskGatesSmoothstepsAndScales) {
  MCEFullFrameConverter converter(Params(100, 100, {100, 100}));
  const ContourRecord gate = SquareRecord({100, 100}, {20, 20, 60, 60});

  // Scores 0.3, 0.45 and 0.6 map to 0, 0.5 and 1 between the alpha thresholds.
  for (auto [score, alpha] : {std::pair{0.3f, 0.0f}, std::pair{0.45f, 0.5f}, std::pair{0.6f, 1.0f}}) {
    Predictions pred{cv::Mat(100, 100, CV_32FC1, cv::Scalar(score)), false};
    cv::Mat out(100, 100, CV_32FC1, cv::Scalar(0));
    converter.PredictionsToFrameMaskInto(pred, gate, {100, 100}, 0, out);
    EXPECT_NEAR(alpha, out.at<float>(50, 50), 1e-5) << score;
    EXPECT_EQ(0.0f, out.at<float>(5, 5));  // outside the dilated gate
  }

  // An empty gate means no person.
  Predictions high{cv::Mat(100, 100, CV_32FC1, cv::Scalar(1.0f)), false};
  // Filled with 9 so that the zero count below proves the call clears the output itself and does
  // not rely on a blank matrix.
  cv::Mat out(200, 400, CV_8UC1, cv::Scalar(9));
  converter.PredictionsToFrameMaskInto(high, ContourRecord{}, {400, 200}, 0, out);
  EXPECT_EQ(0, cv::countNonZero(out));

  // Up-scaled to the frame with mask value 255 inside the gate.
  converter.PredictionsToFrameMaskInto(high, gate, {400, 200}, 0, out);
  // Row 100, column 200 of the frame is (50, 50) in the network, as the scales are 4 across and 2
  // down. Row 10, column 10 falls at about (2.5, 5), well outside the gate.
  EXPECT_EQ(255, out.at<uint8_t>(100, 200));
  EXPECT_EQ(0, out.at<uint8_t>(10, 10));
  const cv::Rect box = cv::boundingRect(out);
  // Scores are 1 everywhere, so the box shows the gate alone. Its edge at 20 moves out to about 18
  // through dilation, and the tolerances of 8 and 4 are two network pixels in each direction.
  EXPECT_NEAR(box.x, 4 * 18, 8);
  EXPECT_NEAR(box.y, 2 * 18, 4);
}

// The 8-bit mask of soft scores equals the float mask of the same scores (which resizes the whole
// scores) brought to 8 bits: wherever the person lies, through a letterbox, at any frame size.
TEST(FrameConverter, EightBitMaskOfScoresEqualsTheWholeFrameResize) {
  struct Case {
    bool letterbox;
    cv::Size frame;
    cv::Point centre;  // of the person in the network input
  } cases[] = {
      {false, {1280, 720}, {128, 128}}, {false, {1280, 720}, {20, 240}}, {false, {1280, 720}, {240, 10}},
      {false, {1000, 562}, {200, 60}},  {true, {1280, 720}, {128, 128}}, {true, {1280, 720}, {30, 190}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.letterbox << " " << c.frame << " " << c.centre);
    cv::Mat scores(256, 256, CV_32FC1, cv::Scalar(0));
    for (int y = 0; y < 256; ++y) {
      for (int x = 0; x < 256; ++x) {
        // An elliptical cone: the score is 1 up to d = 0.4 and falls to 0 at d = 1.4. The cut at
        // 0.5 is therefore d < 0.9, an ellipse with half axes of 45 and 72 pixels. Centres near a
        // border make it run off the input, and the letterboxed one at row 190 reaches past row
        // 200 into the padding.
        const double d = std::hypot((x - c.centre.x) / 50.0, (y - c.centre.y) / 80.0);
        scores.at<float>(y, x) = static_cast<float>(std::clamp(1.4 - d, 0.0, 1.0));
      }
    }
    cv::Mat person = scores > 0.5f;
    const ContourRecord gate{person, ExtractContours(person, false)};
    const Predictions pred{scores, false};
    std::unique_ptr<MCEFrameConverter> converter;
    if (c.letterbox) {
      converter = std::make_unique<MCEAspectRatioPreserveFFConverter>(Params(256, 256, {384, 216}));
    } else {
      converter = std::make_unique<MCEFullFrameConverter>(Params(256, 256, {384, 216}));
    }
    // The letterbox converter learns the frame's placement from this call, so it has to come
    // before the masks are made.
    converter->ToNNInput(Frame(c.frame), 0);
    // The 8-bit mask starts at 7, so a pixel the converter fails to write shows up as a difference
    // from the expected mask.
    cv::Mat alpha(c.frame, CV_32FC1, cv::Scalar(0)), mask(c.frame, CV_8UC1, cv::Scalar(7));
    converter->PredictionsToFrameMaskInto(pred, gate, c.frame, 0, alpha);
    converter->PredictionsToFrameMaskInto(pred, gate, c.frame, 0, mask);
    cv::Mat expected;
    alpha.convertTo(expected, CV_8U, 255);
    // Guards the comparison: two empty masks would also agree.
    ASSERT_GT(cv::countNonZero(expected), 1000);
    EXPECT_LE(cv::norm(mask, expected, cv::NORM_INF), 1.0);
    EXPECT_LE(cv::countNonZero(mask != expected), 20);
  }
}

// The way back subtracts the padding and multiplies by 1280 / 256 = 5: x is 100 * 5 = 500, y is
// (80 - 56) * 5 = 120, and the side is 40 * 5 = 200.
TEST(FrameConverter, PaddedPredictionsMapBackThroughTheLetterbox) {
  MCEAspectRatioPreserveFFConverter converter(Params(256, 256, {384, 384}));
  converter.ToNNInput(Frame({1280, 720}), 0);  // places the frame at (0, 56, 256, 144)
  // A square of person at network (100..139, 80..119) is frame (500..699, 120..319).
  Predictions pred{cv::Mat(256, 256, CV_32FC1, cv::Scalar(0.0f)), false};
  pred.mask(cv::Rect(100, 80, 40, 40)).setTo(1.0f);
  const ContourRecord gate = SquareRecord({256, 256}, {100, 80, 40, 40});
  cv::Mat out(720, 1280, CV_8UC1, cv::Scalar(0));
  converter.PredictionsToFrameMaskInto(pred, gate, {1280, 720}, 0, out);
  // Resizing softens the edge, so the box is taken at half the mask value, which lies near the
  // true border.
  const cv::Rect box = cv::boundingRect(out > 127);
  EXPECT_NEAR(500, box.x, 4);
  EXPECT_NEAR(120, box.y, 4);
  EXPECT_NEAR(200, box.width, 6);
  EXPECT_NEAR(200, box.height, 6);
}

TEST(FrameConverter, LetterboxedPredictionsLieOnTheFlowInput) {
  // With no flow size the flow input is the frame itself; a square at network (100..139, 80..119)
  // is at (500..699, 120..319) of the 1280x720 frame, as for the output mask.
  for (cv::Size of : {cv::Size(0, 0), cv::Size(384, 384)}) {
    MCEAspectRatioPreserveFFConverter converter(Params(256, 256, of));
    const cv::Mat frame = Frame({1280, 720});
    converter.ToNNInput(frame, 0);
    // Both input calls precede ToOFResolution, which has to undo the network's letterbox and apply
    // that of the flow input.
    const cv::Mat flowInput = converter.ToOFInput(frame, 0);
    Predictions pred{cv::Mat(256, 256, CV_32FC1, cv::Scalar(0.0f)), false};
    pred.mask(cv::Rect(100, 80, 40, 40)).setTo(1.0f);
    const cv::Mat atOF = converter.ToOFResolution(pred, 0);
    ASSERT_EQ(flowInput.size(), atOF.size());
    const cv::Rect box = cv::boundingRect(atOF > 0.5f);
    // For the 384x384 flow size the scale is 0.3, so the frame covers 384x216 with 84 blank rows
    // above it. The square then starts at x = 150 and y = 84 + 36 = 120 and is 60 wide. With no
    // flow size the scale is 1 and the offset 0.
    const double sx = flowInput.cols / 1280.0;
    const double oy = of.width == 0 ? 0.0 : (384 - 216) / 2.0;  // the flow input's own letterbox
    EXPECT_NEAR(500 * sx, box.x, 3) << of;
    EXPECT_NEAR(oy + 120 * sx, box.y, 3) << of;
    EXPECT_NEAR(200 * sx, box.width, 4) << of;
  }
}

TEST(FrameConverter, MedianSmoothingStartsAtSizeThree) {
  // A salt pixel inside the gate survives without smoothing and is removed by the 9-pixel median.
  Predictions pred{cv::Mat(100, 100, CV_32FC1, cv::Scalar(0.0f)), false};
  pred.mask(cv::Rect(20, 20, 60, 60)).setTo(1.0f);
  pred.mask.at<float>(10, 10) = 1.0f;
  // The gate covers 5 to 94, so the lone pixel at (10, 10) is inside it and only the median can
  // remove it. One pixel is a minority in a 3x3 window, while the centre of the large block keeps
  // its value.
  const ContourRecord gate = SquareRecord({100, 100}, {5, 5, 90, 90});
  for (auto [size, survives] : {std::pair{2, true}, std::pair{3, false}, std::pair{15, false}}) {
    FrameConverterParams p = Params(100, 100, {100, 100});
    p.smoothingSize = size;
    MCEFullFrameConverter converter(p);
    cv::Mat out(100, 100, CV_32FC1, cv::Scalar(0));
    converter.PredictionsToFrameMaskInto(pred, gate, {100, 100}, 0, out);
    EXPECT_EQ(survives, out.at<float>(10, 10) > 0.5f) << size;
    EXPECT_GT(out.at<float>(50, 50), 0.5f) << size;
  }
}

TEST(FrameConverter, ContoursAreDrawnAtFrameResolution) {
  const ContourRecord square = SquareRecord({100, 100}, {20, 30, 40, 30});
  MCEFullFrameConverter full(Params(100, 100, {100, 100}));
  cv::Mat out(200, 400, CV_8UC1, cv::Scalar(0));
  full.ContoursToFrameMaskInto(square, {400, 200}, 0, out);
  cv::Mat values;
  cv::threshold(out, values, 0, 1, cv::THRESH_BINARY);
  EXPECT_EQ(cv::countNonZero(out), cv::countNonZero(out == 255));  // 0 or the mask value only
  // The square scales by 4 across and 2 down: (20, 30, 40, 30) becomes (80, 60, 160, 60).
  const cv::Rect box = cv::boundingRect(out);
  EXPECT_NEAR(80, box.x, 2);
  EXPECT_NEAR(60, box.y, 2);
  EXPECT_NEAR(160, box.width, 3);
  EXPECT_NEAR(60, box.height, 3);

  // A float mask keeps the box blur's soft edge.
  cv::Mat soft(200, 400, CV_32FC1, cv::Scalar(0));
  full.ContoursToFrameMaskInto(square, {400, 200}, 0, soft);
  // Row 90, column 120 is farther from each edge than the blur reaches, so it stays at 1. Row 60,
  // column 80 is the square's corner, where the blur window covers both inside and outside.
  EXPECT_NEAR(1.0, soft.at<float>(90, 120), 1e-6);
  EXPECT_GT(soft.at<float>(60, 80), 0.0f);
  EXPECT_LT(soft.at<float>(60, 80), 1.0f);

  // A one-pixel-wide record does not divide by zero.
  const ContourRecord line = SquareRecord({100, 100}, {50, 10, 1, 80});
  cv::Mat thin(200, 400, CV_8UC1, cv::Scalar(0));
  EXPECT_NO_THROW(full.ContoursToFrameMaskInto(line, {400, 200}, 0, thin));
}

TEST(FrameConverter, ContourMaskEqualsFilteringTheWholeFrame) {
  // Reference: draw, box blur, threshold and Gaussian over the whole frame.
  cv::Mat shape = cv::Mat::zeros(90, 160, CV_8UC1);
  cv::ellipse(shape, {30, 50}, {25, 40}, 20, 0, 360, 255, cv::FILLED);  // touches the frame's edges
  cv::circle(shape, {120, 30}, 15, 255, cv::FILLED);
  ContourRecord record{shape, ExtractContours(shape, false)};
  for (bool blur : {false, true}) {
    for (int type : {CV_8UC1, CV_32FC1}) {
      FrameConverterParams p = Params(64, 64, {160, 90});
      p.blurMask = blur;
      MCEFullFrameConverter converter(p);
      cv::Mat out(720, 1280, type, cv::Scalar(0));
      converter.ContoursToFrameMaskInto(record, {1280, 720}, 0, out);

      // One bounding box spans both shapes, and the mapping below is relative to it rather than to
      // each contour.
      const cv::Rect r = cv::boundingRect(shape);
      const float sx = 1280.0f / 160, sy = 720.0f / 90;
      std::vector<std::vector<cv::Point>> mapped;
      for (const auto& c : record.contours.subpixel) {
        std::vector<cv::Point> m;
        for (const auto& q : c) {
          // Plain scaling would put a pixel on the first of the 8 frame pixels it covers. The
          // extra term grows from 0 at the box's left edge to sx - 1 at its right edge, so the
          // shape fills its last pixel too: column 135, the circle's right edge, goes to 135 * 8 +
          // 7 = 1087. The divisor is zero for a box one pixel wide, which does not occur with
          // these shapes.
          m.emplace_back(static_cast<int>(std::nearbyint((q.x - r.x) * (sx - 1) / (r.width - 1) + q.x * sx)),
                         static_cast<int>(std::nearbyint((q.y - r.y) * (sy - 1) / (r.height - 1) + q.y * sy)));
        }
        mapped.push_back(m);
      }
      cv::Mat expected(720, 1280, type, cv::Scalar(0));
      // Drawn with 1, not 255: in 8 bits the box blur then rounds to 0 or 1, a majority vote that
      // smooths the outline without widening a straight edge. The threshold afterwards lifts 1 to
      // 255. In float the fractions are kept as a soft edge.
      cv::drawContours(expected, mapped, -1, cv::Scalar(1), cv::FILLED, cv::LINE_8);
      cv::blur(expected, expected, cv::Size(21, 21));
      if (type == CV_8UC1) cv::threshold(expected, expected, 0, 255, cv::THRESH_BINARY);
      // Comes after the threshold, so in 8 bits the Gaussian is what gives the mask its soft edge.
      // Run earlier, its result would be cut back to two values.
      if (blur) cv::GaussianBlur(expected, expected, cv::Size(11, 11), 2.0);
      // OpenCV may take another (equally valid) 8-bit Gaussian path for the whole image: one step.
      EXPECT_LE(cv::norm(out, expected, cv::NORM_INF), blur && type == CV_8UC1 ? 1.0 : 0.0) << blur << " " << type;
    }
  }
}

TEST(FrameConverter, ResolutionOfPredictionsFollowsTheFlowInput) {
  // With no flow size set, predictions are brought to the size of the last flow input.
  MCEFullFrameConverter converter(Params(64, 64, {0, 0}));
  // This call sets the size that ToOFResolution uses, so it must come first.
  converter.ToOFInput(Frame({320, 240}), 0);
  Predictions pred{cv::Mat(64, 64, CV_32FC1, cv::Scalar(0.7f)), false};
  cv::Mat of = converter.ToOFResolution(pred, 0);
  EXPECT_EQ(cv::Size(320, 240), of.size());
  // Scaling a constant map leaves its value unchanged, so the score must still be 0.7 and not a
  // thresholded value.
  EXPECT_NEAR(0.7, of.at<float>(100, 100), 1e-6);
}

}  // namespace
