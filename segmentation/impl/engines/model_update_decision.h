/*
 * Offers interchangeable policies for when the network should run again and how its masks are
 * smoothed. A ModelUpdateDecision reads the run times from ModelDurationStats or the frame
 * indices, while a PredictionsBlur and a PredictionsStabilizer modify a mask in place. The
 * disabled variants do nothing, so an engine can call its policies without testing for null.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include <boost/circular_buffer.hpp>
#include <opencv2/core.hpp>

namespace zirpa {

// Durations of the last 5 network runs, their average (0 until 5 are held) and the time of the last.
class ModelDurationStats {
 public:
  // An empty function selects the steady clock; a supplied one must return nanoseconds.
  explicit ModelDurationStats(std::function<int64_t()> steadyNowNs = nullptr);
  void Add(uint64_t durationMs);
  uint64_t AverageMs() const { return average_.load(); }
  int64_t LastUpdateNs() const { return lastUpdate_.load(); }
  int64_t NowNs() const { return now_(); }

 private:
  // Only the atomics may be read while another thread is in Add; this buffer has no lock, so Add
  // must not run concurrently with itself.
  boost::circular_buffer<uint64_t> durations_{5};
  std::atomic<uint64_t> average_{0};
  std::atomic<int64_t> lastUpdate_{0};
  std::function<int64_t()> now_;
};

class ModelUpdateDecision {
 public:
  virtual ~ModelUpdateDecision() = default;
  virtual bool ShouldUpdate(const ModelDurationStats& durations, const cv::Mat& currentMask, uint64_t frameIndex,
                            const cv::Mat& lastModelMask, uint64_t lastModelFrameIndex) = 0;
};

// Refuses below lower_ times the average run time, always agrees from upper_ times on, and in
// between agrees when the overlap of the two masks falls below the threshold.
class IOUModelUpdateDecision : public ModelUpdateDecision {
 public:
  IOUModelUpdateDecision(double iouThreshold, double lowerMultiplier, double upperMultiplier)
      : iouThreshold_(iouThreshold), lower_(lowerMultiplier), upper_(upperMultiplier) {}
  bool ShouldUpdate(const ModelDurationStats& durations, const cv::Mat& currentMask, uint64_t frameIndex,
                    const cv::Mat& lastModelMask, uint64_t lastModelFrameIndex) override;

 private:
  double iouThreshold_;
  double lower_;
  double upper_;
};

class PeriodicModelUpdateDecision : public ModelUpdateDecision {
 public:
  explicit PeriodicModelUpdateDecision(uint64_t period) : period_(period) {}
  bool ShouldUpdate(const ModelDurationStats&, const cv::Mat&, uint64_t frameIndex, const cv::Mat&,
                    uint64_t lastModelFrameIndex) override {
    // With period 10 and a last run at frame 5, frame 15 is the first to qualify. The subtraction
    // is unsigned, so frameIndex must not be smaller than lastModelFrameIndex.
    return frameIndex - lastModelFrameIndex >= period_;
  }

 private:
  uint64_t period_;
};

class PredictionsStabilizer {
 public:
  virtual ~PredictionsStabilizer() = default;
  virtual void Stabilize(cv::Mat& mask) = 0;
  virtual void Reset() = 0;
};

class DisabledPredictionsStabilizer : public PredictionsStabilizer {
 public:
  void Stabilize(cv::Mat&) override {}
  void Reset() override {}
};

// Keeps changing pixels and replaces steady ones by the mean of the last three masks.
class TemporalStabilizer : public PredictionsStabilizer {
 public:
  void Stabilize(cv::Mat& mask) override;
  // Forgets the history, so the next two masks pass unchanged again.
  void Reset() override { ring_.clear(); }

 private:
  boost::circular_buffer<cv::Mat> ring_{3};
  cv::Mat change_;
  cv::Mat complement_;
  cv::Mat average_;
};

class PredictionsBlur {
 public:
  virtual ~PredictionsBlur() = default;
  virtual void Blur(cv::Mat& mask) = 0;
};

class DisabledPredictionsBlur : public PredictionsBlur {
 public:
  void Blur(cv::Mat&) override {}
};

class GaussianBlur : public PredictionsBlur {
 public:
  explicit GaussianBlur(uint32_t size) : size_(size) {}
  void Blur(cv::Mat& mask) override;
  // Steps with the kernel size: 3 gives 0.7, 5 gives 1.0 and 7 gives 1.5.
  static double Sigma(uint32_t size);

 private:
  uint32_t size_;
};

}  // namespace zirpa
