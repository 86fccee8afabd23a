// Modules of the running process.
#pragma once

#include "win/types.h"

// The full path of the running executable for a null module (the only module known here).
// A path longer than the buffer is cut, terminated, and reported with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size);
// The same path in the ANSI code page (UTF-8 here).
DWORD GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size);

// The handle of the running executable for a null name, of the system's "ntdll" (with or without
// ".dll", any case) for that name; null with ERROR_MOD_NOT_FOUND for any other name.
HMODULE GetModuleHandleW(LPCWSTR module_name);

using FARPROC = void (*)();
// "RtlGetVersion" of "ntdll" (win/machine.h); null with ERROR_PROC_NOT_FOUND for any other name.
FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name);
