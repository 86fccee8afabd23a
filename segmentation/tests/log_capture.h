/*
 * Routes the library's log lines into a mutex-guarded vector for the lifetime of one object, so
 * tests can assert on what was logged. The constructor hands its own address to the logger,
 * Receive appends through that pointer, and readers get copies. Because the address is registered,
 * the object cannot be copied or assigned.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "zirpa/zirpa_log.h"

namespace zirpa::testing {

// Sets "vessik" up with a callback that keeps every line, and removes it again.
class LogCapture {
 public:
  struct Line {
    int32_t level;
    std::string text;
  };

  explicit LogCapture(int32_t level = ZIRPA_LOG_LEVEL_TRACE) {
    zirpa_remove_logger();
    zirpa_log_config config;
    // This writes the whole record, so the overrides have to come after it.
    zirpa_create_default_logger_config(&config);
    config.log_function = &LogCapture::Receive;
    config.log_function_level = level;
    config.user_data = this;
    config.thread_safe = 1;
    config.console_level = ZIRPA_LOG_LEVEL_OFF;
    installed_ = zirpa_setup_logger(&config);
  }
  ~LogCapture() { zirpa_remove_logger(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool installed() const { return installed_; }

  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

  // The lines whose text contains part.
  std::vector<Line> Matching(const std::string& part) const {
    std::vector<Line> found;
    // lines() takes the lock and returns a snapshot; holding the non-recursive mutex around this
    // loop would deadlock.
    for (const Line& line : lines()) {
      if (line.text.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  static void Receive(int32_t level, const char* text, void* user_data) {
    auto* self = static_cast<LogCapture*>(user_data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back(Line{level, text});
  }

  bool installed_ = false;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace zirpa::testing
