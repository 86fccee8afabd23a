// Module look-up of the stand-in (kept here until the Windows stand-in has a module area).
#pragma once

#include <windows.h>

#ifndef GET_MODULE_HANDLE_EX_FLAG_PIN
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004
#endif
#ifndef ERROR_MOD_NOT_FOUND
#define ERROR_MOD_NOT_FOUND 126L
#endif

// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, `lpModuleName` is an address inside the module;
// the handle is the module's load address (the module's reference count is never changed).
BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
