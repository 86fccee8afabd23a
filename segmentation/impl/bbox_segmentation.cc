/*
 * Runs segmentation on a crop around the area marked in the previous mask instead of on the whole
 * image. PlanCrop turns the mask's non-zero area into an outer box, which is fed to the wrapped
 * network, and an inner box, whose scores are kept; AlignedBox snaps both to a grid of steps.
 * Without a usable plan, Segment passes the whole image through.
 */
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "segmentation/impl/decorators.h"

namespace zirpa {

// Needs a step of at least 1. With step 32, move margin 0.5, receptive margin 1 and no lower limit
// in an image 256 wide, x from 70 to 120 widens to 54 to 136, covers cells 1 to 5, then 0 to 6,
// and gives 0 to 192.
cv::Rect AlignedBox(const cv::Rect& box, cv::Size size, const zirpa_mce_nn_bbox_config& c) {
  const int s = c.step;
  const int W = size.width, H = size.height;
  const int gx = W / s, gy = H / s;
  const int e = static_cast<int>(static_cast<float>(s) * c.move_margin);
  const int x0 = std::max(0, box.x - e), x1 = std::min(W, box.x + box.width + e);
  const int y0 = std::max(0, box.y - e), y1 = std::min(H, box.y + box.height + e);
  if (x1 - x0 == W && y1 - y0 == H) return {x0, y0, x1 - x0, y1 - y0};
  int cx0 = x0 / s, cy0 = y0 / s;
  int cx1 = static_cast<int>(std::ceil(static_cast<float>(x1) / static_cast<float>(s)));
  int cy1 = static_cast<int>(std::ceil(static_cast<float>(y1) / static_cast<float>(s)));
  const int r = c.receptive_field_margin;
  cx0 = std::max(0, cx0 - r);
  cy0 = std::max(0, cy0 - r);
  cx1 = std::min(gx, cx1 + r);
  cy1 = std::min(gy, cy1 + r);
  // Widens a range to the limit, then shifts it back into the grid: cells 0 to 3 of 8 with limit 6
  // become -2 to 4, then 0 to 6.
  auto grow = [&](int& lo, int& hi, int grid) {
    const int w = hi - lo;
    const int t = std::max(w, c.lower_bound_limit);
    const int extra = t - w;
    lo -= (extra + 1) / 2;
    hi += extra / 2;
    if (lo < 0) {
      hi -= lo;
      lo = 0;
    }
    if (hi > grid) {
      lo -= hi - grid;
      hi = grid;
    }
  };
  grow(cx0, cx1, gx);
  grow(cy0, cy1, gy);
  return {s * cx0, s * cy0, s * (cx1 - cx0), s * (cy1 - cy0)};
}

CropPlan PlanCrop(const cv::Mat& mask, cv::Size size, const zirpa_mce_nn_bbox_config& outer,
                  const zirpa_mce_nn_bbox_config& inner) {
  CropPlan plan;
  if (mask.empty()) return plan;
  cv::Mat nonZero = mask != 0;
  if (nonZero.channels() != 1) return plan;
  cv::Rect box = cv::boundingRect(nonZero);
  plan.valid = true;
  if (box.empty() || box.size() == mask.size()) return CropPlan{};
  if (mask.size() != size) {
    // Multiplying before dividing matters in integers: 10 * 1280 / 160 is 80, while 10 / 160 would
    // already be 0.
    const int x0 = box.x * size.width / mask.cols, x1 = (box.x + box.width) * size.width / mask.cols;
    const int y0 = box.y * size.height / mask.rows, y1 = (box.y + box.height) * size.height / mask.rows;
    box = cv::Rect(std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0));
    if (box.empty() || box.size() == size) return CropPlan{};
  }
  plan.person = box;
  plan.inner = AlignedBox(box, size, inner);
  if (plan.inner.size() == size) return CropPlan{};
  plan.outer = AlignedBox(box, size, outer);
  plan.valid = plan.outer.size() != size;
  return plan;
}

BBoxSegmentation::BBoxSegmentation(std::unique_ptr<Segmentation> inner, const zirpa_mce_nn_bbox_config& config)
    : inner_(std::move(inner)), outer_(config), innerConfig_(config) {
  // Without this margin the inner box leaves out the context cells that only the network needs to
  // see.
  innerConfig_.receptive_field_margin = 0;
}

Predictions BBoxSegmentation::Segment(const cv::Mat& image, const cv::Mat& previousMask) {
  const CropPlan plan = PlanCrop(previousMask, image.size(), outer_, innerConfig_);
  if (!plan.valid) return inner_->Segment(image, previousMask);
  // The network takes images of the whole input's size only: the crop is stretched to it, as whole
  // frames are, and the crop's scores are brought back to the crop's size.
  cv::resize(image(plan.outer), cropInput_, image.size(), 0, 0, cv::INTER_LINEAR);
  const Predictions crop = inner_->Segment(cropInput_, previousMask);
  if (crop.mask.empty()) return crop;
  cv::resize(crop.mask, cropScores_, plan.outer.size(), 0, 0, cv::INTER_LINEAR);
  cv::Mat full = cv::Mat::zeros(image.size(), cropScores_.type());
  // Rebased to the crop's origin: inner at 96 with outer at 64 starts at 32.
  const cv::Rect inCrop = plan.inner - plan.outer.tl();
  cropScores_(inCrop).copyTo(full(plan.inner));
  Predictions p;
  p.mask = full;
  p.is_final = false;
  return p;
}

}  // namespace zirpa
