#include "browser/sd_manager.h"

#include <spdlog/spdlog.h>

#include "browser/main_context.h"

namespace orvik {

sdManager::sdManager(client::MainContext* context) : context_(context) {}

sdManager::~sdManager() { Stop(); }

void sdManager::Start() {
  Stop();
  running_ = true;
  worker_ = std::thread(&sdManager::Worker, this);
}

void sdManager::Stop() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    running_ = false;
  }
  wake_.notify_all();
  if (worker_.joinable()) {
    worker_.join();
    auto logger = context_ ? context_->GetLogger() : nullptr;
    if (logger) SPDLOG_LOGGER_INFO(logger, "streamDeck manager stopped.");
  }
}

void sdManager::Worker() {
  std::unique_lock<std::mutex> lock(lock_);
  wake_.wait(lock, [this] { return !running_; });
}

}  // namespace orvik
