#pragma once

#include <spdlog/spdlog.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvik::testing {

// One log record as a sink received it.
struct LogRecord {
  std::string logger;
  spdlog::level::level_enum level;
  std::string text;
  std::string file;  // source file (base name), empty when the record has no location
  int line = 0;
};

// Captures the records of a logger for assertions: either its own logger (logger()) or, after
// Attach, any other logger (its other sinks keep working). Thread-safe.
class LogCapture {
 public:
  explicit LogCapture(const std::string& logger_name = "test");
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }
  // Adds the capturing sink to another logger until this object is destroyed.
  void Attach(const std::shared_ptr<spdlog::logger>& logger);

  std::vector<LogRecord> records() const;
  // True when a record of that level has exactly this text.
  bool Contains(spdlog::level::level_enum level, const std::string& text) const;
  // The number of records whose text contains `part`.
  std::size_t Count(const std::string& part) const;
  // Waits until a record whose text contains `part` has come (true) or timeout has passed (false).
  bool WaitFor(const std::string& part, std::chrono::milliseconds timeout) const;
  void Clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> logger_;
  std::vector<std::weak_ptr<spdlog::logger>> attached_;
};

}  // namespace orvik::testing
