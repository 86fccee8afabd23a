#include "segmentation-warmup/warmup_manager.h"

#include <spdlog/spdlog.h>

namespace orvik {

WarmupManager::WarmupManager(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}

void WarmupManager::WarmModels() {
  if (logger_) SPDLOG_LOGGER_INFO(logger_, "Segmentation warm-up skipped: no segmentation library in this build.");
}

}  // namespace orvik
