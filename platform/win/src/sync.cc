// Mutexes and events. A mutex is a robust, recursive, process-shared pthread mutex in its
// object's header page, so the kernel hands it on as abandoned when its owner dies. An event is a
// futex word in the header page.

#include "win/sync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "handle_internal.h"
#include "win/error.h"

namespace winstub::kernel_detail {
namespace {

// Turns a relative timeout into an absolute time, so a wait that wakes early can resume without
// growing longer. For 1500 ms at 10 s + 700000000 ns, the nanoseconds reach 1200000000 and carry
// over to 12 s + 200000000 ns.
timespec DeadlineAfter(DWORD timeout_ms) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += timeout_ms / 1000;
  now.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (now.tv_nsec >= 1000000000L) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000L;
  }
  return now;
}

// FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline; spurious returns are fine.
void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, const timespec* deadline) {
  // The kernel sleeps only if the word still equals expected, so a set that lands between the
  // caller's load and this call is not missed. A null deadline waits without limit.
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_BITSET, expected, deadline,
          nullptr, FUTEX_BITSET_MATCH_ANY);
}

void FutexWakeAll(std::atomic<std::uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr,
          0);
}

bool PastDeadline(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec ||
         (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

DWORD WaitMutex(SharedHeader* header, DWORD timeout_ms) {
  MutexState& state = header->mutex;
  int result;
  if (timeout_ms == 0) {
    result = pthread_mutex_trylock(&state.mutex);
  } else if (timeout_ms == INFINITE) {
    result = pthread_mutex_lock(&state.mutex);
  } else {
    timespec deadline = DeadlineAfter(timeout_ms);
    result = pthread_mutex_clocklock(&state.mutex, CLOCK_MONOTONIC, &deadline);
  }
  if (result == EBUSY || result == ETIMEDOUT) return WAIT_TIMEOUT;
  // The previous owner died holding the mutex, and this thread now holds it. It must be marked
  // consistent before it is unlocked, or later lock attempts would fail for good. The dead owner's
  // recursion count is replaced by 1.
  if (result == EOWNERDEAD) {
    pthread_mutex_consistent(&state.mutex);
    state.owner_pid = getpid();
    state.owner_tid = OwnThreadId();
    state.recursion = 1;
    return WAIT_ABANDONED;
  }
  if (result != 0) {
    // A recursive mutex gives EAGAIN when its lock count can go no higher.
    SetLastError(result == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // The lock is already held here. The pthread mutex keeps its own count, and this copy must match
  // it, because ReleaseMutex and ReleaseOwnedMutexAtClose decide from it how to unlock.
  if (state.owner_tid == OwnThreadId() && state.owner_pid == getpid() && state.recursion > 0) {
    ++state.recursion;
  } else {
    state.owner_pid = getpid();
    state.owner_tid = OwnThreadId();
    state.recursion = 1;
  }
  return WAIT_OBJECT_0;
}

DWORD WaitEvent(SharedHeader* header, DWORD timeout_ms) {
  EventState& event = header->event;
  timespec deadline{};
  if (timeout_ms != INFINITE) deadline = DeadlineAfter(timeout_ms);
  // Bit 0 is the signal, the bits above count sets. If a wait starts at 2 and a set and a reset
  // pass before it looks again, the word goes 2, 5, 4; bit 0 is clear, but the count moved from 1
  // to 2, so a manual-reset waiter still returns.
  std::uint32_t start = event.word.load(std::memory_order_acquire);
  for (;;) {
    std::uint32_t value = event.word.load(std::memory_order_acquire);
    if (event.manual_reset) {
      // Set now, or set (and perhaps reset) since the wait began.
      if ((value & 1) || (value >> 1) != (start >> 1)) return WAIT_OBJECT_0;
    } else if (value & 1) {
      // Clears the signal but keeps the count, such as 5 to 4. Of several woken waiters only one
      // wins this exchange; the others loop, see the cleared bit and sleep again.
      if (event.word.compare_exchange_weak(value, value & ~1u, std::memory_order_acq_rel))
        return WAIT_OBJECT_0;
      continue;
    }
    // The state is tested before either timeout check, so a zero timeout works as a poll and a
    // signal present at the deadline still counts.
    if (timeout_ms == 0) return WAIT_TIMEOUT;
    if (timeout_ms != INFINITE && PastDeadline(deadline)) return WAIT_TIMEOUT;
    FutexWait(&event.word, value, timeout_ms == INFINITE ? nullptr : &deadline);
  }
}

// Fails alike for an unknown handle, one that is not a kernel handle, and one of another kind. The
// returned pointer shares ownership, so the object stays alive for the caller's work.
std::shared_ptr<SharedObject> ObjectOfKind(HANDLE handle, ObjectKind kind) {
  auto kernel = std::dynamic_pointer_cast<KernelHandle>(LookupHandleObject(handle));
  if (!kernel || kernel->object()->kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return kernel->object();
}

HANDLE Publish(std::shared_ptr<SharedObject> object, DWORD access, bool existed) {
  HANDLE handle = RegisterHandleObject(std::make_shared<KernelHandle>(std::move(object), access));
  // Set after registration so that the caller sees this value: a create call that found an
  // existing object still returns a valid handle, and only the last error tells the two cases
  // apart.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE CreateNamed(LPCWSTR name, const CreateOptions& options, DWORD access) {
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  auto object = CreateSharedObject(name, options, &existed, &error);
  if (!object) {
    SetLastError(error);
    return nullptr;
  }
  return Publish(std::move(object), access, existed);
}

HANDLE OpenNamed(LPCWSTR name, ObjectKind kind, DWORD access) {
  DWORD error = ERROR_SUCCESS;
  auto object = OpenSharedObject(name, kind, &error);
  if (!object) {
    SetLastError(error);
    return nullptr;
  }
  // Passes false because finding the object is the expected result of an open, so the last error
  // becomes ERROR_SUCCESS.
  return Publish(std::move(object), access, false);
}

}  // namespace

DWORD WaitSharedObject(SharedObject& object, DWORD timeout_ms) {
  switch (object.kind()) {
    case ObjectKind::kMutex:
      return WaitMutex(object.header(), timeout_ms);
    case ObjectKind::kEvent:
      return WaitEvent(object.header(), timeout_ms);
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
  }
}

void ReleaseOwnedMutexAtClose(SharedObject& object) {
  // The object is gone with its last handle anywhere: a mutex this thread owns is released so
  // that the mapping that holds it can go.
  MutexState& state = object.header()->mutex;
  // Both ids must match; a mutex held by another thread or by nobody is left alone.
  if (state.owner_pid != getpid() || state.owner_tid != OwnThreadId()) return;
  // The count is saved before the fields are cleared, since a recursive mutex needs one unlock for
  // each lock. The fields are cleared first because another waiter may own the mutex right after
  // the last unlock.
  std::uint32_t count = state.recursion;
  state.owner_pid = 0;
  state.owner_tid = 0;
  state.recursion = 0;
  for (std::uint32_t i = 0; i < count; ++i) pthread_mutex_unlock(&state.mutex);
}

}  // namespace winstub::kernel_detail

using namespace winstub::kernel_detail;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  CreateOptions options{ObjectKind::kMutex};
  options.initial_owner = bInitialOwner != FALSE;
  return CreateNamed(lpName, options, MUTEX_ALL_ACCESS);
}

HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
  return OpenNamed(lpName, ObjectKind::kMutex, dwDesiredAccess);
}

// Undoes one successful wait. A mutex taken three times needs three calls before another thread
// can get it.
BOOL ReleaseMutex(HANDLE hMutex) {
  auto object = ObjectOfKind(hMutex, ObjectKind::kMutex);
  if (!object) return FALSE;
  MutexState& state = object->header()->mutex;
  if (state.owner_pid != getpid() || state.owner_tid != OwnThreadId() || state.recursion == 0) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  // Must come before the unlock: afterwards a new owner may already have written its own ids, and
  // clearing them would wipe out its ownership.
  if (--state.recursion == 0) {
    state.owner_pid = 0;
    state.owner_tid = 0;
  }
  pthread_mutex_unlock(&state.mutex);
  return TRUE;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  CreateOptions options{ObjectKind::kEvent};
  options.manual_reset = bManualReset != FALSE;
  options.initial_state = bInitialState != FALSE;
  return CreateNamed(lpName, options, EVENT_ALL_ACCESS);
}

HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
  return OpenNamed(lpName, ObjectKind::kEvent, dwDesiredAccess);
}

BOOL SetEvent(HANDLE hEvent) {
  auto object = ObjectOfKind(hEvent, ObjectKind::kEvent);
  if (!object) return FALSE;
  EventState& event = object->header()->event;
  // A failed exchange reloads value, so the loop retries with the current word. From 0 the word
  // becomes 3; setting again without a reset gives 5, so the count rises even when the signal is
  // already up.
  std::uint32_t value = event.word.load(std::memory_order_relaxed);
  // Count the set (bits 1..31) and raise the signal bit in one step.
  while (!event.word.compare_exchange_weak(value, ((value + 2) & ~1u) | 1u, std::memory_order_acq_rel)) {
  }
  // Wakes all sleepers for both kinds of event; WaitEvent then decides who may return.
  FutexWakeAll(&event.word);
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  auto object = ObjectOfKind(hEvent, ObjectKind::kEvent);
  if (!object) return FALSE;
  // Clears only the signal bit. The count has to survive, or a manual-reset waiter could miss a
  // set that was quickly followed by a reset.
  object->header()->event.word.fetch_and(~1u, std::memory_order_acq_rel);
  return TRUE;
}
