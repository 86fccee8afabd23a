// Test access to the Views stand-in.
#pragma once

#include <string>
#include <vector>

#include "include/views/cef_window.h"

namespace cef_views_testing {

// Replaces the process's global command line (what CefCommandLine::GetGlobalCommandLine answers).
void SetGlobalCommandLine(const std::string& line);
// The top-level Views windows that exist now.
std::vector<CefRefPtr<CefWindow>> LiveWindows();

}  // namespace cef_views_testing
