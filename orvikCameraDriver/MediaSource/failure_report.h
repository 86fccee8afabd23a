// Failure reporting of the media source's COM code: a checked call that fails is logged once at
// error level through the camera logger and reported to the debugger output with the source
// file, line and qualified method name; its HRESULT is returned unchanged.
#pragma once

#include <windows.h>

#include <mutex>

namespace orvikCamera::implementation {

// Logs "Function '{}' failed with HRESULT: {}" and reports to the debugger output.
void LogFailedCall(const char* callText, HRESULT hr, const char* file, int line, const char* method);
// Reports to the debugger output only, with an optional message.
void ReportFailure(HRESULT hr, const char* file, int line, const char* method, const char* message = nullptr);

}  // namespace orvikCamera::implementation

// Inside a method of a class that defines `kReportFile` ("MediaStream") and `kReportClass`
// ("orvikCamera::implementation::MediaStream::").
#define ORVIK_METHOD_NAME (std::string(kReportClass) + __func__).c_str()
#define ORVIK_LOG_FAILED(callText, hr) \
  ::orvikCamera::implementation::LogFailedCall(callText, hr, kReportFile, __LINE__, ORVIK_METHOD_NAME)
#define ORVIK_REPORT(hr, ...) \
  ::orvikCamera::implementation::ReportFailure(hr, kReportFile, __LINE__, ORVIK_METHOD_NAME, ##__VA_ARGS__)
// Makes the call once; on failure logs it with `callText` and returns its HRESULT.
#define ORVIK_RETURN_IF_FAILED(expr, callText) \
  do {                                         \
    const HRESULT orvik_hr_ = (expr);          \
    if (FAILED(orvik_hr_)) {                   \
      ORVIK_LOG_FAILED(callText, orvik_hr_);   \
      return orvik_hr_;                        \
    }                                          \
  } while (0)

// Body of an event-generator method that forwards to `m_spEventQueue->method(...)`: under `m_lock`,
// once `_CheckShutdownRequiresLock()` passes; each failure is logged as above and returned.
#define ORVIK_FORWARD_TO_EVENT_QUEUE(method, ...)                                              \
  do {                                                                                         \
    std::lock_guard orvik_lock_(m_lock);                                                       \
    ORVIK_RETURN_IF_FAILED(_CheckShutdownRequiresLock(), "_CheckShutdownRequiresLock");        \
    ORVIK_RETURN_IF_FAILED(m_spEventQueue->method(__VA_ARGS__), "m_spEventQueue->" #method); \
    return S_OK;                                                                               \
  } while (0)
