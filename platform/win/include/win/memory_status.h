// Physical and virtual memory of the machine.
#pragma once

#include "win/types.h"
#include "win/error.h"

struct MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
};
using LPMEMORYSTATUSEX = MEMORYSTATUSEX*;

// Fills the structure (dwLength must be its size) from the system's memory counters.
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer);
