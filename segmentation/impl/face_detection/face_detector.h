#pragma once

#include <opencv2/core.hpp>

namespace zirpa {

// A detection: x, y, width, height as fractions of the image, and the score.
struct Detection {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  double score = 0;
};

class FaceDetector {
 public:
  virtual ~FaceDetector() = default;
  virtual Detection Detect(const cv::Mat& image) = 0;
};

}  // namespace zirpa
