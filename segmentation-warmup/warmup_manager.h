// Chooses the segmentation configuration of this machine once per user, caches the choice, and
// warms the segmentation models with one frame at start-up.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "zirpa/zirpa_mce.h"

namespace spdlog {
class logger;
}

namespace orvik::segmentation::warmup {

class InferenceEngineException : public std::exception {
 public:
  explicit InferenceEngineException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_ = "unknown";
};

// Owns at most one engine of the segmentation library and the traits of its current model.
class InferenceEngine {
 public:
  InferenceEngine() = default;
  ~InferenceEngine();
  InferenceEngine(const InferenceEngine&) = delete;
  InferenceEngine& operator=(const InferenceEngine&) = delete;

  // Builds the engine from a configuration file; throws InferenceEngineException.
  void Init(const std::shared_ptr<spdlog::logger>& logger, const std::string& models_root_dir,
            const std::string& config_path);
  // Runs one synthetic frame of the model's input size; throws InferenceEngineException.
  void RunFrame();

  const zirpa_nn_model_traits& traits() const { return traits_; }

 private:
  void Replace(zirpa_mce_engine* engine);

  zirpa_mce_engine* engine_ = nullptr;
  zirpa_nn_model_traits traits_{};
};

// The running executable's folder, narrow and wide; std::runtime_error when a module name
// cannot be read.
struct StartupPath {
  std::string narrow;
  std::wstring wide;
};
StartupPath GetStartupPath();

class WarmupManager {
 public:
  explicit WarmupManager(std::shared_ptr<spdlog::logger> logger);

  // Runs to its end on the calling thread; every failure is logged, none is thrown.
  void WarmModels();

  // The back-end named under "nn_segmentation_impl" of a configuration file; "unknown" when it
  // cannot be told.
  std::string GetSegmentationType(const std::string& config_path);
  // Average time of one frame over ten timed frames, in milliseconds.
  double EvaluateBackend(const std::string& models_root_dir, const std::string& config_path);
  // Stores the file's segmentation type into the settings when it changed.
  void UpdateSegmentationType(const std::string& config_path);

  enum class Candidate { kCpu, kGpu, kFallback };
  // The choice of the timing test from the two averages.
  static Candidate ChooseByTimings(double cpu_ms, double gpu_ms);

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::string models_cache_base_;
};

}  // namespace orvik::segmentation::warmup
