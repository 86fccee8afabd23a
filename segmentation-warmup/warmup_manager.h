// Chooses, caches and warms the segmentation configuration at start-up. The segmentation
// library is not part of this build yet: warming logs that and returns.
#pragma once

#include <memory>

namespace spdlog {
class logger;
}

namespace orvik {

class WarmupManager {
 public:
  explicit WarmupManager(std::shared_ptr<spdlog::logger> logger);

  // Runs to its end on the calling thread and handles its own failures.
  void WarmModels();

 private:
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace orvik
