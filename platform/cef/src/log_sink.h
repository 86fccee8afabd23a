// Where the embedded browser's log lines go.
#pragma once

#include <functional>
#include <string>

namespace cef_internal {

// Lines go to the capture when set, else appended to the log file when set, else to stderr.
void SetLogFile(const std::string& path);
void SetLogCapture(std::function<void(int severity, const std::string& line)> capture);
void WriteLogLine(int severity, const std::string& line);

}  // namespace cef_internal
