#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <tuple>

#include <spdlog/logger.h>

#include "segmentation/impl/engines/segmentation.h"
#include "zirpa/zirpa_mce_config.h"

namespace zirpa {

// Keys a coloured backdrop out of a YCrCb image: chroma distance from the key colour through a
// smooth ramp between the lower and the upper threshold (0 backdrop, 1 person).
class GreenScreenSegmentation : public Segmentation {
 public:
  GreenScreenSegmentation(double lower, double upper, uint8_t red, uint8_t green, uint8_t blue, bool automation);
  Predictions Segment(const cv::Mat& image, const cv::Mat& previousMask) override;

  zirpa_mce_green_screen_colors GetColors() const;
  zirpa_mce_green_screen_config GetConfig() const;
  uint8_t GetKeyRed() const;
  uint8_t GetKeyGreen() const;
  uint8_t GetKeyBlue() const;
  double GetLowerThreshold() const;
  double GetUpperThreshold() const;
  zirpa_mce_green_screen_thresholds GetThresholds() const;
  void SetColors(const zirpa_mce_green_screen_colors& colors);
  void SetConfig(const zirpa_mce_green_screen_config& config);
  void SetKeyRed(uint8_t v);
  void SetKeyGreen(uint8_t v);
  void SetKeyBlue(uint8_t v);
  void SetLowerThreshold(double v);
  void SetUpperThreshold(double v);
  void SetThresholds(const zirpa_mce_green_screen_thresholds& t);
  void RequestEstimation() { request_.exchange(1); }
  void SetAutomation(bool on) { automation_.exchange(on ? 1 : 0); }

  // The YCrCb key (for tests).
  cv::Vec3b KeyYCrCb() const;

  // Keying of a continuous YCrCb image into a float alpha of its size.
  static void Key(const cv::Mat& image, cv::Vec3b key, double lower, double upper, cv::Mat& diff, cv::Mat& alpha);
  // Otsu threshold and range search on the chroma distance from the key.
  static std::pair<double, double> Thresholds(const cv::Mat& blurred, cv::Vec3b key);
  // Range search over a distance image E.
  static std::pair<double, double> RangeSearch(const cv::Mat& distance, double otsu);
  std::tuple<cv::Vec3b, double, double> Estimate(const cv::Mat& blurred);

 private:
  void UpdateYCrCbLocked();

  std::shared_ptr<spdlog::logger> logger_;
  mutable std::mutex mutex_;
  double lower_;
  double upper_;
  cv::Mat keyRgb_;
  cv::Vec3b keyYCrCb_;
  cv::Mat blurred_;
  cv::Mat keyDiff_;
  cv::Mat estimateDiff_;
  std::atomic<uint8_t> automation_;
  std::atomic<uint8_t> request_{0};
};

}  // namespace zirpa
