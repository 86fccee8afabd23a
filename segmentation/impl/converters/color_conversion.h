#pragma once

#include <optional>

#include <opencv2/core.hpp>

namespace zirpa {

// Colour spaces as the configuration stores them.
enum ColorSpace : unsigned {
  kGray = 0,
  kRgb = 1,
  kBgr = 2,
  kRgba = 3,
  kBgra = 4,
  kYCrCb = 5,
  kYuv422 = 6,
  kYuv420 = 7,
  kNv12 = 8,
};

// OpenCV conversion code between two colour spaces, -1 when the pair has none.
int ColorConversionCode(unsigned from, unsigned to);
// No code when the two are equal, else ColorConversionCode.
std::optional<int> OptionalColorConversion(unsigned from, unsigned to);
cv::Mat ConvertColor(const cv::Mat& image, int code);
void ResizeLinear(const cv::Mat& image, cv::Mat& destination, cv::Size size);
cv::Size2f ScaleBetween(cv::Size source, cv::Size target);
// 1 for GRAY, YUV420 and NV12, 3 for RGB and BGR, 4 for RGBA and BGRA, 2 for YUV422, 0 otherwise.
int ColorSpaceChannels(unsigned colorSpace);
bool IsYuv420Layout(unsigned colorSpace);

}  // namespace zirpa
