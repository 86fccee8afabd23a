// Kernel handles, waits and time of the Windows stand-in.
#pragma once

#include "win/error.h"
#include "win/types.h"

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_ABANDONED_0 0x00000080L
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L

#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002

BOOL CloseHandle(HANDLE hObject);
// Source process: the current one. Target process: the current one or any other process opened
// with PROCESS_DUP_HANDLE; the value written to lpTargetHandle is valid in the target process.
// With another source process only DUPLICATE_CLOSE_SOURCE without a target works, for a value
// that was duplicated into that process and that it has not used yet.
BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     HANDLE* lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle,
                     DWORD dwOptions);

// Mutexes, events and processes are waitable.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Waits for any one of the objects (bWaitAll = FALSE); waiting for all is not supported.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds);

// The pseudo handle (-1) that stands for the current process in every call taking a process.
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();

void Sleep(DWORD dwMilliseconds);
// Milliseconds since the system started (monotonic).
ULONGLONG GetTickCount64();
