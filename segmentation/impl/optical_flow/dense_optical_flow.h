#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include "segmentation/impl/optical_flow/contours.h"

namespace zirpa {

// Optical-flow settings: pooling, rigid model and in-bbox flow, each in use only when enabled.
struct OpticalFlowSettings {
  int erosion_kernel_size = 0;
  int pool_size = 0;
  float motion_threshold = 0.0f;
  float stiffnes_coeff = 0.0f;
  uint16_t max_distance = 0;
  uint16_t step = 0;
  float max_previous_bbox_area = 0.0f;
  float max_estimated_bbox_area = 0.0f;
  float bbox_expanding_margin_coeff = 0.0f;

  bool PoolingEnabled() const { return erosion_kernel_size != 0 && pool_size != 0 && motion_threshold != 0.0f; }
  bool RigidModelEnabled() const { return stiffnes_coeff != 0.0f; }
  bool BboxEnabled() const {
    return max_previous_bbox_area != 0.0f && max_estimated_bbox_area != 0.0f && bbox_expanding_margin_coeff != 0.0f;
  }
};

// Mode 1: DIS ultrafast; any other mode: Farneback with fixed parameters.
cv::Ptr<cv::DenseOpticalFlow> CreateDenseFlowAlgorithm(int mode);

// Flow from previous to current into flow; with a box larger than 11x11 only inside it.
void ComputeFlow(const cv::Mat& previous, const cv::Mat& current, cv::Mat& flow, cv::DenseOpticalFlow& algorithm,
                 const std::optional<cv::Rect>& box);

std::optional<cv::Rect> ExpandRect(const cv::Rect& box, cv::Size frame, float margin, float areaLimit);
std::optional<cv::Rect> ContoursBoundingBox(const std::vector<std::vector<cv::Point>>& contours, cv::Size frame,
                                            float limit);
std::optional<cv::Rect> EstimateFlowBox(const ContourSet& state, cv::Size frame, const OpticalFlowSettings& s);

void MovePoint(cv::Vec2f flow, cv::Point& p, cv::Point2f& q, int rows, int cols);
void FlowWarp(const cv::Mat& flow, ContourSet& contours);
void PoolingWarp(const cv::Mat& flow, const cv::Mat& stateMask, ContourSet& contours, const OpticalFlowSettings& s);

// Keeps contour shapes close to a reference by comparing each point with its neighbours.
class RigidModel {
 public:
  RigidModel(float stiffness, uint16_t maxDistance, uint16_t step);
  cv::Mat Describe(const std::vector<cv::Point2f>& contour) const;
  void Reset(const std::vector<std::vector<cv::Point2f>>& contours);
  std::vector<cv::Mat> Displacements(const std::vector<std::vector<cv::Point2f>>& contours) const;
  void Apply(ContourSet& contours, const std::vector<cv::Mat>& displacements, int rows, int cols) const;
  bool HasReference() const { return !reference_.empty(); }

 private:
  float stiffness_;
  uint16_t maxDistance_;
  uint16_t step_;
  std::vector<cv::Mat> reference_;
};

class OpticalFlowSegmentation {
 public:
  virtual ~OpticalFlowSegmentation() = default;
  virtual void Reset(const ContourRecord& reference) = 0;
  virtual ContourRecord Propagate(const cv::Mat& previousFrame, ContourRecord previous, const cv::Mat& currentFrame) = 0;
};

class OpticalFlowBatchSegmentation {
 public:
  virtual ~OpticalFlowBatchSegmentation() = default;
  virtual void Begin(const cv::Mat& frame, ContourRecord state) = 0;
  virtual cv::Mat Propagate(const cv::Mat& nextFrame) = 0;
  virtual ContourRecord Finish() = 0;
};

// One step at a time, for the caller's thread of the combined engine. The returned mask lives in
// one of two alternating buffers.
class DenseOpticalFlowSegmentation : public OpticalFlowSegmentation {
 public:
  DenseOpticalFlowSegmentation(uint8_t maskValue, int mode, const OpticalFlowSettings& settings);
  void Reset(const ContourRecord& reference) override;
  ContourRecord Propagate(const cv::Mat& previousFrame, ContourRecord previous, const cv::Mat& currentFrame) override;

 private:
  cv::Ptr<cv::DenseOpticalFlow> algorithm_;
  cv::Mat flow_;
  uint8_t maskValue_;
  OpticalFlowSettings settings_;
  RigidModel rigid_;
  std::array<std::vector<uint8_t>, 2> buffers_;
};

// Replays recorded frames for the catch-up and draws the mask only in Finish.
class DenseOpticalFlowBatchSegmentation : public OpticalFlowBatchSegmentation {
 public:
  DenseOpticalFlowBatchSegmentation(uint8_t maskValue, int mode, const OpticalFlowSettings& settings);
  void Begin(const cv::Mat& frame, ContourRecord state) override;
  cv::Mat Propagate(const cv::Mat& nextFrame) override;
  ContourRecord Finish() override;

 private:
  cv::Ptr<cv::DenseOpticalFlow> algorithm_;
  cv::Mat previous_;
  cv::Mat flow_;
  ContourRecord state_;
  uint8_t maskValue_;
  OpticalFlowSettings settings_;
  RigidModel rigid_;
  bool maskUpToDate_ = true;
  bool bboxOff_ = false;
};

}  // namespace zirpa
