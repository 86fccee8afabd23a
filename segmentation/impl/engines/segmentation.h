#pragma once

#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

#include "segmentation/impl/nn_model.h"

namespace zirpa {

// One segmentation result: person scores (or a final alpha mask) and whether it is final.
struct Predictions {
  cv::Mat mask;
  bool is_final = false;
};

// One network input image in, one prediction out.
class Segmentation {
 public:
  virtual ~Segmentation() = default;
  virtual Predictions Segment(const cv::Mat& image, const cv::Mat& previousMask) = 0;
};

}  // namespace zirpa
