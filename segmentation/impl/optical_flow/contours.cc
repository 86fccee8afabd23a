/*
 * Turns a mask into boundary points, each kept as integers and as floats so that later steps can
 * move it by fractions of a pixel.
 */
#include "segmentation/impl/optical_flow/contours.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace zirpa {

ContourSet ExtractContours(const cv::Mat& mask, bool filter) {
  std::vector<std::vector<cv::Point>> found;
  std::vector<cv::Vec4i> hierarchy;
  cv::findContours(mask, found, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE, cv::Point());
  ContourSet set;
  const double area = static_cast<double>(mask.cols) * mask.rows;
  for (size_t i = 0; i < found.size(); ++i) {
    if (filter) {
      // Parent index -1 marks an outer contour. In a 100x100 mask outer contours need an area of
      // 200, holes 3.
      const bool outer = hierarchy[i][3] == -1;
      const double limit = (outer ? 0.02 : 0.0003) * area;
      if (cv::contourArea(found[i], false) < limit) continue;
    }
    set.contours.push_back(std::move(found[i]));
  }
  set.subpixel.reserve(set.contours.size());
  for (const auto& c : set.contours) {
    std::vector<cv::Point2f> p(c.begin(), c.end());
    set.subpixel.push_back(std::move(p));
  }
  return set;
}

}  // namespace zirpa
