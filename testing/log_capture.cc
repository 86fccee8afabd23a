/*
 * Collects log records in memory through a custom spdlog sink. The sink is shared between the
 * capture's own logger and the loggers passed to Attach, so their records end up in one list in
 * order of arrival. Queries work on a copy of that list, while WaitFor blocks inside the sink
 * until a new record wakes it.
 */
#include "testing/log_capture.h"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>

namespace orvik::testing {

// base_sink holds mutex_ while it calls sink_it_, so sink_it_ must not lock it again; the public
// methods here have to lock it themselves.
class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogRecord> records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }
  bool wait_for(const std::string& part, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before waiting, so a record that arrived earlier is found at once.
    return changed_.wait_for(lock, timeout, [&] {
      for (const LogRecord& record : records_)
        if (record.text.find(part) != std::string::npos) return true;
      return false;
    });
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    LogRecord record;
    // The message only refers to its text, so the strings are copied to outlive the call.
    record.logger.assign(msg.logger_name.data(), msg.logger_name.size());
    record.level = msg.level;
    record.text.assign(msg.payload.data(), msg.payload.size());
    if (msg.source.filename) {
      record.file = std::filesystem::path(msg.source.filename).filename().string();
      record.line = msg.source.line;
    }
    records_.push_back(std::move(record));
    changed_.notify_all();
  }
  void flush_() override {}

 private:
  std::vector<LogRecord> records_;
  std::condition_variable changed_;
};

LogCapture::LogCapture(const std::string& logger_name)
    : sink_(std::make_shared<Sink>()),
      logger_(std::make_shared<spdlog::logger>(logger_name, sink_)) {
  // Lets records of each level through; attached loggers keep their own level.
  logger_->set_level(spdlog::level::trace);
}

LogCapture::~LogCapture() {
  // Weak references let an attached logger die first; it is then skipped. Erasing by value also
  // removes a sink that was attached twice.
  for (auto& weak : attached_) {
    if (auto logger = weak.lock()) {
      auto& sinks = logger->sinks();
      sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
  }
}

void LogCapture::Attach(const std::shared_ptr<spdlog::logger>& logger) {
  logger->sinks().push_back(sink_);
  attached_.push_back(logger);
}

std::vector<LogRecord> LogCapture::records() const { return sink_->records(); }

bool LogCapture::Contains(spdlog::level::level_enum level, const std::string& text) const {
  for (const LogRecord& record : records())
    if (record.level == level && record.text == text) return true;
  return false;
}

std::size_t LogCapture::Count(const std::string& part) const {
  std::size_t n = 0;
  for (const LogRecord& record : records())
    if (record.text.find(part) != std::string::npos) ++n;
  return n;
}

bool LogCapture::WaitFor(const std::string& part, std::chrono::milliseconds timeout) const {
  return sink_->wait_for(part, timeout);
}

void LogCapture::Clear() { sink_->clear(); }

}  // namespace orvik::testing
