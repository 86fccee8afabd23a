// Named pipes as Unix sequenced-packet sockets.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "pipes_internal.h"
#include "runtime_folder.h"
#include "utf_internal.h"
#include "win/kernel.h"
#include "win/pipes.h"

namespace winstub::pipes {
namespace {

// Marks the blocks made by ConvertStringSecurityDescriptorToSecurityDescriptorW; CreateNamedPipeW
// looks for it before it reads the text behind it.
constexpr std::uint32_t kDescriptorMagic = 0x44534453;
constexpr wchar_t kPrefix[] = L"\\\\.\\pipe\\";

// An environment variable that is set and not empty wins over the runtime folder. The result of
// mkdir is not looked at, since the folder may well exist already.
std::string PipeFolder() {
  if (const char* dir = std::getenv("ORVIK_PIPE_DIR"); dir && *dir) {
    mkdir(dir, 0700);
    return dir;
  }
  return orvik_win_internal::RuntimeFolder("pipes");
}

// The socket's path for a pipe name; empty for names that are not valid here.
std::string SocketPath(LPCWSTR name) {
  if (!IsPipeName(name)) return {};
  // Skipping the prefix relies on the IsPipeName check above. The name "\\.\pipe\app-1" becomes
  // "app-1" in the pipe folder.
  const std::string short_name = orvik_win_internal::WideToUtf8(name + wcslen(kPrefix));
  if (short_name.empty() || short_name.size() > 64) return {};
  // A slash fails this test, so a pipe name cannot add further parts to the path.
  for (char c : short_name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return {};
  const std::string folder = PipeFolder();
  if (folder.empty()) return {};
  return folder + "/" + short_name;
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  // The path must leave room for a terminator, which the zeroed structure supplies because only
  // the path's own bytes are copied.
  if (path.size() >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size());
  return true;
}

// The serving end, with one client at a time. It owns the listening socket, the lock file's
// descriptor, the accepted client and the socket's path; the mutex covers the client's two fields.
class PipeServer : public HandleObject {
 public:
  PipeServer(std::string path, int listener, int lock) : path_(std::move(path)), listener_(listener), lock_(lock) {}
  ~PipeServer() override {
    if (connected_ >= 0) close(connected_);
    // The path goes before the lock is released. The other way round, a new instance could take
    // the lock and bind its socket, only to have it unlinked here.
    unlink(path_.c_str());
    close(listener_);
    close(lock_);  // releases the instance lock
  }
  // Waits for the next client. While one is connected it fails at once with ERROR_PIPE_CONNECTED,
  // so Disconnect has to come between two clients.
  BOOL Connect() {
    {
      std::lock_guard lock(mutex_);
      if (connected_ >= 0 && !disconnected_) {
        SetLastError(ERROR_PIPE_CONNECTED);
        return FALSE;
      }
    }
    int fd = -1;
    do {
      // The mutex is not held during this wait, so other threads can still call connected() and
      // Disconnect().
      fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      SetLastError(ERROR_BROKEN_PIPE);
      return FALSE;
    }
    std::lock_guard lock(mutex_);
    // The previous client's socket stays open until now, so its descriptor number could not be
    // given to something else while a reader was still using it.
    if (connected_ >= 0) close(connected_);
    connected_ = fd;
    disconnected_ = false;
    return TRUE;
  }
  BOOL Disconnect() {
    std::lock_guard lock(mutex_);
    if (connected_ < 0) {
      SetLastError(ERROR_PIPE_NOT_CONNECTED);
      return FALSE;
    }
    // Wakes a reader on another thread; the socket is closed with the next client or the handle.
    shutdown(connected_, SHUT_RDWR);
    disconnected_ = true;
    return TRUE;
  }
  int connected() {
    std::lock_guard lock(mutex_);
    return disconnected_ ? -1 : connected_;
  }

 private:
  std::string path_;
  int listener_;
  int lock_;
  std::mutex mutex_;
  // -1 until the first client. After Disconnect it keeps the shut-down socket, and disconnected_
  // makes connected() report -1.
  int connected_ = -1;
  bool disconnected_ = false;
};

class PipeClient : public HandleObject {
 public:
  explicit PipeClient(int fd) : fd_(fd) {}
  ~PipeClient() override { close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Since -1 can mean either no pipe or a pipe without a client, is_pipe tells the two apart.
int FdOf(HANDLE handle, bool* is_pipe) {
  auto object = LookupHandleObject(handle);
  *is_pipe = true;
  if (auto server = std::dynamic_pointer_cast<PipeServer>(object)) return server->connected();
  if (auto client = std::dynamic_pointer_cast<PipeClient>(object)) return client->fd();
  *is_pipe = false;
  return -1;
}

}  // namespace

bool IsPipeName(LPCWSTR name) { return name && wcsncmp(name, kPrefix, wcslen(kPrefix)) == 0; }

HANDLE OpenClient(LPCWSTR name) {
  const std::string path = SocketPath(name);
  sockaddr_un address;
  if (path.empty() || !FillAddress(path, &address)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  // Sequenced packets keep message boundaries, as message pipes need, and still work by
  // connection.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    close(fd);
    SetLastError(error == EACCES ? ERROR_ACCESS_DENIED : error == EAGAIN ? ERROR_PIPE_BUSY : ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return RegisterHandleObject(std::make_shared<PipeClient>(fd));
}

bool Read(HANDLE handle, void* buffer, DWORD size, DWORD* read, BOOL* result) {
  bool is_pipe = false;
  const int fd = FdOf(handle, &is_pipe);
  // Returning false leaves *read and *result untouched, so the caller can go on to treat the
  // handle as something else.
  if (!is_pipe) return false;
  *result = FALSE;
  if (read) *read = 0;
  if (fd < 0) {
    SetLastError(ERROR_PIPE_NOT_CONNECTED);
    return true;
  }
  ssize_t n;
  do {
    // MSG_TRUNC makes recv return the message's full length even when the buffer is shorter. A
    // 10-byte message read into 4 bytes gives n = 10, *read = 4 and ERROR_MORE_DATA.
    n = recv(fd, buffer, size, MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    SetLastError(ERROR_BROKEN_PIPE);
    return true;
  }
  if (static_cast<size_t>(n) > size) {
    // The rest of a longer message is lost here (Windows would keep it for the next read).
    if (read) *read = size;
    SetLastError(ERROR_MORE_DATA);
    return true;
  }
  if (read) *read = static_cast<DWORD>(n);
  *result = TRUE;
  return true;
}

bool Write(HANDLE handle, const void* buffer, DWORD size, DWORD* written, BOOL* result) {
  bool is_pipe = false;
  const int fd = FdOf(handle, &is_pipe);
  if (!is_pipe) return false;
  *result = FALSE;
  if (written) *written = 0;
  if (fd < 0) {
    SetLastError(ERROR_PIPE_NOT_CONNECTED);
    return true;
  }
  // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE, which ends the
  // process by default. With it, send fails and the caller gets ERROR_NO_DATA.
  const ssize_t n = send(fd, buffer, size, MSG_NOSIGNAL);
  if (n < 0) {
    SetLastError(errno == EMSGSIZE ? ERROR_MORE_DATA : ERROR_NO_DATA);
    return true;
  }
  if (written) *written = static_cast<DWORD>(n);
  *result = TRUE;
  return true;
}

}  // namespace winstub::pipes

using namespace winstub::pipes;

HANDLE CreateNamedPipeW(LPCWSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode, DWORD nMaxInstances, DWORD, DWORD, DWORD,
                        LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  const std::string path = SocketPath(lpName);
  sockaddr_un address;
  if (path.empty() || !FillAddress(path, &address)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  // PIPE_ACCESS_DUPLEX is the inbound and outbound bits together, so either one alone passes this
  // test.
  if ((dwOpenMode & PIPE_ACCESS_DUPLEX) == 0 || nMaxInstances == 0 || !(dwPipeMode & PIPE_TYPE_MESSAGE)) {
    SetLastError(ERROR_INVALID_PARAMETER);  // message pipes only
    return INVALID_HANDLE_VALUE;
  }
  // One instance per name: the instance holds a lock next to its socket.
  int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // The lock does not block: a second instance fails at once with ERROR_PIPE_BUSY. The kernel
  // drops it with its descriptor, so a process that dies does not keep the name.
  if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (lock >= 0) close(lock);
    SetLastError(ERROR_PIPE_BUSY);
    return INVALID_HANDLE_VALUE;
  }
  // Owner only, unless the descriptor's text has an entry for IU, the interactive users, which
  // widens the socket to 0666.
  mode_t mode = 0600;
  if (lpSecurityAttributes && lpSecurityAttributes->lpSecurityDescriptor) {
    const auto* block = static_cast<const std::uint32_t*>(lpSecurityAttributes->lpSecurityDescriptor);
    if (block[0] == kDescriptorMagic) {
      const std::string sddl(reinterpret_cast<const char*>(block + 1));
      if (sddl.find(";;;IU)") != std::string::npos) mode = 0666;
    }
  }
  // bind fails on a path that exists, so a socket left by an earlier process must go first.
  // Holding the lock shows that no running instance is using it.
  unlink(path.c_str());
  int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  // The mask makes bind create the socket file with no wider mode than wanted: for 0600 it is
  // 0177. It applies to the whole process, so it is put back right after bind.
  const mode_t previous = umask(0777 & ~mode);
  const bool bound = listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  umask(previous);
  if (!bound || listen(listener, 4) != 0) {
    if (listener >= 0) close(listener);
    close(lock);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  chmod(path.c_str(), mode);
  return winstub::RegisterHandleObject(std::make_shared<winstub::pipes::PipeServer>(path, listener, lock));
}

// The overlapped argument is ignored: the call blocks until a client comes.
BOOL ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED) {
  auto server = std::dynamic_pointer_cast<winstub::pipes::PipeServer>(winstub::LookupHandleObject(hNamedPipe));
  if (!server) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return server->Connect();
}

BOOL DisconnectNamedPipe(HANDLE hNamedPipe) {
  auto server = std::dynamic_pointer_cast<winstub::pipes::PipeServer>(winstub::LookupHandleObject(hNamedPipe));
  if (!server) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return server->Disconnect();
}

BOOL GetNamedPipeClientProcessId(HANDLE Pipe, PULONG ClientProcessId) {
  auto server = std::dynamic_pointer_cast<winstub::pipes::PipeServer>(winstub::LookupHandleObject(Pipe));
  if (!server || !ClientProcessId) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const int fd = server->connected();
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  // The kernel notes the peer's credentials when it connects, so the id belongs to the process
  // that opened the connection.
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    SetLastError(ERROR_PIPE_NOT_CONNECTED);
    return FALSE;
  }
  *ClientProcessId = static_cast<ULONG>(credentials.pid);
  return TRUE;
}

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision,
                                                          PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                          PULONG SecurityDescriptorSize) {
  if (!StringSecurityDescriptor || !SecurityDescriptor || StringSDRevision != SDDL_REVISION_1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string text = orvik_win_internal::WideToUtf8(StringSecurityDescriptor);
  if (text.find("D:") == std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The block is the four-byte mark, the UTF-8 text and its terminator: "D:P" takes 4 + 3 + 1 = 8
  // bytes. The caller releases it with LocalFree, which matches the malloc below.
  const size_t size = sizeof(std::uint32_t) + text.size() + 1;
  auto* block = static_cast<std::uint32_t*>(std::malloc(size));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  block[0] = kDescriptorMagic;
  std::memcpy(block + 1, text.c_str(), text.size() + 1);
  *SecurityDescriptor = block;
  if (SecurityDescriptorSize) *SecurityDescriptorSize = static_cast<ULONG>(size);
  return TRUE;
}

HLOCAL LocalFree(HLOCAL hMem) {
  std::free(hMem);
  return nullptr;
}
