// Debugger output. Nothing listens on Linux unless a test observer is installed or the
// environment variable ORVIK_DEBUG_OUTPUT is set to "stderr".
#pragma once

#include "win/types.h"

void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);
BOOL IsDebuggerPresent();
