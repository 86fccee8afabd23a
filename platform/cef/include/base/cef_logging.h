// The embedded browser's log: LOG(INFO|WARNING|ERROR|FATAL) streams with file and line, a minimum
// level, and CHECK/DCHECK that print "Check failed: <condition>. " and abort.
#pragma once

#include <sstream>
#include <string>

namespace cef_logging {

using LogSeverity = int;
constexpr LogSeverity LOG_VERBOSE = -1;
constexpr LogSeverity LOG_INFO = 0;
constexpr LogSeverity LOG_WARNING = 1;
constexpr LogSeverity LOG_ERROR = 2;
constexpr LogSeverity LOG_FATAL = 3;
constexpr LogSeverity LOG_NUM_SEVERITIES = 4;
constexpr LogSeverity LOG_DFATAL = LOG_FATAL;

// Lines below the minimum level are dropped (default: LOG_INFO).
int GetMinLogLevel();
void SetMinLogLevel(int level);
bool ShouldCreateLogMessage(int severity);

// One log line, written when destroyed; a fatal line aborts the process after it is written.
class LogMessage {
 public:
  LogMessage(const char* file, int line, LogSeverity severity);
  // For checks: the line starts with "Check failed: <condition>. ".
  LogMessage(const char* file, int line, const char* condition);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }

 private:
  void Init(const char* file, int line);
  LogSeverity severity_;
  std::ostringstream stream_;
};

// Swallows a stream expression so that a disabled line compiles to nothing.
class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

}  // namespace cef_logging

namespace logging = cef_logging;

#define CEF_LAZY_STREAM(stream, condition) \
  !(condition) ? (void)0 : ::cef_logging::LogMessageVoidify() & (stream)

#define CEF_LOG_SEVERITY_INFO ::cef_logging::LOG_INFO
#define CEF_LOG_SEVERITY_WARNING ::cef_logging::LOG_WARNING
#define CEF_LOG_SEVERITY_ERROR ::cef_logging::LOG_ERROR
#define CEF_LOG_SEVERITY_FATAL ::cef_logging::LOG_FATAL
#define CEF_LOG_SEVERITY_DFATAL ::cef_logging::LOG_DFATAL
#define CEF_LOG_SEVERITY_VERBOSE ::cef_logging::LOG_VERBOSE

#define LOG_IS_ON(severity) (::cef_logging::ShouldCreateLogMessage(CEF_LOG_SEVERITY_##severity))
#define LOG_STREAM(severity) ::cef_logging::LogMessage(__FILE__, __LINE__, CEF_LOG_SEVERITY_##severity).stream()
#define LOG(severity) CEF_LAZY_STREAM(LOG_STREAM(severity), LOG_IS_ON(severity))
#define LOG_IF(severity, condition) CEF_LAZY_STREAM(LOG_STREAM(severity), LOG_IS_ON(severity) && (condition))
#define VLOG(level) CEF_LAZY_STREAM(LOG_STREAM(VERBOSE), ::cef_logging::ShouldCreateLogMessage(-(level)))

#define CHECK(condition)                                                                      \
  CEF_LAZY_STREAM(::cef_logging::LogMessage(__FILE__, __LINE__, #condition).stream(), !(condition))

#define CHECK_EQ(a, b) CHECK((a) == (b))
#define CHECK_NE(a, b) CHECK((a) != (b))
#define CHECK_LT(a, b) CHECK((a) < (b))
#define CHECK_LE(a, b) CHECK((a) <= (b))
#define CHECK_GT(a, b) CHECK((a) > (b))
#define CHECK_GE(a, b) CHECK((a) >= (b))

#if defined(NDEBUG) && !defined(DCHECK_ALWAYS_ON)
#define DCHECK_IS_ON() 0
#define DCHECK(condition) CEF_LAZY_STREAM(LOG_STREAM(FATAL), false && (condition))
#else
#define DCHECK_IS_ON() 1
#define DCHECK(condition) CHECK(condition)
#endif
#define DCHECK_EQ(a, b) DCHECK((a) == (b))
#define DCHECK_NE(a, b) DCHECK((a) != (b))
#define DCHECK_LT(a, b) DCHECK((a) < (b))
#define DCHECK_LE(a, b) DCHECK((a) <= (b))
#define DCHECK_GT(a, b) DCHECK((a) > (b))
#define DCHECK_GE(a, b) DCHECK((a) >= (b))
#define NOTREACHED() LOG(FATAL) << "NOTREACHED. "
#define NOTIMPLEMENTED() LOG(ERROR) << "Not implemented. "
