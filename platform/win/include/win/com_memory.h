// The task allocator of COM, used for texts that the shell hands out.
#pragma once

#include "win/types.h"

LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID memory);
