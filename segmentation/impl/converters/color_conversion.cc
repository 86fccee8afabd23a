/*
 * Maps pairs of colour spaces to OpenCV conversion codes and wraps the image operations that use
 * them. ColorConversionCode is the one lookup; OptionalColorConversion puts a skip for equal
 * spaces in front of it, and ConvertColor applies a code. The helpers keep no changing state, so
 * the order of calls does not matter.
 */
#include "segmentation/impl/converters/color_conversion.h"

#include <opencv2/imgproc.hpp>

namespace zirpa {

int ColorConversionCode(unsigned from, unsigned to) {
  using namespace cv;
  // Rows: source; columns: GRAY, RGB, BGR, RGBA, BGRA, YCrCb.
  static const int table[9][6] = {
      {-1, COLOR_GRAY2RGB, COLOR_GRAY2BGR, COLOR_GRAY2RGBA, COLOR_GRAY2BGRA, -1},
      {COLOR_RGB2GRAY, -1, COLOR_RGB2BGR, COLOR_RGB2RGBA, COLOR_RGB2BGRA, COLOR_RGB2YCrCb},
      {COLOR_BGR2GRAY, COLOR_BGR2RGB, -1, COLOR_BGR2RGBA, COLOR_BGR2BGRA, COLOR_BGR2YCrCb},
      {COLOR_RGBA2GRAY, COLOR_RGBA2RGB, COLOR_RGBA2BGR, -1, COLOR_RGBA2BGRA, COLOR_RGB2YCrCb},
      {COLOR_BGRA2GRAY, COLOR_BGRA2RGB, COLOR_BGRA2BGR, COLOR_BGRA2RGBA, -1, COLOR_BGR2YCrCb},
      {-1, -1, -1, -1, -1, -1},
      {COLOR_YUV2GRAY_UYVY, COLOR_YUV2RGB_UYVY, COLOR_YUV2BGR_UYVY, COLOR_YUV2RGBA_UYVY, COLOR_YUV2BGRA_UYVY, -1},
      {COLOR_YUV2GRAY_420, COLOR_YUV2RGB_IYUV, COLOR_YUV2BGR_IYUV, COLOR_YUV2RGBA_IYUV, COLOR_YUV2BGRA_IYUV, -1},
      {COLOR_YUV2GRAY_420, COLOR_YUV2RGB_NV12, COLOR_YUV2BGR_NV12, COLOR_YUV2RGBA_NV12, COLOR_YUV2BGRA_NV12, -1},
  };
  // The arguments are unsigned, so these upper bounds are the whole range check for the 9 by 6
  // table.
  if (from > 8 || to > 5) return -1;
  return table[from][to];
}

std::optional<int> OptionalColorConversion(unsigned from, unsigned to) {
  if (from == to) return std::nullopt;
  // A pair without a conversion gives an optional holding -1, not an empty one: gray to YCrCb
  // gives -1, gray to gray no value.
  return ColorConversionCode(from, to);
}

cv::Mat ConvertColor(const cv::Mat& image, int code) {
  cv::Mat out;
  cv::cvtColor(image, out, code);
  return out;
}

void ResizeLinear(const cv::Mat& image, cv::Mat& destination, cv::Size size) {
  cv::resize(image, destination, size, 0, 0, cv::INTER_LINEAR);
}

cv::Size2f ScaleBetween(cv::Size source, cv::Size target) {
  // Each axis is target over source: 640x480 to 1280x720 gives 2 and 1.5. The source sides must be
  // non-zero.
  return {static_cast<float>(target.width) / static_cast<float>(source.width),
          static_cast<float>(target.height) / static_cast<float>(source.height)};
}

int ColorSpaceChannels(unsigned colorSpace) {
  switch (colorSpace) {
    case kGray:
    // Both 4:2:0 layouts sit in a single-channel matrix, with chroma in extra rows.
    case kYuv420:
    case kNv12:
      return 1;
    case kRgb:
    case kBgr:
      return 3;
    case kRgba:
    case kBgra:
      return 4;
    case kYuv422:
      return 2;
    default:
      return 0;
  }
}

bool IsYuv420Layout(unsigned colorSpace) { return colorSpace == kYuv420 || colorSpace == kNv12; }

}  // namespace zirpa
