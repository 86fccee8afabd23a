// Internals shared by the kernel-object sources of the Windows stand-in.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "win/handle_object.h"
#include "win/types.h"

namespace winstub {

// Handle table (handle_table.cc).
bool RegisterHandleObjectAt(HANDLE handle, std::shared_ptr<HandleObject> object);
// Registers a handle that DuplicateHandle made for this process.
HANDLE RegisterDuplicatedHandleObject(std::shared_ptr<HandleObject> object);
std::size_t HandleCountForTesting();
// The next local handle value is `value` when it is free (tests of code that sees a value again).
void SetNextHandleValueForTesting(std::uintptr_t value);

// Duplicated handle values (duplicate_registry.cc).
bool IsDuplicatedHandleValue(HANDLE handle);
// Takes the registry entry of a value duplicated into this process and builds its object, or
// null when the value was never duplicated into this process (forged, stale or consumed).
std::shared_ptr<HandleObject> ResolveDuplicatedHandle(HANDLE handle);
std::size_t PendingDuplicatedHandleCount();
// Builds the object of a value duplicated into this process with an attachment of its own,
// leaving the entry pending; null when no entry is addressed to this process.
std::shared_ptr<HandleObject> PeekDuplicatedHandle(HANDLE handle);
// Closes a value duplicated into another process that it has not used yet (the Windows idiom
// DuplicateHandle(process, value, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE)); false when
// there is no such entry (the process used or closed it, or never received it).
bool ClosePendingDuplicate(pid_t target_pid, std::uint64_t target_start, HANDLE handle);

namespace kernel_detail {

std::string ToUtf8(const wchar_t* text);
std::string ToUtf8(const std::wstring& text);
std::wstring ToWide(const std::string& text);

// Start time of a process (clock ticks since boot, as in /proc), or 0 when the process does not
// exist or has ended (zombie). Together with the pid it names one process for its whole life.
std::uint64_t ProcessStartTime(pid_t pid, bool include_ended = false);
std::uint64_t OwnStartTime();
pid_t OwnThreadId();

// --- Named shared objects ------------------------------------------------------------------

enum class ObjectKind : std::uint32_t { kMutex = 1, kEvent = 2, kSection = 3 };

// The namespace prefix of this process's named objects (environment ORVIK_OBJECT_NAMESPACE,
// default "orvik-" + uid), already reduced to characters valid in a shared-memory name.
std::string ObjectNamespace();
// Shared-memory name (no leading slash) for a Windows object name; empty when the name is not
// valid (error in *error).
std::string SharedNameFor(const wchar_t* windows_name, DWORD* error);
std::string SharedMemoryPath(const std::string& shared_name);

constexpr std::size_t kHeaderSize = 4096;
constexpr std::size_t kSlotCount = 64;
constexpr std::uint32_t kObjectMagic = 0x6b4f7752;  // written last when an object is complete

// One process's references to a shared object: its attachment and the duplicated handles
// addressed to it that it has not resolved yet.
struct ReferenceSlot {
  std::int32_t pid;
  std::uint32_t count;
  std::uint64_t start_time;
};

struct MutexState {
  pthread_mutex_t mutex;  // robust, process-shared, recursive: the ownership itself
  std::int32_t owner_pid;
  std::int32_t owner_tid;
  std::uint32_t recursion;
};

struct EventState {
  // Bit 0: signalled. Bits 1..31: count of SetEvent calls, so that a wait on a manual-reset event
  // set and reset again before the waiter ran still ends, as the set released it.
  std::atomic<std::uint32_t> word;
  std::uint32_t manual_reset;
};

// The first page of every shared object.
struct SharedHeader {
  std::atomic<std::uint32_t> magic;
  std::uint32_t kind;
  std::uint64_t object_id;
  std::uint64_t data_size;  // sections: bytes after the header page
  std::uint32_t protect;    // sections: PAGE_* value
  std::uint32_t destroyed;  // set under `lock` by the process that drops the last reference
  pthread_mutex_t lock;     // robust, process-shared: guards the fields and the slots
  ReferenceSlot slots[kSlotCount];
  MutexState mutex;
  EventState event;
};
static_assert(sizeof(SharedHeader) <= kHeaderSize);

// This process's attachment to a shared object. The last attachment in any process (counting the
// references of live processes only) unlinks the object's name.
class SharedObject {
 public:
  SharedObject(int fd, SharedHeader* header, std::string shared_name);
  ~SharedObject();
  SharedObject(const SharedObject&) = delete;
  SharedObject& operator=(const SharedObject&) = delete;

  SharedHeader* header() const { return header_; }
  int fd() const { return fd_; }
  const std::string& shared_name() const { return shared_name_; }
  ObjectKind kind() const { return static_cast<ObjectKind>(header_->kind); }
  std::uint64_t id() const { return header_->object_id; }
  // The process that made this attachment (a forked child inherits it without its references).
  pid_t attached_pid() const { return attached_pid_; }

  // Adds a reference for another process (a handle duplicated into it).
  bool AddReferenceFor(pid_t pid, std::uint64_t start_time);
  // Drops one such reference again (the duplication could not be completed).
  void DropReferenceFor(pid_t pid, std::uint64_t start_time);

 private:
  int fd_;
  SharedHeader* header_;
  std::string shared_name_;
  pid_t attached_pid_;
};

struct CreateOptions {
  ObjectKind kind;
  std::uint64_t data_size = 0;
  std::uint32_t protect = 0;
  bool initial_owner = false;     // mutex
  bool manual_reset = false;      // event
  bool initial_state = false;     // event
};

// Creates the object, or opens it when the name exists (*existed = true). A null or empty name
// makes an unnamed object (still reachable by duplicated handles). Null with *error on failure.
std::shared_ptr<SharedObject> CreateSharedObject(const wchar_t* name, const CreateOptions& options,
                                                 bool* existed, DWORD* error);
std::shared_ptr<SharedObject> OpenSharedObject(const wchar_t* name, ObjectKind kind, DWORD* error);
// Takes over the reference that another process added for this one (AddReferenceFor); fails when
// the object is gone or the name now holds another object.
std::shared_ptr<SharedObject> AdoptSharedObject(const std::string& shared_name,
                                                std::uint64_t object_id, ObjectKind kind);

// Like AdoptSharedObject, but adds a reference of its own and leaves the pending one in place.
std::shared_ptr<SharedObject> AttachPendingSharedObject(const std::string& shared_name,
                                                       std::uint64_t object_id, ObjectKind kind);

// Drops a reference added for another process that it never took over.
bool DropPendingReference(const std::string& shared_name, std::uint64_t object_id, pid_t pid,
                          std::uint64_t start_time);

std::size_t LiveViewCount();

// Removes objects of the namespace whose every holder has died, and left-over temporary files.
void SweepNamespace();
std::vector<std::string> NamespaceObjectNames();

// Locks a robust process-shared mutex; a holder that died leaves it consistent for us (the state
// it guards is always valid between single stores).
void LockRobust(pthread_mutex_t* mutex);
void InitRobustMutex(pthread_mutex_t* mutex, bool recursive);

// Mutex operations used by waits and by the last close.
void ReleaseOwnedMutexAtClose(SharedObject& object);
// Waits for a mutex or event: WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED (with the
// last error set).
DWORD WaitSharedObject(SharedObject& object, DWORD timeout_ms);

// --- Handles ----------------------------------------------------------------------------------

// A handle to a mutex, event or section: the process's attachment plus the handle's access.
class KernelHandle : public HandleObject {
 public:
  KernelHandle(std::shared_ptr<SharedObject> object, DWORD access)
      : object_(std::move(object)), access_(access) {}
  const std::shared_ptr<SharedObject>& object() const { return object_; }
  DWORD access() const { return access_; }

 private:
  std::shared_ptr<SharedObject> object_;
  DWORD access_;
};

// What a process handle refers to; shared by the handles of one CreateProcessW call.
class ProcessState {
 public:
  ProcessState(pid_t pid, std::uint64_t start_time, bool child);
  ~ProcessState();
  pid_t pid() const { return pid_; }
  std::uint64_t start_time() const { return start_time_; }
  // Waits up to timeout_ms (INFINITE allowed) for the end of the process; true when it ended.
  bool WaitForExit(DWORD timeout_ms);
  // Exit code when known (the process ended and it is our child, or we terminated it).
  std::optional<DWORD> ExitCode();
  bool HasEnded();
  bool Terminate(DWORD exit_code);

 private:
  void CollectLocked();

  pid_t pid_;
  std::uint64_t start_time_;
  bool child_;
  int pidfd_;
  std::mutex mutex_;
  bool ended_ = false;
  std::optional<DWORD> exit_code_;
  std::optional<DWORD> terminate_code_;
};

class ProcessHandle : public HandleObject {
 public:
  ProcessHandle(std::shared_ptr<ProcessState> state, DWORD access)
      : state_(std::move(state)), access_(access) {}
  const std::shared_ptr<ProcessState>& state() const { return state_; }
  DWORD access() const { return access_; }

 private:
  std::shared_ptr<ProcessState> state_;
  DWORD access_;
};

// Opens a process by id; null with *error (ERROR_INVALID_PARAMETER when there is none).
std::shared_ptr<ProcessState> OpenProcessState(pid_t pid, std::uint64_t expected_start,
                                               DWORD* error);
// The process a handle stands for (the pseudo handle of the current process included), or null.
std::shared_ptr<ProcessState> ProcessFromHandle(HANDLE handle, DWORD* access);
std::shared_ptr<ProcessState> CurrentProcessState();

// Duplicates a kernel or process handle into another process; the returned value is resolved by
// that process on its first use.
HANDLE DuplicateIntoProcess(const std::shared_ptr<HandleObject>& object, DWORD access,
                            const ProcessState& target, DWORD* error);

}  // namespace kernel_detail
}  // namespace winstub
