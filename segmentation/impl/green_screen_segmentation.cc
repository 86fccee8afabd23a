/*
 * Turns an image into a soft mask by measuring how far each pixel's colour lies from a key colour.
 * Segment blurs the image, re-estimates key and thresholds from it when automation or a one-shot
 * request asks for that, then runs Key with the current settings. The key is held twice, as RGB
 * for callers and as YCrCb for keying, and both change together under mutex_. The scratch images
 * are outside that lock, so Segment must not run twice at once on one object.
 */
#include "segmentation/impl/green_screen_segmentation.h"

#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "zirpa/vessik_logger.h"

namespace zirpa {

namespace {

const std::array<int, 256>& Squares() {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = i * i;
    return t;
  }();
  return table;
}

}  // namespace

// UpdateYCrCbLocked runs without the lock here because no other thread can reach the object yet.
GreenScreenSegmentation::GreenScreenSegmentation(double lower, double upper, uint8_t red, uint8_t green, uint8_t blue,
                                                 bool automation)
    : logger_(GetVessikLogger()), lower_(lower), upper_(upper), automation_(automation ? 1 : 0) {
  keyRgb_ = cv::Mat(1, 1, CV_8UC3, cv::Scalar(red, green, blue));
  UpdateYCrCbLocked();
}

void GreenScreenSegmentation::UpdateYCrCbLocked() {
  cv::Mat ycrcb;
  cv::cvtColor(keyRgb_, ycrcb, cv::COLOR_RGB2YCrCb);
  keyYCrCb_ = ycrcb.at<cv::Vec3b>(0, 0);
}

// Walks the pixels as one flat run, so image must be continuous CV_8UC3. Channel 0, the luma, is
// left out of the distance. With lower 10, upper 30 and chroma differences 12 and 16, dist is
// sqrt(144 + 256) = 20, t is 0.5 and alpha is 0.25 * (3 - 1) = 0.5.
void GreenScreenSegmentation::Key(const cv::Mat& image, cv::Vec3b key, double lower, double upper, cv::Mat& diff,
                                  cv::Mat& alpha) {
  cv::absdiff(image, cv::Scalar(key[0], key[1], key[2]), diff);
  alpha.create(image.size(), CV_32FC1);
  const auto& sq = Squares();
  const size_t n = image.total();
  const uint8_t* d = diff.ptr<uint8_t>();
  float* a = alpha.ptr<float>();
  const double range = upper - lower;
  for (size_t i = 0; i < n; ++i) {
    const double dist = std::sqrt(static_cast<double>(sq[d[3 * i + 1]] + sq[d[3 * i + 2]]));
    double t = (dist - lower) / range;
    // The negated test also turns NaN into 0: equal thresholds with dist exactly on them give 0 /
    // 0. Other distances then give an infinity, so the ramp becomes a hard step.
    if (!(t > 0)) t = 0;
    t = std::min(t, 1.0);
    a[i] = static_cast<float>(t * t * (3 - 2 * t));
  }
}

// Widens a window around t one unit each way until the bin at either edge exceeds twice the
// window's mean; without such a bin the margin stays 15.
std::pair<double, double> GreenScreenSegmentation::RangeSearch(const cv::Mat& e, double t) {
  double mn = 0, mx = 0;
  cv::minMaxLoc(e, &mn, &mx);
  if (mn == mx) return {0, 0};
  cv::Mat hist;
  const int bins = 64;
  const float range[] = {static_cast<float>(mn), static_cast<float>(mx)};
  const float* ranges[] = {range};
  const int channels[] = {0};
  cv::calcHist(&e, 1, channels, cv::Mat(), hist, 1, &bins, ranges, true, false);
  hist /= cv::sum(hist)[0];
  const double w = (mx - mn) / bins;
  std::array<double, 66> c{};
  for (int i = 1; i <= 64; ++i) c[i] = c[i - 1] + hist.at<float>(i - 1);
  c[65] = c[64];
  int margin = 15;
  for (int k = 1; k <= 14; ++k) {
    // With mn 0, mx 128 and t 40 a bin is 2 wide, so k = 3 gives n = 21 and p = 18, four bins
    // whose share is c[22] - c[18]. t must lie between mn and mx, as n is clamped only above and p
    // only below.
    const int n = std::min(63, static_cast<int>((t + k - mn) / w));
    const int p = std::max(0, static_cast<int>((t - k - mn) / w));
    const double m = std::max(0.001, (c[n + 1] - c[p]) / (n - p + 1));
    const double hp = hist.at<float>(p), hn = hist.at<float>(n);
    if ((hp > 2 * m || hn > 2 * m) && (hp > 0.001 || hn > 0.001)) {
      margin = k;
      break;
    }
  }
  return {t - margin, t + margin};
}

std::pair<double, double> GreenScreenSegmentation::Thresholds(const cv::Mat& b, cv::Vec3b key) {
  cv::Mat f;
  b.convertTo(f, CV_32FC3);
  f -= cv::Scalar(key[0], key[1], key[2]);
  f = f.mul(f);
  cv::Mat combined;
  cv::transform(f, combined, cv::Matx13f(0, 1, 1));
  cv::sqrt(combined, combined);
  cv::Mat e;
  // Otsu works on 8 bits here; distances are rounded, and those above 255 (at most about 361)
  // become 255.
  combined.convertTo(e, CV_8U);
  cv::Mat ignored;
  const double otsu = cv::threshold(e, ignored, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  return RangeSearch(e, otsu);
}

std::tuple<cv::Vec3b, double, double> GreenScreenSegmentation::Estimate(const cv::Mat& b) {
  cv::Mat hist;
  const int sizes[] = {50, 50};
  const float range[] = {0, 256};
  const float* ranges[] = {range, range};
  const int channels[] = {1, 2};
  cv::calcHist(&b, 1, channels, cv::Mat(), hist, 2, sizes, ranges, true, false);
  // Bins are 5.12 wide, so 21 to 28 cover about 107.5 to 148.5, the chroma around neutral 128.
  // Clearing them keeps grey areas from winning the peak.
  hist.rowRange(21, 29).setTo(0);
  hist.colRange(21, 29).setTo(0);
  cv::Point peak;
  cv::minMaxLoc(hist, nullptr, nullptr, nullptr, &peak);
  // Rows are Cr and columns Cb; the key takes the bin's middle, so row 30 gives 30.5 * 5.12 = 156.
  // The luma 128 has no effect on Thresholds or Key.
  cv::Vec3b key(128, static_cast<uint8_t>((peak.y + 0.5) * 256 / 50), static_cast<uint8_t>((peak.x + 0.5) * 256 / 50));
  auto [lower, upper] = Thresholds(b, key);
  cv::Mat alpha;
  Key(b, key, lower, upper, estimateDiff_, alpha);
  // A bin centre is coarse, so the pixels it keys as backdrop are averaged into a finer key, which
  // then gets its own thresholds.
  const cv::Mat background = alpha < 0.001;
  const cv::Scalar mean = cv::mean(b, background);
  cv::Vec3b fresh;
  for (int i = 0; i < 3; ++i) fresh[i] = static_cast<uint8_t>(mean[i] + 0.5);
  auto [l2, u2] = Thresholds(b, fresh);
  return {fresh, l2, u2};
}

Predictions GreenScreenSegmentation::Segment(const cv::Mat& image, const cv::Mat&) {
  // Keying walks three bytes per pixel: other images would be read past their end.
  if (image.type() != CV_8UC3) throw std::runtime_error("green screen segmentation needs a three-channel 8-bit image");
  cv::blur(image, blurred_, cv::Size(3, 3));
  std::optional<std::tuple<cv::Vec3b, double, double>> estimate;
  uint8_t one = 1;
  // The exchange comes first so that a pending request is used up even while automation is on.
  // Estimating before the lock is taken spares the setters the wait.
  if (request_.compare_exchange_strong(one, 0) || automation_.load() != 0) estimate = Estimate(blurred_);
  cv::Vec3b key;
  double lower, upper;
  {
    std::lock_guard lock(mutex_);
    if (estimate) {
      // Stored directly, since UpdateYCrCbLocked would add the rounding of a trip through RGB.
      keyYCrCb_ = std::get<0>(*estimate);
      cv::Mat ycrcb(1, 1, CV_8UC3, cv::Scalar(keyYCrCb_[0], keyYCrCb_[1], keyYCrCb_[2]));
      cv::cvtColor(ycrcb, keyRgb_, cv::COLOR_YCrCb2RGB);
      lower_ = std::get<1>(*estimate);
      upper_ = std::get<2>(*estimate);
    }
    key = keyYCrCb_;
    lower = lower_;
    upper = upper_;
  }
  Predictions p;
  Key(blurred_, key, lower, upper, keyDiff_, p.mask);
  p.is_final = true;
  return p;
}

cv::Vec3b GreenScreenSegmentation::KeyYCrCb() const {
  std::lock_guard lock(mutex_);
  return keyYCrCb_;
}

zirpa_mce_green_screen_colors GreenScreenSegmentation::GetColors() const {
  std::lock_guard lock(mutex_);
  const auto v = keyRgb_.at<cv::Vec3b>(0, 0);
  return {v[0], v[1], v[2]};
}
zirpa_mce_green_screen_config GreenScreenSegmentation::GetConfig() const {
  std::lock_guard lock(mutex_);
  const auto v = keyRgb_.at<cv::Vec3b>(0, 0);
  return {{v[0], v[1], v[2]}, {lower_, upper_}};
}
uint8_t GreenScreenSegmentation::GetKeyRed() const { return GetColors().key_R; }
uint8_t GreenScreenSegmentation::GetKeyGreen() const { return GetColors().key_G; }
uint8_t GreenScreenSegmentation::GetKeyBlue() const { return GetColors().key_B; }
double GreenScreenSegmentation::GetLowerThreshold() const {
  std::lock_guard lock(mutex_);
  return lower_;
}
double GreenScreenSegmentation::GetUpperThreshold() const {
  std::lock_guard lock(mutex_);
  return upper_;
}
zirpa_mce_green_screen_thresholds GreenScreenSegmentation::GetThresholds() const {
  std::lock_guard lock(mutex_);
  return {lower_, upper_};
}
void GreenScreenSegmentation::SetColors(const zirpa_mce_green_screen_colors& c) {
  std::lock_guard lock(mutex_);
  keyRgb_.at<cv::Vec3b>(0, 0) = cv::Vec3b(c.key_R, c.key_G, c.key_B);
  UpdateYCrCbLocked();
}
void GreenScreenSegmentation::SetConfig(const zirpa_mce_green_screen_config& c) {
  std::lock_guard lock(mutex_);
  keyRgb_.at<cv::Vec3b>(0, 0) = cv::Vec3b(c.colors.key_R, c.colors.key_G, c.colors.key_B);
  UpdateYCrCbLocked();
  lower_ = c.thresholds.lower_threshold;
  upper_ = c.thresholds.upper_threshold;
}
// Luma and both chroma values depend on all of red, green and blue, so one changed channel needs
// the full conversion.
void GreenScreenSegmentation::SetKeyRed(uint8_t v) {
  std::lock_guard lock(mutex_);
  keyRgb_.at<cv::Vec3b>(0, 0)[0] = v;
  UpdateYCrCbLocked();
}
void GreenScreenSegmentation::SetKeyGreen(uint8_t v) {
  std::lock_guard lock(mutex_);
  keyRgb_.at<cv::Vec3b>(0, 0)[1] = v;
  UpdateYCrCbLocked();
}
void GreenScreenSegmentation::SetKeyBlue(uint8_t v) {
  std::lock_guard lock(mutex_);
  keyRgb_.at<cv::Vec3b>(0, 0)[2] = v;
  UpdateYCrCbLocked();
}
void GreenScreenSegmentation::SetLowerThreshold(double v) {
  std::lock_guard lock(mutex_);
  lower_ = v;
}
void GreenScreenSegmentation::SetUpperThreshold(double v) {
  std::lock_guard lock(mutex_);
  upper_ = v;
}
void GreenScreenSegmentation::SetThresholds(const zirpa_mce_green_screen_thresholds& t) {
  std::lock_guard lock(mutex_);
  lower_ = t.lower_threshold;
  upper_ = t.upper_threshold;
}

}  // namespace zirpa
