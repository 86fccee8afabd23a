#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace zirpa {

// A mask's contours as integer points and, point for point, as sub-pixel points.
struct ContourSet {
  std::vector<std::vector<cv::Point>> contours;
  std::vector<std::vector<cv::Point2f>> subpixel;

  bool empty() const { return contours.empty(); }
};

// A mask (8-bit, one channel) with its contours.
struct ContourRecord {
  cv::Mat mask;
  ContourSet contours;
};

// Outer boundaries and holes of an 8-bit mask; with filter, outer contours below 2 % and holes below
// 0.03 % of the mask's area are dropped.
ContourSet ExtractContours(const cv::Mat& mask, bool filter);

}  // namespace zirpa
