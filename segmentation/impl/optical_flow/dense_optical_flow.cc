/*
 * Carries a mask's contours from frame to frame with dense optical flow and fills the moved
 * contours to get the new mask. A step computes the flow, moves each point by FlowWarp or
 * PoolingWarp, and can pull the shape back towards a reference through RigidModel.
 * DenseOpticalFlowSegmentation is handed the previous frame and record on each call and draws a
 * mask each time. The batch class keeps both itself, so Begin must precede Propagate, and it draws
 * only in Finish. Integer and sub-pixel points must stay matched by index throughout.
 */
#include "segmentation/impl/optical_flow/dense_optical_flow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace zirpa {

cv::Ptr<cv::DenseOpticalFlow> CreateDenseFlowAlgorithm(int mode) {
  if (mode == 1) return cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_ULTRAFAST);
  return cv::FarnebackOpticalFlow::create(2, 0.5, true, 10, 1, 5, 1.2, 0);
}

void ComputeFlow(const cv::Mat& previous, const cv::Mat& current, cv::Mat& flow, cv::DenseOpticalFlow& algorithm,
                 const std::optional<cv::Rect>& box) {
  // A box with a side of 11 or less falls back to the whole frame. With a larger box only that
  // region of flow is renewed; the rest keeps the values of earlier calls, or zero if flow was
  // empty.
  if (box && box->width > 11 && box->height > 11) {
    if (flow.empty()) flow = cv::Mat::zeros(previous.size(), CV_32FC2);
    const cv::Mat prevCut = previous(*box).clone();
    const cv::Mat curCut = current(*box).clone();
    cv::Mat part;
    algorithm.calc(prevCut, curCut, part);
    // Size and type match the region, so copyTo writes into flow's own memory instead of
    // allocating a new matrix.
    part.copyTo(flow(*box));
    return;
  }
  algorithm.calc(previous, current, flow);
}

// Grows the box by margin on each side and cuts it to the frame. Box (100, 50, 40, 80) with margin
// 0.25 becomes (90, 30, 60, 120), about 2.3 % of a 640x480 frame. A share equal to or above
// areaLimit gives no box.
std::optional<cv::Rect> ExpandRect(const cv::Rect& box, cv::Size frame, float margin, float areaLimit) {
  const int mx = static_cast<int>(static_cast<float>(box.width) * margin);
  const int my = static_cast<int>(static_cast<float>(box.height) * margin);
  const int x = std::max(0, box.x - mx);
  const int y = std::max(0, box.y - my);
  const int w = std::min(box.width + 2 * mx, frame.width - x);
  const int h = std::min(box.height + 2 * my, frame.height - y);
  const float share = static_cast<float>(w) * static_cast<float>(h) /
                      (static_cast<float>(frame.width) * static_cast<float>(frame.height));
  if (areaLimit > share) return cv::Rect(x, y, w, h);
  return std::nullopt;
}

std::optional<cv::Rect> ContoursBoundingBox(const std::vector<std::vector<cv::Point>>& contours, cv::Size frame,
                                            float limit) {
  std::optional<cv::Rect> united;
  for (const auto& c : contours) {
    const cv::Rect r = cv::boundingRect(c);
    if (r.width <= 0 || r.height <= 0) continue;
    united = united ? (*united | r) : r;
  }
  if (!united) return std::nullopt;
  const float share = static_cast<float>(united->area()) /
                      (static_cast<float>(frame.width) * static_cast<float>(frame.height));
  if (limit > share) return united;
  return std::nullopt;
}

// No box, from either step, makes ComputeFlow work on the whole frame.
std::optional<cv::Rect> EstimateFlowBox(const ContourSet& state, cv::Size frame, const OpticalFlowSettings& s) {
  auto box = ContoursBoundingBox(state.contours, frame, s.max_previous_bbox_area);
  if (!box) return std::nullopt;
  return ExpandRect(*box, frame, s.bbox_expanding_margin_coeff, s.max_estimated_bbox_area);
}

void MovePoint(cv::Vec2f flow, cv::Point& p, cv::Point2f& q, int rows, int cols) {
  // A point on the frame's edge may slide along it but not leave it, so an object cut off by the
  // frame stays attached. With 640 columns, a point at x 639 and flow (-3, 2) moves only in y.
  const float dx = (p.x != 0 && p.x != cols - 1) ? flow[0] : 0.0f;
  const float dy = (p.y != 0 && p.y != rows - 1) ? flow[1] : 0.0f;
  q.x = std::clamp(q.x + dx, 0.0f, static_cast<float>(cols - 1));
  q.y = std::clamp(q.y + dy, 0.0f, static_cast<float>(rows - 1));
  // The fraction stays in q, so slow motion adds up: three moves of 0.4 from 10 give 10.4, 10.8
  // and 11.2, hence pixels 10, 11 and 11.
  p.x = static_cast<int>(std::nearbyint(q.x));
  p.y = static_cast<int>(std::nearbyint(q.y));
}

void FlowWarp(const cv::Mat& flow, ContourSet& contours) {
  for (size_t c = 0; c < contours.contours.size(); ++c) {
    auto& points = contours.contours[c];
    auto& sub = contours.subpixel[c];
    for (size_t i = 0; i < points.size(); ++i) {
      // Indexed row first. MovePoint's clamping keeps the new position inside the flow, so it can
      // be looked up again for the next frame.
      const cv::Vec2f v = flow.at<cv::Vec2f>(points[i].y, points[i].x);
      MovePoint(v, points[i], sub[i], flow.rows, flow.cols);
    }
  }
}

// Moves each point by the strongest flow found near it inside the object, since flow right at the
// boundary mixes object and background. The x and y parts are chosen separately and may come from
// different pixels.
void PoolingWarp(const cv::Mat& flow, const cv::Mat& stateMask, ContourSet& contours, const OpticalFlowSettings& s) {
  thread_local cv::Mat eroded;
  const cv::Mat kernel =
      cv::getStructuringElement(cv::MORPH_RECT, cv::Size(s.erosion_kernel_size, s.erosion_kernel_size));
  // The default border value keeps pixels outside the frame from eroding the mask, so an object
  // touching the edge is not thinned there.
  cv::erode(stateMask, eroded, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
  const int rows = flow.rows;
  const int cols = flow.cols;
  for (size_t c = 0; c < contours.contours.size(); ++c) {
    auto& points = contours.contours[c];
    auto& sub = contours.subpixel[c];
    for (size_t i = 0; i < points.size(); ++i) {
      const cv::Point p = points[i];
      float fx = 0.0f;
      float fy = 0.0f;
      int d = s.pool_size;
      // The search widens until some motion is found: a pool_size of 5 looks 5, then 10, then 20
      // pixels to each side. The outermost rows and columns are left out. If all three passes find
      // nothing, the point stays.
      for (int pass = 0; pass < 3; ++pass) {
        const int x0 = std::max(1, p.x - d), x1 = std::min(cols - 1, p.x + d + 1);
        const int y0 = std::max(1, p.y - d), y1 = std::min(rows - 1, p.y + d + 1);
        for (int y = y0; y < y1; ++y) {
          const uint8_t* m = eroded.ptr<uint8_t>(y);
          const cv::Vec2f* f = flow.ptr<cv::Vec2f>(y);
          for (int x = x0; x < x1; ++x) {
            if (!m[x]) continue;
            if (std::fabs(f[x][0]) > std::fabs(fx)) fx = f[x][0];
            if (std::fabs(f[x][1]) > std::fabs(fy)) fy = f[x][1];
          }
        }
        if (fx != 0.0f || fy != 0.0f) break;
        d *= 2;
      }
      // Applied per axis after the search: with a threshold of 0.5, flow (0.3, -2) becomes (0,
      // -2).
      if (std::fabs(fx) < s.motion_threshold) fx = 0.0f;
      if (std::fabs(fy) < s.motion_threshold) fy = 0.0f;
      MovePoint(cv::Vec2f(fx, fy), points[i], sub[i], rows, cols);
    }
  }
}

RigidModel::RigidModel(float stiffness, uint16_t maxDistance, uint16_t step)
    : stiffness_(stiffness), maxDistance_(maxDistance), step_(step) {
  // Describe divides by step_, so zero is accepted only together with zero stiffness.
  if (stiffness_ != 0.0f && step_ == 0) {
    throw std::runtime_error("Optical flow rigid model: step must be positive when stiffnes_coeff is set");
  }
}

// Row i holds the vectors from point i to its neighbours along the closed contour. A distance of 4
// and a step of 2 give 4 columns, for the offsets -4, -2, 0 and 2.
cv::Mat RigidModel::Describe(const std::vector<cv::Point2f>& contour) const {
  const int n = static_cast<int>(contour.size());
  const int columns = (2 * maxDistance_ + step_ - 1) / step_;
  cv::Mat d(n, columns, CV_32FC2);
  for (int i = 0; i < n; ++i) {
    auto* row = d.ptr<cv::Vec2f>(i);
    for (int k = 0; k < columns; ++k) {
      const int o = -static_cast<int>(maxDistance_) + k * step_;
      // The second modulo is needed because % keeps the sign: with 10 points, i = 1 and o = -4
      // give -3, which wraps to 7.
      const int j = ((i + o) % n + n) % n;
      const cv::Point2f diff = contour[j] - contour[i];
      row[k] = cv::Vec2f(diff.x, diff.y);
    }
  }
  return d;
}

void RigidModel::Reset(const std::vector<std::vector<cv::Point2f>>& contours) {
  reference_.clear();
  for (const auto& c : contours) reference_.push_back(Describe(c));
}

std::vector<cv::Mat> RigidModel::Displacements(const std::vector<std::vector<cv::Point2f>>& contours) const {
  // A reference of other contours (another model result than the one these were propagated from)
  // says nothing about their shape: no displacement then.
  if (contours.size() != reference_.size()) return {};
  for (size_t c = 0; c < contours.size(); ++c) {
    if (static_cast<int>(contours[c].size()) != reference_[c].rows) return {};
  }
  std::vector<cv::Mat> out;
  out.reserve(contours.size());
  for (size_t c = 0; c < contours.size(); ++c) {
    // Now minus reference, so the mean points back to the old shape. If one point moved by 2 in x
    // while its neighbours stayed, offsets -4, -2, 0, 2 give -2, -2, 0, -2 and a mean of -1.5;
    // stiffness 0.5 then moves it by -0.75.
    cv::Mat diff = Describe(contours[c]) - reference_[c];
    cv::Mat mean;
    cv::reduce(diff, mean, 1, cv::REDUCE_AVG);
    out.push_back(mean);
  }
  return out;
}

void RigidModel::Apply(ContourSet& contours, const std::vector<cv::Mat>& displacements, int rows, int cols) const {
  // Displacements returns an empty list when the reference doesn't fit, and this test then leaves
  // the contours as they are.
  if (displacements.size() != contours.contours.size()) return;
  for (size_t c = 0; c < contours.contours.size(); ++c) {
    auto& points = contours.contours[c];
    auto& sub = contours.subpixel[c];
    const cv::Mat& v = displacements[c];
    for (size_t i = 0; i < points.size(); ++i) {
      const cv::Point p = points[i];
      // Points on the frame's edge are not corrected, so they stay on it.
      if (p.x <= 0 || p.x >= cols - 1 || p.y <= 0 || p.y >= rows - 1) continue;
      const cv::Vec2f d = v.at<cv::Vec2f>(static_cast<int>(i), 0);
      sub[i].x = std::clamp(sub[i].x + stiffness_ * d[0], 0.0f, static_cast<float>(cols - 1));
      sub[i].y = std::clamp(sub[i].y + stiffness_ * d[1], 0.0f, static_cast<float>(rows - 1));
      points[i].x = static_cast<int>(std::nearbyint(sub[i].x));
      points[i].y = static_cast<int>(std::nearbyint(sub[i].y));
    }
  }
}

DenseOpticalFlowSegmentation::DenseOpticalFlowSegmentation(uint8_t maskValue, int mode,
                                                           const OpticalFlowSettings& settings)
    : algorithm_(CreateDenseFlowAlgorithm(mode)),
      maskValue_(maskValue),
      settings_(settings),
      rigid_(settings.stiffnes_coeff, settings.max_distance, settings.step) {}

void DenseOpticalFlowSegmentation::Reset(const ContourRecord& reference) {
  if (settings_.RigidModelEnabled()) rigid_.Reset(reference.contours.subpixel);
}

ContourRecord DenseOpticalFlowSegmentation::Propagate(const cv::Mat& previousFrame, ContourRecord previous,
                                                      const cv::Mat& currentFrame) {
  std::optional<cv::Rect> box;
  if (settings_.BboxEnabled()) box = EstimateFlowBox(previous.contours, currentFrame.size(), settings_);
  ComputeFlow(previousFrame, currentFrame, flow_, *algorithm_, box);

  // The previous mask may lie in one of the two buffers, and PoolingWarp still reads it, so the
  // new mask goes into the other. A returned mask is only a header over such a buffer: a later
  // call overwrites it, and it must not outlive this object.
  auto& buffer = (!buffers_[0].empty() && previous.mask.data == buffers_[0].data()) ? buffers_[1] : buffers_[0];
  const size_t bytes = previous.mask.total() * previous.mask.elemSize();
  buffer.assign(bytes, 0);
  cv::Mat out(previous.mask.rows, previous.mask.cols, previous.mask.type(), buffer.data());

  ContourSet moved = std::move(previous.contours);
  if (settings_.PoolingEnabled()) {
    PoolingWarp(flow_, previous.mask, moved, settings_);
  } else {
    FlowWarp(flow_, moved);
  }
  if (settings_.RigidModelEnabled() && rigid_.HasReference()) {
    rigid_.Apply(moved, rigid_.Displacements(moved.subpixel), flow_.rows, flow_.cols);
  }
  // Passing all contours at once with index -1 lets the fill leave holes open; filled one by one,
  // they would be painted over.
  cv::drawContours(out, moved.contours, -1, cv::Scalar(maskValue_), cv::FILLED, cv::LINE_8);
  return ContourRecord{out, std::move(moved)};
}

DenseOpticalFlowBatchSegmentation::DenseOpticalFlowBatchSegmentation(uint8_t maskValue, int mode,
                                                                     const OpticalFlowSettings& settings)
    : algorithm_(CreateDenseFlowAlgorithm(mode)),
      maskValue_(maskValue),
      settings_(settings),
      rigid_(settings.stiffnes_coeff, settings.max_distance, settings.step) {}

void DenseOpticalFlowBatchSegmentation::Begin(const cv::Mat& frame, ContourRecord state) {
  state_ = std::move(state);
  if (settings_.RigidModelEnabled()) rigid_.Reset(state_.contours.subpixel);
  // Shares the frame's pixels, so the caller must not write into them before the next Propagate
  // has run.
  previous_ = frame;
  maskUpToDate_ = true;
  bboxOff_ = !settings_.BboxEnabled();
}

cv::Mat DenseOpticalFlowBatchSegmentation::Propagate(const cv::Mat& nextFrame) {
  std::optional<cv::Rect> box;
  if (!bboxOff_) {
    auto b = ContoursBoundingBox(state_.contours.contours, previous_.size(), settings_.max_previous_bbox_area);
    if (b) {
      box = ExpandRect(*b, nextFrame.size(), settings_.bbox_expanding_margin_coeff, settings_.max_estimated_bbox_area);
    } else {
      // Contours that are missing or cover too much switch the box off until the next Begin. A box
      // refused by ExpandRect affects this frame only.
      bboxOff_ = true;
    }
  }
  ComputeFlow(previous_, nextFrame, flow_, *algorithm_, box);
  previous_ = nextFrame;
  if (settings_.PoolingEnabled()) {
    PoolingWarp(flow_, state_.mask, state_.contours, settings_);
  } else {
    FlowWarp(flow_, state_.contours);
  }
  if (settings_.RigidModelEnabled()) {
    rigid_.Apply(state_.contours, rigid_.Displacements(state_.contours.subpixel), flow_.rows, flow_.cols);
  }
  // The mask is not redrawn per frame; PoolingWarp keeps using the one from Begin or from the last
  // Finish.
  maskUpToDate_ = false;
  return flow_;
}

ContourRecord DenseOpticalFlowBatchSegmentation::Finish() {
  if (!maskUpToDate_) {
    state_.mask = cv::Mat::zeros(previous_.size(), CV_8UC1);
    cv::drawContours(state_.mask, state_.contours.contours, -1, cv::Scalar(maskValue_), cv::FILLED, cv::LINE_8);
    maskUpToDate_ = true;
  }
  // The mask is cloned because copying a cv::Mat would share its pixels; the result is thus
  // independent of further Propagate calls.
  return ContourRecord{state_.mask.clone(), state_.contours};
}

}  // namespace zirpa
