// The process's command line as the stand-in keeps it.
#pragma once

#include "include/cef_command_line.h"

namespace cef_internal {

// A writable copy of the global command line (for OnBeforeCommandLineProcessing).
CefRefPtr<CefCommandLine> WritableGlobalCommandLine();
// Replaces the global command line by a read-only copy of `line` (null: rebuilt from GetCommandLineW).
void SetGlobalCommandLine(CefRefPtr<CefCommandLine> line);

}  // namespace cef_internal
