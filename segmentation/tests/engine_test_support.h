#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "zirpa/zirpa.h"

namespace engine_test {

inline std::string ModelPath(const std::string& name) { return std::string(ORVIK_MODELS_DIR) + "/" + name; }
inline std::string PhotoPath(const std::string& name) { return std::string(ORVIK_TESTDATA_DIR) + "/" + name; }

// A photo as 8-bit RGB.
inline cv::Mat LoadRgb(const std::string& name) {
  cv::Mat bgr = cv::imread(PhotoPath(name), cv::IMREAD_COLOR);
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

// A smoothly textured background with a filled, textured red disc: the scene of the synthetic
// moving tests.
inline cv::Mat DiscScene(cv::Size size, cv::Point centre, int radius) {
  cv::Mat scene(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y) {
    auto* row = scene.ptr<cv::Vec3b>(y);
    for (int x = 0; x < size.width; ++x) {
      const double v = 70 + 30 * std::sin(x / 9.0 + y / 13.0) + 20 * std::cos(y / 7.0 - x / 17.0);
      row[x] = cv::Vec3b(0, cv::saturate_cast<uint8_t>(v), cv::saturate_cast<uint8_t>(v * 0.8));
    }
  }
  for (int y = std::max(0, centre.y - radius); y <= std::min(size.height - 1, centre.y + radius); ++y) {
    auto* row = scene.ptr<cv::Vec3b>(y);
    for (int x = std::max(0, centre.x - radius); x <= std::min(size.width - 1, centre.x + radius); ++x) {
      const int dx = x - centre.x, dy = y - centre.y;
      if (dx * dx + dy * dy > radius * radius) continue;
      // The disc carries texture too, so that optical flow can follow it.
      const double t = 40 * std::sin(dx / 5.0) * std::cos(dy / 4.0);
      row[x] = cv::Vec3b(200, cv::saturate_cast<uint8_t>(90 + t), cv::saturate_cast<uint8_t>(90 - t));
    }
  }
  return scene;
}

inline cv::Mat DiscMask(cv::Size size, cv::Point centre, int radius) {
  cv::Mat m(size, CV_8UC1, cv::Scalar(0));
  cv::circle(m, centre, radius, cv::Scalar(255), cv::FILLED);
  return m;
}

inline double IoU(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat i, u;
  cv::bitwise_and(a > 0, b > 0, i);
  cv::bitwise_or(a > 0, b > 0, u);
  const int un = cv::countNonZero(u);
  return un == 0 ? 1.0 : static_cast<double>(cv::countNonZero(i)) / un;
}

// An engine configuration with its own spec storage.
struct TestConfig {
  zirpa_mce_engine_config config = zirpa_mce_create_null_config();
  std::vector<zirpa_mce_segmentation_spec> specs;
  std::vector<std::string> paths;

  TestConfig() {
    config.frames_color_space = ZIRPA_COLOR_SPACE_RGB;
    config.mask_value = 255;
    config.bottom_alpha_threshold = 0.3f;
    config.upper_alpha_threshold = 0.6f;
    config.iou_threshold = 0.0;
    config.mu_lower_bound_duration_multiplier = 1.75;
    config.mu_upper_bound_duration_multiplier = 10.0;
    config.optflow_config = zirpa_mce_create_default_of_config();
    config.avg_frame_stability_diff_threshold = 0.0;
  }

  zirpa_mce_segmentation_spec& AddSpec(zirpa_mce_segmentation_impl impl, int width, int height) {
    zirpa_mce_segmentation_spec spec;
    std::memset(static_cast<void*>(&spec), 0, sizeof(spec));
    spec.nn_segmentation_impl = impl;
    spec.target_color_space = ZIRPA_COLOR_SPACE_RGB;
    spec.size = zirpa_size{width, height};
    spec.score_threshold = 0.5f;
    specs.reserve(8);
    specs.push_back(spec);
    return specs.back();
  }

  zirpa_mce_segmentation_spec& AddOnnxSpec(const std::string& path, int width, int height, int intra = 1) {
    paths.reserve(8);
    paths.push_back(path);
    auto& spec = AddSpec(ZIRPA_MCE_SEGMENTATION_IMPL_ONNXRT, width, height);
    zirpa_configure_onnx_file_model_source(paths.back().c_str(), &spec.onnxrt.model_source);
    spec.onnxrt.inter_threads = 1;
    spec.onnxrt.intra_threads = intra;
    return spec;
  }

  const zirpa_mce_engine_config* Get() {
    config.segmentations_switching_config.segmentations = specs.empty() ? nullptr : specs.data();
    config.segmentations_switching_config.segmentations_count = specs.size();
    return &config;
  }
};

// An RGB picture of even sides as one planar YUV 4:2:0 buffer of 3/2 its height: I420 (the U plane,
// then the V plane) or NV12 (U and V interleaved).
inline cv::Mat ToPlanarYuv(const cv::Mat& rgb, bool nv12) {
  cv::Mat i420;
  cv::cvtColor(rgb, i420, cv::COLOR_RGB2YUV_I420);
  if (!nv12) return i420;
  cv::Mat out = i420.clone();
  const size_t luma = static_cast<size_t>(rgb.rows) * rgb.cols;
  const size_t quarter = luma / 4;
  const uint8_t* u = i420.data + luma;
  const uint8_t* v = u + quarter;
  uint8_t* uv = out.data + luma;
  for (size_t i = 0; i < quarter; ++i) {
    uv[2 * i] = u[i];
    uv[2 * i + 1] = v[i];
  }
  return out;
}

inline zirpa_frame_span Span(const cv::Mat& m) {
  zirpa_frame_span s{};
  s.data = m.data;
  s.width = m.cols;
  s.height = m.rows;
  s.channels = m.channels();
  s.depth = static_cast<zirpa_depth_type>(m.depth());
  s.stride = m.step[0];
  return s;
}

}  // namespace engine_test
