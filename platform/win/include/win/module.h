// Modules of the running process.
#pragma once

#include "win/types.h"

// The full path of the running executable for a null module (the only module known here).
// A path longer than the buffer is cut, terminated, and reported with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size);
