// Handles duplicated into another process.
//
// The value written by DuplicateHandle for another process is a token: bit 46 set, 44 random bits,
// the low two bits clear, so it never equals a local handle value (those stay below 2^30). The
// duplicating process records the token in the namespace's registry (shared memory
// "<namespace>.handles") together with the target's pid and start time, the object's
// shared-memory name and id and the handle's access, and adds a reference for the target to the
// object. The target resolves the token on its first use (any call that looks a handle up,
// CloseHandle included): it takes the entry addressed to itself, checks that the name still holds
// the same object, adopts the reference and keeps the token as its handle value. A token that was
// never addressed to this process (forged, meant for another process, already closed) finds no
// entry and fails with ERROR_INVALID_HANDLE. Entries for processes that have ended are dropped, and
// their references stop counting with them. The registry is unlinked when its last entry goes.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "handle_internal.h"
#include "win/error.h"
#include "win/process.h"

namespace winstub {
namespace {

using namespace kernel_detail;

constexpr std::uintptr_t kTokenTag = std::uintptr_t{1} << 46;
constexpr std::uintptr_t kTokenMask = ~((std::uintptr_t{1} << 47) - 1);
constexpr std::size_t kEntryCount = 1024;
constexpr std::uint32_t kRegistryMagic = 0x6744e452;
constexpr std::uint32_t kProcessKind = 100;

struct Entry {
  std::uint64_t token;  // 0: free
  std::int32_t target_pid;
  std::uint32_t kind;   // ObjectKind, or kProcessKind
  std::uint64_t target_start;
  std::uint64_t object_id;  // process entries: the process's start time
  std::uint32_t access;
  std::int32_t process_pid;  // process entries
  char shared_name[224];
};

struct Registry {
  std::atomic<std::uint32_t> magic;
  std::uint32_t destroyed;
  std::uint32_t used;
  pthread_mutex_t lock;
  Entry entries[kEntryCount];
};

std::string RegistryName() { return ObjectNamespace() + ".handles"; }

struct OpenRegistry {
  int fd = -1;
  Registry* registry = nullptr;
  std::string path;

  ~OpenRegistry() {
    if (registry) munmap(registry, sizeof(Registry));
    if (fd >= 0) close(fd);
  }
};

bool SameFile(int fd, const std::string& path) {
  struct stat a {}, b {};
  if (fstat(fd, &a) != 0 || stat(path.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool MapRegistry(OpenRegistry& open_registry) {
  struct stat st {};
  if (fstat(open_registry.fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < sizeof(Registry))
    return false;
  void* address =
      mmap(nullptr, sizeof(Registry), PROT_READ | PROT_WRITE, MAP_SHARED, open_registry.fd, 0);
  if (address == MAP_FAILED) return false;
  open_registry.registry = static_cast<Registry*>(address);
  return open_registry.registry->magic.load(std::memory_order_acquire) == kRegistryMagic;
}

// Opens the registry, creating it when `create`; returns it locked and not destroyed.
bool LockRegistry(OpenRegistry& out, bool create) {
  std::string name = RegistryName();
  out.path = SharedMemoryPath(name);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    OpenRegistry current;
    current.path = out.path;
    current.fd = open(current.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (current.fd < 0) {
      if (errno != ENOENT || !create) return false;
      static std::atomic<std::uint32_t> counter{0};
      std::string temp_path = SharedMemoryPath(ObjectNamespace() + ".tmp." +
                                               std::to_string(getpid()) + ".r" +
                                               std::to_string(++counter));
      int fd = open(temp_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) return false;
      if (ftruncate(fd, sizeof(Registry)) != 0) {
        unlink(temp_path.c_str());
        close(fd);
        return false;
      }
      void* address = mmap(nullptr, sizeof(Registry), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (address == MAP_FAILED) {
        unlink(temp_path.c_str());
        close(fd);
        return false;
      }
      auto* registry = static_cast<Registry*>(address);
      InitRobustMutex(&registry->lock, false);
      registry->magic.store(kRegistryMagic, std::memory_order_release);
      bool linked = link(temp_path.c_str(), current.path.c_str()) == 0;
      unlink(temp_path.c_str());
      munmap(address, sizeof(Registry));
      close(fd);
      if (!linked && errno != EEXIST) return false;
      continue;
    }
    if (!MapRegistry(current)) {
      if (SameFile(current.fd, current.path)) unlink(current.path.c_str());
      continue;
    }
    LockRobust(&current.registry->lock);
    if (current.registry->destroyed) {
      pthread_mutex_unlock(&current.registry->lock);
      continue;
    }
    std::swap(out.fd, current.fd);
    std::swap(out.registry, current.registry);
    return true;
  }
  return false;
}

// Drops entries of ended targets and counts the rest. Under the registry's lock.
std::uint32_t PruneLocked(Registry* registry) {
  std::uint32_t used = 0;
  for (Entry& entry : registry->entries) {
    if (entry.token == 0) continue;
    if (ProcessStartTime(entry.target_pid) != entry.target_start) {
      entry = Entry{};
      continue;
    }
    ++used;
  }
  registry->used = used;
  return used;
}

// Removes the registry when nothing is left in it, and unlocks it.
void UnlockRegistry(OpenRegistry& open_registry) {
  Registry* registry = open_registry.registry;
  if (PruneLocked(registry) == 0) {
    registry->destroyed = 1;
    if (SameFile(open_registry.fd, open_registry.path)) unlink(open_registry.path.c_str());
  }
  pthread_mutex_unlock(&registry->lock);
}

std::uint64_t NewToken() {
  std::uint64_t random = 0;
  if (getrandom(&random, sizeof(random), 0) != sizeof(random)) {
    static std::atomic<std::uint64_t> counter{0};
    random = (static_cast<std::uint64_t>(getpid()) << 20) ^ ++counter ^
             static_cast<std::uint64_t>(time(nullptr)) << 32;
  }
  return kTokenTag | ((random & ((std::uint64_t{1} << 44) - 1)) << 2);
}

}  // namespace

bool IsDuplicatedHandleValue(HANDLE handle) {
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  return (value & kTokenMask) == 0 && (value & kTokenTag) != 0 && (value & 3) == 0;
}

std::shared_ptr<HandleObject> ResolveDuplicatedHandle(HANDLE handle) {
  auto token = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
  OpenRegistry open_registry;
  if (!LockRegistry(open_registry, false)) return nullptr;
  Entry found{};
  for (Entry& entry : open_registry.registry->entries) {
    if (entry.token == token && entry.target_pid == getpid() &&
        entry.target_start == OwnStartTime()) {
      found = entry;
      entry = Entry{};
      break;
    }
  }
  UnlockRegistry(open_registry);
  if (found.token == 0) return nullptr;
  if (found.kind == kProcessKind) {
    DWORD error = ERROR_SUCCESS;
    auto state = OpenProcessState(found.process_pid, found.object_id, &error);
    if (!state) return nullptr;
    return std::make_shared<ProcessHandle>(std::move(state), found.access);
  }
  found.shared_name[sizeof(found.shared_name) - 1] = 0;
  std::string name = found.shared_name;
  // Only objects of this namespace, and never a path.
  std::string prefix = ObjectNamespace() + ".";
  if (name.compare(0, prefix.size(), prefix) != 0 || name.find('/') != std::string::npos)
    return nullptr;
  auto object = AdoptSharedObject(name, found.object_id,
                                  static_cast<ObjectKind>(found.kind));
  if (!object) return nullptr;
  return std::make_shared<KernelHandle>(std::move(object), found.access);
}

std::shared_ptr<HandleObject> PeekDuplicatedHandle(HANDLE handle) {
  auto token = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
  OpenRegistry open_registry;
  if (!LockRegistry(open_registry, false)) return nullptr;
  Entry found{};
  for (Entry& entry : open_registry.registry->entries) {
    if (entry.token == token && entry.target_pid == getpid() &&
        entry.target_start == OwnStartTime()) {
      found = entry;
      break;
    }
  }
  UnlockRegistry(open_registry);
  if (found.token == 0 || found.kind == kProcessKind) return nullptr;
  found.shared_name[sizeof(found.shared_name) - 1] = 0;
  std::string name = found.shared_name;
  std::string prefix = ObjectNamespace() + ".";
  if (name.compare(0, prefix.size(), prefix) != 0 || name.find('/') != std::string::npos)
    return nullptr;
  auto object = AttachPendingSharedObject(name, found.object_id, static_cast<ObjectKind>(found.kind));
  if (!object) return nullptr;
  return std::make_shared<KernelHandle>(std::move(object), found.access);
}

bool ClosePendingDuplicate(pid_t target_pid, std::uint64_t target_start, HANDLE handle) {
  auto token = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
  OpenRegistry open_registry;
  if (!LockRegistry(open_registry, false)) return false;
  Entry found{};
  for (Entry& entry : open_registry.registry->entries) {
    if (entry.token == token && entry.target_pid == target_pid && entry.target_start == target_start) {
      found = entry;
      entry = Entry{};
      break;
    }
  }
  UnlockRegistry(open_registry);
  if (found.token == 0) return false;
  if (found.kind == kProcessKind) return true;
  found.shared_name[sizeof(found.shared_name) - 1] = 0;
  DropPendingReference(found.shared_name, found.object_id, target_pid, target_start);
  return true;
}

std::size_t PendingDuplicatedHandleCount() {
  OpenRegistry open_registry;
  if (!LockRegistry(open_registry, false)) return 0;
  std::size_t count = PruneLocked(open_registry.registry);
  UnlockRegistry(open_registry);
  return count;
}

namespace kernel_detail {

HANDLE DuplicateIntoProcess(const std::shared_ptr<HandleObject>& object, DWORD access,
                            const ProcessState& target, DWORD* error) {
  Entry entry{};
  entry.target_pid = target.pid();
  entry.target_start = target.start_time();
  entry.access = access;
  if (entry.target_start == 0 || ProcessStartTime(target.pid()) != target.start_time()) {
    *error = ERROR_INVALID_HANDLE;  // the target has ended
    return nullptr;
  }
  std::shared_ptr<SharedObject> shared;
  if (auto kernel = std::dynamic_pointer_cast<KernelHandle>(object)) {
    shared = kernel->object();
    if (shared->shared_name().size() >= sizeof(entry.shared_name)) {
      *error = ERROR_FILENAME_EXCED_RANGE;
      return nullptr;
    }
    entry.kind = static_cast<std::uint32_t>(shared->kind());
    entry.object_id = shared->id();
    std::memcpy(entry.shared_name, shared->shared_name().data(), shared->shared_name().size());
  } else if (auto process = std::dynamic_pointer_cast<ProcessHandle>(object)) {
    entry.kind = kProcessKind;
    entry.process_pid = process->state()->pid();
    entry.object_id = process->state()->start_time();
  } else {
    *error = ERROR_NOT_SUPPORTED;  // files and other local objects do not cross processes
    return nullptr;
  }
  if (shared && !shared->AddReferenceFor(target.pid(), target.start_time())) {
    *error = ERROR_NO_SYSTEM_RESOURCES;
    return nullptr;
  }
  OpenRegistry open_registry;
  if (!LockRegistry(open_registry, true)) {
    if (shared) shared->DropReferenceFor(target.pid(), target.start_time());
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  Entry* free_entry = nullptr;
  for (;;) {
    entry.token = NewToken();
    bool clash = false;
    free_entry = nullptr;
    for (Entry& existing : open_registry.registry->entries) {
      if (existing.token == entry.token) clash = true;
      if (existing.token == 0 && !free_entry) free_entry = &existing;
    }
    if (!clash) break;
  }
  if (free_entry) *free_entry = entry;
  UnlockRegistry(open_registry);
  if (!free_entry) {
    if (shared) shared->DropReferenceFor(target.pid(), target.start_time());
    *error = ERROR_NO_SYSTEM_RESOURCES;
    return nullptr;
  }
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(entry.token));
}

}  // namespace kernel_detail
}  // namespace winstub
