// Test controls of the Windows stand-in's kernel objects. Not for product code.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "win/types.h"

namespace winstub::testing {

// Sets ORVIK_OBJECT_NAMESPACE to a namespace of its own for this process ("orvik-test-<pid>-<n>")
// and returns it; processes started afterwards inherit it. Call it before the first named object.
std::string UseFreshObjectNamespace();

// Shared objects (mutexes, events, sections, named or not) that exist in the current object
// namespace, in any process. Compare before and after a connect/disconnect cycle to find leaks.
std::size_t LiveSharedObjectCount();
std::vector<std::string> LiveSharedObjectNames();
// Handles duplicated into some process that the process has not used or closed yet.
std::size_t PendingDuplicatedHandleCount();
// Handles open in this process's handle table, and views mapped in this process.
std::size_t OpenHandleCount();
std::size_t MappedViewCount();
// The next handle this process opens gets `value` when that value is free (a closed handle's value
// coming back, as Windows reuses them).
void UseHandleValueNext(HANDLE value);
// The shared-memory name (under /dev/shm) that a Windows object name maps to; empty if invalid.
std::string SharedMemoryNameFor(const std::wstring& windows_name);

// GetTickCount64 answers this value while set.
void SetTickCount64(std::optional<ULONGLONG> value);
// GetProcessTimes fails (ERROR_ACCESS_DENIED) while set.
void SetGetProcessTimesFails(bool fail);
// The next `count` waits (WaitForSingleObject, WaitForMultipleObjects) fail with WAIT_FAILED.
void FailNextWaits(int count);
// While on, OpenProcess calls are recorded as (process id, desired access), oldest first; off
// (the default) records nothing and forgets what was recorded.
void RecordOpenProcessCalls(bool record);
std::vector<std::pair<DWORD, DWORD>> OpenProcessCalls();
void ClearOpenProcessCalls();

}  // namespace winstub::testing
