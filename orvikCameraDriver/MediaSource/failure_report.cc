/*
 * Formats a failed call's HRESULT for two outputs: LogFailedCall writes to the camera logger and
 * then goes through ReportFailure, which writes to the debugger output alone.
 */
#include "failure_report.h"

#include <string>

#include <fmt/format.h>

#include "camera_log.h"
#include "win/debug.h"

namespace orvikCamera::implementation {

void LogFailedCall(const char* callText, HRESULT hr, const char* file, int line, const char* method) {
  CameraLog::GetLogger()->error("Function '{}' failed with HRESULT: {}", callText, hr);
  ReportFailure(hr, file, line, method);
}

void ReportFailure(HRESULT hr, const char* file, int line, const char* method, const char* message) {
  // The HRESULT prints as a signed decimal: E_FAIL appears as -2147467259.
  std::string text = fmt::format("{}({}): {} failed with HRESULT: {}", file, line, method, hr);
  if (message) {
    text += " ";
    text += message;
  }
  text += "\n";
  OutputDebugStringA(text.c_str());
}

}  // namespace orvikCamera::implementation
