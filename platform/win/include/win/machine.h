// Processor and disk facts of the machine.
#pragma once

#include "win/types.h"

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;

#define PROCESSOR_ARCHITECTURE_AMD64 9

using PULARGE_INTEGER = ULARGE_INTEGER*;


// The online processors (hardware threads) of the machine.
void GetSystemInfo(LPSYSTEM_INFO info);
// Bytes free to the caller, total bytes and free bytes of the file system holding `directory`
// (the current folder for null); from statvfs.
BOOL GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER free_to_caller, PULARGE_INTEGER total,
                         PULARGE_INTEGER total_free);
