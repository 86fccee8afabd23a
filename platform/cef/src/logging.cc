/*
 * Builds log lines in a stream and hands them to one shared sink. A LogMessage writes its prefix
 * on construction, collects text while it lives, and passes the finished line to WriteLogLine when
 * destroyed. The sink picks the destination under a mutex, so lines from different threads do not
 * mix. A fatal message ends the process, but only after its line has been written.
 */
#include "include/base/cef_logging.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "log_sink.h"

namespace cef_logging {
namespace {

std::atomic<int> g_min_level{LOG_INFO};

const char* SeverityName(LogSeverity severity) {
  switch (severity) {
    case LOG_INFO:
      return "INFO";
    case LOG_WARNING:
      return "WARNING";
    case LOG_ERROR:
      return "ERROR";
    case LOG_FATAL:
      return "FATAL";
    default:
      return "VERBOSE";
  }
}

const char* BaseName(const char* file) {
  const char* slash = std::strrchr(file, '/');
  const char* back = std::strrchr(file, '\\');
  const char* last = slash > back ? slash : back;
  return last ? last + 1 : file;
}

}  // namespace

int GetMinLogLevel() { return g_min_level.load(std::memory_order_relaxed); }
void SetMinLogLevel(int level) { g_min_level.store(level, std::memory_order_relaxed); }
// Fatal messages pass whatever the minimum level is, since their destructor must run to abort.
bool ShouldCreateLogMessage(int severity) { return severity >= GetMinLogLevel() || severity >= LOG_FATAL; }

LogMessage::LogMessage(const char* file, int line, LogSeverity severity) : severity_(severity) {
  Init(file, line);
}

LogMessage::LogMessage(const char* file, int line, const char* condition) : severity_(LOG_FATAL) {
  Init(file, line);
  stream_ << "Check failed: " << condition << ". ";
}

void LogMessage::Init(const char* file, int line) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  char prefix[96];
  // Gives process, thread, month and day, local time and severity, for example
  // "[12:34:0305/140709.042:INFO:" for 5 March, 14:07:09.042. tm_mon counts from 0, hence the + 1.
  std::snprintf(prefix, sizeof(prefix), "[%d:%ld:%02d%02d/%02d%02d%02d.%03d:%s:", static_cast<int>(getpid()),
                static_cast<long>(syscall(SYS_gettid)), tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec, ms, SeverityName(severity_));
  stream_ << prefix << BaseName(file) << "(" << line << ")] ";
}

LogMessage::~LogMessage() {
  stream_ << "\n";
  cef_internal::WriteLogLine(severity_, stream_.str());
  if (severity_ >= LOG_FATAL) std::abort();
}

}  // namespace cef_logging

namespace cef_internal {
namespace {

std::mutex g_sink_mutex;
std::string g_log_file;
std::function<void(int, const std::string&)> g_capture;

}  // namespace

void SetLogFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  g_log_file = path;
}

void SetLogCapture(std::function<void(int, const std::string&)> capture) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  g_capture = std::move(capture);
}

void WriteLogLine(int severity, const std::string& line) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  if (g_capture) {
    // Runs with the sink lock held, so the capture must not log or call the setters here: the
    // mutex is not recursive.
    g_capture(severity, line);
    // A fatal line goes on to the log file and stderr as well, because the process is about to
    // abort.
    if (severity < cef_logging::LOG_FATAL) return;
  }
  // The log file is shared with other writers: append only, never rotate or truncate.
  if (!g_log_file.empty()) {
    if (FILE* f = std::fopen(g_log_file.c_str(), "a")) {
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
      if (severity < cef_logging::LOG_FATAL) return;
    }
  }
  // Reached without a capture or usable log file, and for fatal lines.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace cef_internal
