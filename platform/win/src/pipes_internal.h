// Named pipes of the Windows stand-in, as the file calls find them.
#pragma once

#include <memory>

#include "win/handle_object.h"
#include "win/types.h"

namespace winstub::pipes {

// True for "\\.\pipe\..." names.
bool IsPipeName(LPCWSTR name);
// A client end of a pipe (CreateFileW); INVALID_HANDLE_VALUE with the last error set.
HANDLE OpenClient(LPCWSTR name);
// ReadFile and WriteFile on a pipe handle: true when `handle` is one (the result in *result).
bool Read(HANDLE handle, void* buffer, DWORD size, DWORD* read, BOOL* result);
bool Write(HANDLE handle, const void* buffer, DWORD size, DWORD* written, BOOL* result);

}  // namespace winstub::pipes
