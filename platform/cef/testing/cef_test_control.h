// Test seams of the embedded-browser stand-in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "include/cef_app.h"

namespace cef_testing {

// CefInitialize fails (returns false) while set; CefGetExitCode then answers `exit_code`.
void SetInitializeFails(bool fails, int exit_code = 1);
// The exit code CefExecuteProcess returns for a sub-process whose role is not run by the stand-in.
void SetSubProcessExitCode(int code);
// The settings of the last successful CefInitialize.
std::optional<CefSettings> InitializedSettings();
bool IsInitialized();

// CefDoMessageLoopWork: calls so far, and a hook called inside each call before the work.
int DoMessageLoopWorkCount();
void ResetDoMessageLoopWorkCount();
void SetDoMessageLoopWorkHook(std::function<void()> hook);

void SetCrashReportingEnabled(bool enabled);
// Crash keys in the order they were set (a later value of a key replaces it in place).
std::vector<std::pair<std::string, std::string>> CrashKeys();
void ClearCrashKeys();
std::vector<std::string> LoadedCrlSetsFiles();

// Log lines go to `capture` (severity, whole line) while set.
void SetLogCapture(std::function<void(int severity, const std::string& line)> capture);

// Called with the temporary file's path and contents while preferences are written (before the
// rename that replaces the old file), to simulate a crash mid-write.
void SetPreferenceWriteHook(std::function<void(const std::string& temp_path)> hook);

// Displays (DIP bounds and work area, scale factor); the first is the primary one.
struct DisplaySpec {
  int64_t id;
  CefRect bounds;
  CefRect work_area;
  float scale;
  int rotation;
};
void SetDisplays(std::vector<DisplaySpec> displays);
// One 1920x1080 display at scale 1 with the work area 0, 0, 1920, 1040.
void ResetDisplays();

}  // namespace cef_testing
