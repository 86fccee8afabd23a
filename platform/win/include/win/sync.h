// Mutexes and events of the Windows stand-in: named ones are shared by every process of the
// object namespace; both kinds are waitable with WaitForSingleObject.
#pragma once

#include "win/kernel.h"
#include "win/types.h"

#define MUTEX_MODIFY_STATE 0x0001
#define MUTEX_ALL_ACCESS 0x001F0001
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS 0x001F0003

// A name that exists gives the existing mutex with ERROR_ALREADY_EXISTS (bInitialOwner is then
// ignored); a name held by an object of another type fails with ERROR_INVALID_HANDLE. A mutex whose
// owner ended without releasing it is acquired with WAIT_ABANDONED by the next waiter.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL ReleaseMutex(HANDLE hMutex);

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCWSTR lpName);
HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
