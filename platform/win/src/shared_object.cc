// Named kernel objects in POSIX shared memory.
//
// Every object is a file in /dev/shm named "<namespace>.<kind-of-name>.<encoded name>". Its first
// page (SharedHeader) holds a robust process-shared lock, the object's state and a table of
// reference slots, one per process (pid + start time). An object is published complete: it is
// built under a temporary name and then hard-linked to its real name, so a name never shows a
// half-built object. Whoever drops the last reference of a live process marks the header destroyed
// and unlinks the name; a process that opened the old file meanwhile sees the mark and retries.
// References of dead processes do not count, so an object left by killed processes is recognised
// as stale on the next create or open and replaced.

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <set>

#include "handle_internal.h"
#include "utf_internal.h"
#include "win/error.h"

namespace winstub::kernel_detail {
namespace {

constexpr const char* kShmDir = "/dev/shm/";
constexpr std::size_t kMaxWindowsName = MAX_PATH;
constexpr std::size_t kMaxEncodedName = 160;

// Serialises attaching within this process, so that two threads opening one object share one
// attachment. Always taken before an object's header lock.
std::mutex& AttachMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Attachments of this process, by object id: one mapping per object and process.
struct Attachments {
  std::mutex mutex;
  std::map<std::uint64_t, std::weak_ptr<SharedObject>> by_id;
};
Attachments& GetAttachments() {
  static Attachments* attachments = new Attachments;
  return *attachments;
}

std::uint64_t RandomId() {
  std::uint64_t value = 0;
  while (value == 0) {
    if (getrandom(&value, sizeof(value), 0) != sizeof(value)) {
      static std::atomic<std::uint64_t> counter{0};
      value = (static_cast<std::uint64_t>(getpid()) << 40) ^ (++counter) ^
              static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&value));
    }
  }
  return value;
}

// Keeps [A-Za-z0-9._-]; every other byte of the UTF-8 form becomes "+HH". Injective, and never
// yields "/" or a name of its own ("." or "..") since a prefix always comes first.
std::string Encode(const std::string& utf8) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : utf8) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '+';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string HashHex(const std::string& text) {
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  char buffer[17];
  std::snprintf(buffer, sizeof(buffer), "%016llx", static_cast<unsigned long long>(hash));
  return buffer;
}

std::string LimitLength(const std::string& encoded) {
  if (encoded.size() <= kMaxEncodedName) return encoded;
  return encoded.substr(0, kMaxEncodedName - 17) + "~" + HashHex(encoded);
}

bool StartsWithNoCase(const wchar_t* text, const wchar_t* prefix) {
  for (; *prefix; ++text, ++prefix) {
    if (*text == 0) return false;
    if (std::towlower(*text) != std::towlower(*prefix)) return false;
  }
  return true;
}

std::size_t FileSizeFor(const CreateOptions& options) {
  if (options.kind != ObjectKind::kSection) return kHeaderSize;
  return kHeaderSize + static_cast<std::size_t>(options.data_size);
}

bool SameFile(int fd, const std::string& path) {
  struct stat a {}, b {};
  if (fstat(fd, &a) != 0 || stat(path.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Counts live references; forgets the slots of processes that have ended. Under header->lock.
std::uint64_t PruneAndCount(SharedHeader* header) {
  std::uint64_t total = 0;
  pid_t self = getpid();
  for (ReferenceSlot& slot : header->slots) {
    if (slot.pid == 0) continue;
    bool alive = slot.pid == self ? slot.start_time == OwnStartTime()
                                  : ProcessStartTime(slot.pid) == slot.start_time;
    if (!alive || slot.count == 0) {
      slot = ReferenceSlot{};
      continue;
    }
    total += slot.count;
  }
  return total;
}

ReferenceSlot* FindSlot(SharedHeader* header, pid_t pid, std::uint64_t start_time, bool create) {
  ReferenceSlot* free_slot = nullptr;
  for (ReferenceSlot& slot : header->slots) {
    if (slot.pid == pid && slot.start_time == start_time) return &slot;
    if (slot.pid == 0 && !free_slot) free_slot = &slot;
  }
  if (!create || !free_slot) return nullptr;
  *free_slot = ReferenceSlot{pid, 0, start_time};
  return free_slot;
}

// Marks the object destroyed and removes its name when the name still refers to it.
// Under header->lock.
void DestroyLocked(SharedHeader* header, int fd, const std::string& shared_name) {
  header->destroyed = 1;
  std::string path = SharedMemoryPath(shared_name);
  if (SameFile(fd, path)) unlink(path.c_str());
}

void UnmapHeader(SharedHeader* header, int fd) {
  munmap(header, kHeaderSize);
  close(fd);
}

std::shared_ptr<SharedObject> FindAttachment(std::uint64_t id) {
  Attachments& attachments = GetAttachments();
  std::lock_guard lock(attachments.mutex);
  auto it = attachments.by_id.find(id);
  if (it == attachments.by_id.end()) return nullptr;
  std::shared_ptr<SharedObject> object = it->second.lock();
  if (object && object->attached_pid() != getpid()) return nullptr;
  return object;
}

std::shared_ptr<SharedObject> MakeAttachment(int fd, SharedHeader* header,
                                             const std::string& shared_name) {
  auto object = std::make_shared<SharedObject>(fd, header, shared_name);
  Attachments& attachments = GetAttachments();
  std::lock_guard lock(attachments.mutex);
  attachments.by_id[header->object_id] = object;
  return object;
}

// Maps the header of a published object's file; null (with nothing left open) when the file is
// missing, too short to be one of ours or not yet marked complete.
SharedHeader* MapPublishedHeader(const std::string& path, int* fd_out) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < kHeaderSize) {
    close(fd);
    return nullptr;
  }
  void* address = mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  auto* header = static_cast<SharedHeader*>(address);
  if (header->magic.load(std::memory_order_acquire) != kObjectMagic) {
    UnmapHeader(header, fd);
    return nullptr;
  }
  *fd_out = fd;
  return header;
}

// Maps the live object `object_id` of `kind` in which this process holds a pending reference, and
// returns with its header locked and this process's slot; null (with nothing left open) otherwise.
ReferenceSlot* LockPendingSlot(const std::string& shared_name, std::uint64_t object_id, ObjectKind kind,
                               SharedHeader** header_out, int* fd_out) {
  int fd = -1;
  SharedHeader* header = MapPublishedHeader(SharedMemoryPath(shared_name), &fd);
  if (!header) return nullptr;
  LockRobust(&header->lock);
  ReferenceSlot* slot = FindSlot(header, getpid(), OwnStartTime(), false);
  if (header->destroyed || header->object_id != object_id ||
      header->kind != static_cast<std::uint32_t>(kind) || !slot || slot->count == 0) {
    pthread_mutex_unlock(&header->lock);
    UnmapHeader(header, fd);
    return nullptr;
  }
  *header_out = header;
  *fd_out = fd;
  return slot;
}

enum class AttachResult { kAttached, kRetry, kFailed };

// Attaches to the object behind an open file of the namespace.
AttachResult AttachExisting(int fd, const std::string& shared_name, ObjectKind kind,
                            std::shared_ptr<SharedObject>* out, DWORD* error) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < kHeaderSize) {
    // Not one of ours (objects are published complete): take the name back.
    std::string path = SharedMemoryPath(shared_name);
    if (SameFile(fd, path)) unlink(path.c_str());
    close(fd);
    return AttachResult::kRetry;
  }
  void* address = mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    close(fd);
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return AttachResult::kFailed;
  }
  auto* header = static_cast<SharedHeader*>(address);
  if (header->magic.load(std::memory_order_acquire) != kObjectMagic) {
    std::string path = SharedMemoryPath(shared_name);
    if (SameFile(fd, path)) unlink(path.c_str());
    UnmapHeader(header, fd);
    return AttachResult::kRetry;
  }
  LockRobust(&header->lock);
  if (header->destroyed) {
    pthread_mutex_unlock(&header->lock);
    UnmapHeader(header, fd);
    return AttachResult::kRetry;
  }
  if (PruneAndCount(header) == 0) {
    // Every holder has died: the object is stale.
    DestroyLocked(header, fd, shared_name);
    pthread_mutex_unlock(&header->lock);
    UnmapHeader(header, fd);
    return AttachResult::kRetry;
  }
  if (header->kind != static_cast<std::uint32_t>(kind)) {
    pthread_mutex_unlock(&header->lock);
    UnmapHeader(header, fd);
    *error = ERROR_INVALID_HANDLE;  // the name belongs to an object of another type
    return AttachResult::kFailed;
  }
  if (std::shared_ptr<SharedObject> existing = FindAttachment(header->object_id)) {
    pthread_mutex_unlock(&header->lock);
    UnmapHeader(header, fd);
    *out = existing;
    return AttachResult::kAttached;
  }
  ReferenceSlot* slot = FindSlot(header, getpid(), OwnStartTime(), true);
  if (!slot) {
    pthread_mutex_unlock(&header->lock);
    UnmapHeader(header, fd);
    *error = ERROR_NO_SYSTEM_RESOURCES;
    return AttachResult::kFailed;
  }
  ++slot->count;
  pthread_mutex_unlock(&header->lock);
  *out = MakeAttachment(fd, header, shared_name);
  return AttachResult::kAttached;
}

// Builds a complete object under a temporary name and links it to shared_name. Returns kRetry
// when the name appeared meanwhile.
AttachResult CreateNew(const std::string& shared_name, const CreateOptions& options,
                       std::shared_ptr<SharedObject>* out, DWORD* error) {
  static std::atomic<std::uint32_t> counter{0};
  std::string temp = ObjectNamespace() + ".tmp." + std::to_string(getpid()) + "." +
                     std::to_string(++counter);
  std::string temp_path = SharedMemoryPath(temp);
  int fd = open(temp_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_NOT_ENOUGH_MEMORY;
    return AttachResult::kFailed;
  }
  auto fail = [&](DWORD code) {
    unlink(temp_path.c_str());
    close(fd);
    *error = code;
    return AttachResult::kFailed;
  };
  if (ftruncate(fd, static_cast<off_t>(FileSizeFor(options))) != 0) return fail(ERROR_NOT_ENOUGH_MEMORY);
  void* address = mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) return fail(ERROR_NOT_ENOUGH_MEMORY);
  auto* header = new (address) SharedHeader();
  header->kind = static_cast<std::uint32_t>(options.kind);
  header->object_id = RandomId();
  header->data_size = options.data_size;
  header->protect = options.protect;
  InitRobustMutex(&header->lock, false);
  header->slots[0] = ReferenceSlot{getpid(), 1, OwnStartTime()};
  if (options.kind == ObjectKind::kMutex) {
    InitRobustMutex(&header->mutex.mutex, true);
    if (options.initial_owner) {
      // Not yet published, so it cannot be held: a try-lock takes it.
      pthread_mutex_trylock(&header->mutex.mutex);
      header->mutex.owner_pid = getpid();
      header->mutex.owner_tid = OwnThreadId();
      header->mutex.recursion = 1;
    }
  } else if (options.kind == ObjectKind::kEvent) {
    header->event.manual_reset = options.manual_reset ? 1 : 0;
    header->event.word.store(options.initial_state ? 1 : 0);
  }
  header->magic.store(kObjectMagic, std::memory_order_release);
  std::string path = SharedMemoryPath(shared_name);
  if (link(temp_path.c_str(), path.c_str()) != 0) {
    int link_error = errno;
    if (options.kind == ObjectKind::kMutex && options.initial_owner)
      pthread_mutex_unlock(&header->mutex.mutex);
    munmap(header, kHeaderSize);
    if (link_error == EEXIST) {
      unlink(temp_path.c_str());
      close(fd);
      return AttachResult::kRetry;
    }
    return fail(link_error == EACCES || link_error == EPERM ? ERROR_ACCESS_DENIED
                                                            : ERROR_NOT_ENOUGH_MEMORY);
  }
  unlink(temp_path.c_str());
  *out = MakeAttachment(fd, header, shared_name);
  return AttachResult::kAttached;
}

std::string AnonymousName() {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%016llx", static_cast<unsigned long long>(RandomId()));
  return ObjectNamespace() + ".anon." + buffer;
}

std::set<std::string>& SweptNamespaces() {
  static auto* swept = new std::set<std::string>;
  return *swept;
}

void SweepOnce() {
  static std::mutex mutex;
  std::string ns = ObjectNamespace();
  {
    std::lock_guard lock(mutex);
    if (!SweptNamespaces().insert(ns).second) return;
  }
  SweepNamespace();
}

}  // namespace

// --- Text and processes ---------------------------------------------------------------------

std::string ToUtf8(const wchar_t* text) { return orvik_win_internal::WideToUtf8(text); }

std::string ToUtf8(const std::wstring& text) { return ToUtf8(text.c_str()); }

std::wstring ToWide(const std::string& text) { return orvik_win_internal::Utf8ToWide(text); }

std::uint64_t ProcessStartTime(pid_t pid, bool include_ended) {
  if (pid <= 0) return 0;
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[1024];
  ssize_t n = read(fd, buffer, sizeof(buffer) - 1);
  close(fd);
  if (n <= 0) return 0;
  buffer[n] = 0;
  // Fields after the command name, which is in parentheses and may hold anything.
  char* p = std::strrchr(buffer, ')');
  if (!p) return 0;
  p += 2;  // ") "
  char state = *p;
  if (!include_ended && (state == 'Z' || state == 'X' || state == 'x')) return 0;
  // Field 3 is the state; the start time is field 22.
  for (int field = 3; field < 22; ++field) {
    p = std::strchr(p, ' ');
    if (!p) return 0;
    ++p;
  }
  return std::strtoull(p, nullptr, 10);
}

std::uint64_t OwnStartTime() {
  static std::atomic<pid_t> cached_pid{0};
  static std::atomic<std::uint64_t> cached{0};
  pid_t self = getpid();
  if (cached_pid.load() != self) {
    cached.store(ProcessStartTime(self));
    cached_pid.store(self);
  }
  return cached.load();
}

pid_t OwnThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// --- Names ------------------------------------------------------------------------------------

std::string ObjectNamespace() {
  const char* value = std::getenv("ORVIK_OBJECT_NAMESPACE");
  std::string ns = value && *value ? value : "orvik-" + std::to_string(getuid());
  // No "." in the prefix: the first "." ends it, so one namespace never sees another's objects.
  std::string encoded;
  for (char c : Encode(ns)) encoded += c == '.' ? std::string("+2E") : std::string(1, c);
  ns = encoded;
  if (ns.size() > 64) ns = ns.substr(0, 47) + "~" + HashHex(ns);
  return ns;
}

std::string SharedNameFor(const wchar_t* windows_name, DWORD* error) {
  std::size_t length = std::wcslen(windows_name);
  if (length > kMaxWindowsName) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return {};
  }
  // "Global\" and "Local\" are two namespaces; a name without either is in the local one.
  const wchar_t* rest = windows_name;
  const char* scope = "L";
  if (StartsWithNoCase(windows_name, L"Global\\")) {
    rest += 7;
    scope = "G";
  } else if (StartsWithNoCase(windows_name, L"Local\\")) {
    rest += 6;
  }
  if (std::wcschr(rest, L'\\')) {
    *error = ERROR_BAD_PATHNAME;
    return {};
  }
  return ObjectNamespace() + "." + scope + "." + LimitLength(Encode(ToUtf8(rest)));
}

std::string SharedMemoryPath(const std::string& shared_name) { return kShmDir + shared_name; }

// --- Robust mutexes ---------------------------------------------------------------------------

void InitRobustMutex(pthread_mutex_t* mutex, bool recursive) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

void LockRobust(pthread_mutex_t* mutex) {
  if (pthread_mutex_lock(mutex) == EOWNERDEAD) pthread_mutex_consistent(mutex);
}

// --- Objects ----------------------------------------------------------------------------------

SharedObject::SharedObject(int fd, SharedHeader* header, std::string shared_name)
    : fd_(fd), header_(header), shared_name_(std::move(shared_name)), attached_pid_(getpid()) {}

SharedObject::~SharedObject() {
  {
    Attachments& attachments = GetAttachments();
    std::lock_guard lock(attachments.mutex);
    auto it = attachments.by_id.find(header_->object_id);
    if (it != attachments.by_id.end() && it->second.expired()) attachments.by_id.erase(it);
  }
  bool keep_mapping = false;
  if (attached_pid_ == getpid()) {
    LockRobust(&header_->lock);
    if (ReferenceSlot* slot = FindSlot(header_, getpid(), OwnStartTime(), false)) {
      if (slot->count > 0) --slot->count;
      if (slot->count == 0) *slot = ReferenceSlot{};
    }
    const bool last_anywhere = PruneAndCount(header_) == 0;
    if (last_anywhere && !header_->destroyed) DestroyLocked(header_, fd_, shared_name_);
    pthread_mutex_unlock(&header_->lock);
    if (kind() == ObjectKind::kMutex) {
      // As on Windows, closing a handle does not release the mutex: while other processes hold
      // handles, its owning thread keeps it until that thread ends, and a waiter then gets
      // WAIT_ABANDONED. Only the last handle anywhere ends the object, and the ownership with it.
      if (last_anywhere) ReleaseOwnedMutexAtClose(*this);
      // A mutex still owned by a thread of this process stays mapped: the thread's robust list
      // points into it.
      keep_mapping = header_->mutex.owner_pid == getpid();
    }
  }
  if (keep_mapping) {
    close(fd_);
    return;
  }
  UnmapHeader(header_, fd_);
}

bool SharedObject::AddReferenceFor(pid_t pid, std::uint64_t start_time) {
  LockRobust(&header_->lock);
  ReferenceSlot* slot = header_->destroyed ? nullptr : FindSlot(header_, pid, start_time, true);
  if (slot) ++slot->count;
  pthread_mutex_unlock(&header_->lock);
  return slot != nullptr;
}

void SharedObject::DropReferenceFor(pid_t pid, std::uint64_t start_time) {
  LockRobust(&header_->lock);
  if (ReferenceSlot* slot = FindSlot(header_, pid, start_time, false)) {
    if (slot->count > 0) --slot->count;
    if (slot->count == 0) *slot = ReferenceSlot{};
  }
  pthread_mutex_unlock(&header_->lock);
}

std::shared_ptr<SharedObject> CreateSharedObject(const wchar_t* name, const CreateOptions& options,
                                                 bool* existed, DWORD* error) {
  *existed = false;
  SweepOnce();
  bool named = name && *name;
  std::string shared_name = named ? SharedNameFor(name, error) : AnonymousName();
  if (shared_name.empty()) return nullptr;
  std::string path = SharedMemoryPath(shared_name);
  std::lock_guard attach(AttachMutex());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::shared_ptr<SharedObject> object;
    if (named) {
      int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      if (fd >= 0) {
        AttachResult result = AttachExisting(fd, shared_name, options.kind, &object, error);
        if (result == AttachResult::kFailed) return nullptr;
        if (result == AttachResult::kAttached) {
          *existed = true;
          return object;
        }
        continue;
      }
      if (errno != ENOENT) {
        *error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE;
        return nullptr;
      }
    }
    AttachResult result = CreateNew(shared_name, options, &object, error);
    if (result == AttachResult::kFailed) return nullptr;
    if (result == AttachResult::kAttached) return object;
    if (!named) shared_name = AnonymousName(), path = SharedMemoryPath(shared_name);
  }
  *error = ERROR_NOT_ENOUGH_MEMORY;
  return nullptr;
}

std::shared_ptr<SharedObject> OpenSharedObject(const wchar_t* name, ObjectKind kind, DWORD* error) {
  if (!name || !*name) {
    *error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  SweepOnce();
  std::string shared_name = SharedNameFor(name, error);
  if (shared_name.empty()) return nullptr;
  std::string path = SharedMemoryPath(shared_name);
  std::lock_guard attach(AttachMutex());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      *error = errno == ENOENT ? ERROR_FILE_NOT_FOUND
               : errno == EACCES ? ERROR_ACCESS_DENIED
                                 : ERROR_INVALID_HANDLE;
      return nullptr;
    }
    std::shared_ptr<SharedObject> object;
    AttachResult result = AttachExisting(fd, shared_name, kind, &object, error);
    if (result == AttachResult::kAttached) return object;
    if (result == AttachResult::kFailed) return nullptr;
  }
  *error = ERROR_FILE_NOT_FOUND;
  return nullptr;
}

std::shared_ptr<SharedObject> AdoptSharedObject(const std::string& shared_name,
                                                std::uint64_t object_id, ObjectKind kind) {
  std::lock_guard attach(AttachMutex());
  SharedHeader* header = nullptr;
  int fd = -1;
  ReferenceSlot* slot = LockPendingSlot(shared_name, object_id, kind, &header, &fd);
  if (!slot) return nullptr;
  std::shared_ptr<SharedObject> existing = FindAttachment(object_id);
  if (existing) --slot->count;  // this process already holds its attachment reference
  pthread_mutex_unlock(&header->lock);
  if (existing) {
    UnmapHeader(header, fd);
    return existing;
  }
  return MakeAttachment(fd, header, shared_name);
}

std::shared_ptr<SharedObject> AttachPendingSharedObject(const std::string& shared_name,
                                                       std::uint64_t object_id, ObjectKind kind) {
  std::shared_ptr<SharedObject> existing = FindAttachment(object_id);
  if (existing) return existing;
  std::lock_guard attach(AttachMutex());
  SharedHeader* header = nullptr;
  int fd = -1;
  ReferenceSlot* slot = LockPendingSlot(shared_name, object_id, kind, &header, &fd);
  if (!slot) return nullptr;
  ++slot->count;  // the attachment's own reference; the pending one stays with its handle
  pthread_mutex_unlock(&header->lock);
  return MakeAttachment(fd, header, shared_name);
}

bool DropPendingReference(const std::string& shared_name, std::uint64_t object_id, pid_t pid,
                          std::uint64_t start_time) {
  int fd = -1;
  SharedHeader* header = MapPublishedHeader(SharedMemoryPath(shared_name), &fd);
  if (!header) return false;
  bool dropped = false;
  LockRobust(&header->lock);
  if (!header->destroyed && header->object_id == object_id) {
    if (ReferenceSlot* slot = FindSlot(header, pid, start_time, false); slot && slot->count > 0) {
      if (--slot->count == 0) *slot = ReferenceSlot{};
      dropped = true;
    }
    if (PruneAndCount(header) == 0) DestroyLocked(header, fd, shared_name);
  }
  pthread_mutex_unlock(&header->lock);
  UnmapHeader(header, fd);
  return dropped;
}

std::vector<std::string> NamespaceObjectNames() {
  std::vector<std::string> names;
  std::string prefix = ObjectNamespace() + ".";
  DIR* dir = opendir(kShmDir);
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = name.substr(prefix.size());
    if (rest == "handles" || rest.compare(0, 4, "tmp.") == 0) continue;
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

void SweepNamespace() {
  std::string prefix = ObjectNamespace() + ".";
  std::vector<std::string> temps;
  DIR* dir = opendir(kShmDir);
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.compare(0, prefix.size() + 4, prefix + "tmp.") == 0) temps.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : temps) {
    // "<ns>.tmp.<pid>.<n>": left by a process that died while it built an object.
    pid_t pid = static_cast<pid_t>(std::atoi(name.c_str() + prefix.size() + 4));
    if (pid != getpid() && ProcessStartTime(pid) == 0) unlink(SharedMemoryPath(name).c_str());
  }
  for (const std::string& name : NamespaceObjectNames()) {
    int fd = -1;
    SharedHeader* header = MapPublishedHeader(SharedMemoryPath(name), &fd);
    if (!header) continue;
    LockRobust(&header->lock);
    if (!header->destroyed && PruneAndCount(header) == 0) DestroyLocked(header, fd, name);
    pthread_mutex_unlock(&header->lock);
    UnmapHeader(header, fd);
  }
}

}  // namespace winstub::kernel_detail
