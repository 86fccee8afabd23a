#pragma once
// Public records and the library loggers used by the engines.
// TEMPORARY stand-in until the library surface lands; replaced by its headers on merge.

#include <cstdint>
#include <memory>

#include <spdlog/spdlog.h>

extern "C" {
typedef struct zirpa_nn_model_traits {
  uint32_t target_color_space;
  uint32_t width;
  uint32_t height;
  float score_threshold;
  uint64_t segmentation_spec_index;
} zirpa_nn_model_traits;
}

namespace zirpa {
inline std::shared_ptr<spdlog::logger> GetVessikLogger() {
  auto l = spdlog::get("vessik");
  if (!l) {
    l = std::make_shared<spdlog::logger>("vessik");
  }
  return l;
}
inline std::shared_ptr<spdlog::logger> GetVessikPerfLogger() {
  auto l = spdlog::get("vessik-perf");
  if (!l) l = std::make_shared<spdlog::logger>("vessik-perf");
  return l;
}
}  // namespace zirpa
