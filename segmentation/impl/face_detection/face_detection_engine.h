/*
 * Declares a face-following engine built from replaceable parts: a detector, two trackers, a frame
 * converter and a rule that says when to detect again. DefaultFaceDetectionEngine owns them all
 * and drives them from NextFrame. Three coordinate systems meet here: detections are fractions of
 * an image, trackers work in pixels of the tracker image, and callers receive pixels of the camera
 * frame. The converter is the one part that maps between them.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>
#include <spdlog/logger.h>

#include "segmentation/impl/engines/frame_history.h"
#include "segmentation/impl/face_detection/face_detector.h"

namespace zirpa {

class FaceDetectionEngine {
 public:
  virtual ~FaceDetectionEngine() = default;
  // The face in camera-frame pixels; empty when there is none.
  virtual cv::Rect NextFrame(const cv::Mat& frame) = 0;
};

class FaceTracker {
 public:
  virtual ~FaceTracker() = default;
  // rect lies on previous; the returned box is its place on frame. Both images belong to the same
  // tracker picture size, and OFFaceTracker throws when they differ.
  virtual cv::Rect Track(const cv::Mat& frame, const cv::Mat& previous, const cv::Rect& rect) = 0;
};

// The default engine calls this from two threads: image conversion on the caller's,
// DetectionToTrackerRect on the worker. An implementation that keeps state between calls must
// allow for that.
class FDEFrameConverter {
 public:
  virtual ~FDEFrameConverter() = default;
  virtual cv::Mat ToDetectorImage(const cv::Mat& frame, uint64_t index) = 0;
  virtual cv::Mat ToTrackerImage(const cv::Mat& frame, uint64_t index) = 0;
  virtual cv::Rect DetectionToTrackerRect(const Detection& detection, cv::Size tracker, uint64_t index) = 0;
  virtual cv::Rect TrackerRectToFrameRect(const cv::Rect& rect, cv::Size tracker, cv::Size frame, uint64_t index) = 0;
  // The size of the picture that a frame buffer of `buffer`'s size holds.
  virtual cv::Size PictureSize(cv::Size buffer) const { return buffer; }
};

class FaceDetectionCallDecision {
 public:
  virtual ~FaceDetectionCallDecision() = default;
  // Asking may change the rule's state: the time rule restarts its clock on a yes, and the
  // distance rule adds the movement on each call.
  virtual bool ShouldCall(const cv::Rect& face, const cv::Mat& frame) = 0;
  virtual void Reset() = 0;
};

// Follows the face by dense optical flow (DIS) around its box.
class OFFaceTracker : public FaceTracker {
 public:
  OFFaceTracker(int frameWidth, int frameHeight, int flowKind, float marginCoeff);
  cv::Rect Track(const cv::Mat& frame, const cv::Mat& previous, const cv::Rect& rect) override;

 private:
  std::shared_ptr<spdlog::logger> logger_;
  cv::Ptr<cv::DenseOpticalFlow> flowAlgorithm_;
  // Kept between calls and released when the frame size changes. It makes a tracker unfit for use
  // by two threads at once.
  cv::Mat flow_;
  int frameWidth_;
  int frameHeight_;
  // Fraction of the box's width and height added on each side for the flow region; 0.25 turns 80
  // pixels into 120.
  float margin_;
};

class FDEFullFrameConverter : public FDEFrameConverter {
 public:
  FDEFullFrameConverter(cv::Size detectorSize, cv::Size trackerSize, unsigned frameColorSpace,
                        unsigned detectorColorSpace, unsigned trackerColorSpace);
  cv::Mat ToDetectorImage(const cv::Mat& frame, uint64_t index) override;
  cv::Mat ToTrackerImage(const cv::Mat& frame, uint64_t index) override;
  cv::Rect DetectionToTrackerRect(const Detection& detection, cv::Size tracker, uint64_t index) override;
  cv::Rect TrackerRectToFrameRect(const cv::Rect& rect, cv::Size tracker, cv::Size frame, uint64_t index) override;
  cv::Size PictureSize(cv::Size buffer) const override;

 private:
  cv::Size detectorSize_;
  cv::Size trackerSize_;
  // Decides the order of work, with planar frames converted before resizing, and makes PictureSize
  // leave out the chroma rows.
  bool planarYuv_;
  // Empty when no colour conversion is to be done.
  std::optional<int> detectorCode_;
  std::optional<int> trackerCode_;
};

class TimeFaceDetectionDecision : public FaceDetectionCallDecision {
 public:
  explicit TimeFaceDetectionDecision(int64_t intervalMs);
  bool ShouldCall(const cv::Rect& face, const cv::Mat& frame) override;
  void Reset() override;

 private:
  // Must be exceeded, not just reached, in milliseconds.
  int64_t intervalMs_;
  std::chrono::steady_clock::time_point last_;
};

class DistanceFaceDetectionCallDecision : public FaceDetectionCallDecision {
 public:
  explicit DistanceFaceDetectionCallDecision(float threshold);
  bool ShouldCall(const cv::Rect& face, const cv::Mat& frame) override;
  void Reset() override;

 private:
  // Last centre as fractions of the picture, so 0.5, 0.5 is the middle at any resolution.
  cv::Point2f last_{0, 0};
  float accumulated_ = 0;
  // Compared with a path length in those same fractions, not in pixels.
  float threshold_;
};

// Says yes as soon as one member does, in the order given, and then resets them all.
class FaceDetectionCallDecisionChain : public FaceDetectionCallDecision {
 public:
  explicit FaceDetectionCallDecisionChain(std::vector<std::unique_ptr<FaceDetectionCallDecision>> decisions);
  bool ShouldCall(const cv::Rect& face, const cv::Mat& frame) override;
  void Reset() override;
  size_t Size() const { return decisions_.size(); }

 private:
  std::vector<std::unique_ptr<FaceDetectionCallDecision>> decisions_;
};

// Tracks the face on the caller's thread and runs the detector now and then on one worker.
class DefaultFaceDetectionEngine : public FaceDetectionEngine {
 public:
  // Takes ownership of every part. The two trackers must be separate objects, since one runs on
  // the caller's thread and the other on the worker. Detections scoring below minScore count as no
  // face.
  DefaultFaceDetectionEngine(std::unique_ptr<FaceDetector> detector, std::unique_ptr<FaceTracker> callerTracker,
                             std::unique_ptr<FaceTracker> workerTracker, std::unique_ptr<FDEFrameConverter> converter,
                             std::unique_ptr<FaceDetectionCallDecision> decision, float minScore);
  // Blocks until a detection in progress has ended.
  ~DefaultFaceDetectionEngine() override;
  cv::Rect NextFrame(const cv::Mat& frame) override;

  // Whether a detection runs now (for tests).
  bool DetectionRunning() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zirpa
