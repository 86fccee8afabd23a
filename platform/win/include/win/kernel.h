// Kernel handles. Temporary: only what the file functions need until the handle table lands.
#pragma once

#include "win/types.h"

BOOL CloseHandle(HANDLE handle);
