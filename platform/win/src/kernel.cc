// Handles, waits and time.

#include "win/kernel.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "handle_internal.h"
#include "win/process.h"

namespace winstub::testing_detail {
// Returns a reference to one static value, which GetTickCount64 reads and tests write. No lock
// guards it, so change it only while no other thread is reading the clock.
std::optional<ULONGLONG>& TickCountOverride() {
  static std::optional<ULONGLONG> value;
  return value;
}
// Number of waits still to be failed on purpose; zero or less lets waits run normally.
std::atomic<int>& FailingWaits() {
  static std::atomic<int> value{0};
  return value;
}
}  // namespace winstub::testing_detail

using namespace winstub;
using namespace winstub::kernel_detail;

namespace {

// Shared by both wait functions. Injected failures come first, then the pseudo handle, which has
// no table entry, then whatever the handle table yields.
DWORD WaitOne(HANDLE handle, DWORD timeout_ms) {
  std::atomic<int>& failing = winstub::testing_detail::FailingWaits();
  // A failed exchange reloads `left`, so concurrent waits each use up their own count and it never
  // drops below zero: with a count of 2 and three waits, exactly two fail.
  for (int left = failing.load(); left > 0;) {
    if (failing.compare_exchange_weak(left, left - 1)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  DWORD access = 0;
  if (handle == GetCurrentProcess()) {
    // The current process never ends while it waits for itself.
    if (timeout_ms == INFINITE) {
      // pause() returns after a signal handler has run, hence the loop.
      for (;;) pause();
    }
    Sleep(timeout_ms);
    return WAIT_TIMEOUT;
  }
  // Looking up a value duplicated from another process adopts it here on first use. The shared_ptr
  // keeps the object alive even if another thread closes the handle during the wait.
  std::shared_ptr<HandleObject> object = LookupHandleObject(handle);
  if (auto kernel = std::dynamic_pointer_cast<KernelHandle>(object))
    return WaitSharedObject(*kernel->object(), timeout_ms);
  // An unknown handle gives a null object; both casts then give null and control falls through to
  // ERROR_INVALID_HANDLE.
  if (auto process = std::dynamic_pointer_cast<ProcessHandle>(object)) {
    access = process->access();
    if ((access & SYNCHRONIZE) == 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return WAIT_FAILED;
    }
    return process->state()->WaitForExit(timeout_ms) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

}  // namespace

BOOL CloseHandle(HANDLE hObject) {
  if (hObject == GetCurrentProcess()) return TRUE;  // the pseudo handle needs no closing
  if (!CloseHandleObject(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Four outcomes: closing a pending value in another process, closing a local handle (null
// lpTargetHandle), copying within this process, or handing a value to another process. The unnamed
// inherit flag is ignored.
BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     HANDLE* lpTargetHandle, DWORD dwDesiredAccess, BOOL, DWORD dwOptions) {
  DWORD source_access = 0;
  std::shared_ptr<ProcessState> source = ProcessFromHandle(hSourceProcessHandle, &source_access);
  if (!source) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (source->pid() != getpid()) {
    // Closing a value duplicated into another process that it has not used yet is possible;
    // taking handles out of another process is not on Linux.
    if ((dwOptions & DUPLICATE_CLOSE_SOURCE) && !lpTargetHandle && (source_access & PROCESS_DUP_HANDLE)) {
      if (ClosePendingDuplicate(source->pid(), source->start_time(), hSourceHandle)) return TRUE;
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if ((source_access & PROCESS_DUP_HANDLE) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::shared_ptr<HandleObject> object;
  if (hSourceHandle == GetCurrentProcess()) {
    // The pseudo handle is not in the table, so a real object is built for it; duplicating it
    // yields an ordinary process handle.
    object = std::make_shared<ProcessHandle>(CurrentProcessState(), PROCESS_ALL_ACCESS);
  } else {
    object = LookupHandleObject(hSourceHandle);
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Harmless for the pseudo handle, which CloseHandle accepts without doing anything.
  auto close_source = [&] {
    if (dwOptions & DUPLICATE_CLOSE_SOURCE) CloseHandle(hSourceHandle);
  };
  if (!lpTargetHandle) {
    // Closing a handle of the source: no target process is needed.
    if (!(dwOptions & DUPLICATE_CLOSE_SOURCE)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    close_source();
    return TRUE;
  }
  DWORD target_access = 0;
  std::shared_ptr<ProcessState> target = ProcessFromHandle(hTargetProcessHandle, &target_access);
  if (!target) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((target_access & PROCESS_DUP_HANDLE) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  bool same_access = (dwOptions & DUPLICATE_SAME_ACCESS) != 0;
  if (target->pid() == getpid()) {
    // Kernel and process handles get a new wrapper, so the copy has its own access but shares the
    // attachment or process state. Other handle types share the object itself.
    std::shared_ptr<HandleObject> copy = object;
    if (auto kernel = std::dynamic_pointer_cast<KernelHandle>(object)) {
      copy = std::make_shared<KernelHandle>(kernel->object(),
                                            same_access ? kernel->access() : dwDesiredAccess);
    } else if (auto process = std::dynamic_pointer_cast<ProcessHandle>(object)) {
      copy = std::make_shared<ProcessHandle>(process->state(),
                                             same_access ? process->access() : dwDesiredAccess);
    }
    *lpTargetHandle = RegisterDuplicatedHandleObject(std::move(copy));
    // Closing comes after registration, so the source value is still occupied and the copy gets a
    // different one. hSourceHandle is a by-value copy, so lpTargetHandle may point at the caller's
    // source variable.
    close_source();
    return TRUE;
  }
  DWORD access = dwDesiredAccess;
  if (same_access) {
    if (auto kernel = std::dynamic_pointer_cast<KernelHandle>(object)) access = kernel->access();
    if (auto process = std::dynamic_pointer_cast<ProcessHandle>(object)) access = process->access();
  }
  DWORD error = ERROR_SUCCESS;
  // The returned value has meaning only in the target process, which resolves it on first use.
  HANDLE value = DuplicateIntoProcess(object, access, *target, &error);
  if (!value) {
    SetLastError(error);
    return FALSE;
  }
  *lpTargetHandle = value;
  close_source();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitOne(hHandle, dwMilliseconds);
}

// Waits for any one of the handles. Each round probes from index 0, so the lowest ready index
// wins.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // With one handle, wait-all and wait-any are the same, so this precedes the bWaitAll check and
  // can block instead of polling.
  if (nCount == 1) {
    DWORD result = WaitOne(lpHandles[0], dwMilliseconds);
    return result;
  }
  if (bWaitAll) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  // The objects live in different shared pages, so there is no single thing to block on: poll
  // each in turn, backing off up to 1 ms between rounds.
  auto start = std::chrono::steady_clock::now();
  // Doubles after each round: 20, 40, 80, 160, 320, 640, then 1000 microseconds from there on.
  std::chrono::microseconds pause_for(20);
  for (;;) {
    for (DWORD i = 0; i < nCount; ++i) {
      // A zero timeout only probes, but success may already have acquired a mutex, so it must be
      // reported before another handle is tried.
      DWORD result = WaitOne(lpHandles[i], 0);
      if (result == WAIT_OBJECT_0) return WAIT_OBJECT_0 + i;
      if (result == WAIT_ABANDONED) return WAIT_ABANDONED_0 + i;
      if (result == WAIT_FAILED) return WAIT_FAILED;
    }
    // Checked after a full round, so a timeout of 0 still probes every handle once.
    if (dwMilliseconds != INFINITE &&
        std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(dwMilliseconds))
      return WAIT_TIMEOUT;
    std::this_thread::sleep_for(pause_for);
    pause_for = std::min(pause_for * 2, std::chrono::microseconds(1000));
  }
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  if (dwMilliseconds == INFINITE) {
    for (;;) pause();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

// An override counts when present, even if it holds 0. Otherwise 12 s and 345678901 ns give 12345.
ULONGLONG GetTickCount64() {
  if (auto& value = winstub::testing_detail::TickCountOverride()) return *value;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000 + static_cast<ULONGLONG>(now.tv_nsec / 1000000);
}

// Peeks instead of looking up, so comparing a pending duplicated value does not consume it.
BOOL CompareObjectHandles(HANDLE hFirstObjectHandle, HANDLE hSecondObjectHandle) {
  auto first = winstub::PeekHandleObject(hFirstObjectHandle);
  auto second = winstub::PeekHandleObject(hSecondObjectHandle);
  if (!first || !second) return FALSE;
  if (first == second) return TRUE;
  auto a = std::dynamic_pointer_cast<winstub::kernel_detail::KernelHandle>(first);
  auto b = std::dynamic_pointer_cast<winstub::kernel_detail::KernelHandle>(second);
  if (!a || !b) return FALSE;
  // Local copies share one attachment, but a peeked value has its own, so name and id are compared
  // too. The id matters because a name can later belong to another object.
  return a->object() == b->object() ||
         (a->object()->shared_name() == b->object()->shared_name() && a->object()->id() == b->object()->id());
}
