// The service control manager of the Windows stand-in.
//
// State lives in one folder per user and object namespace: "<name>.service" holds the record of
// CreateServiceW, "<name>.status" the last SERVICE_STATUS a service reported with the pid of its
// process, "<name>.control" is the dispatcher's socket. StartServiceW starts the binary path with
// ORVIK_SCM_SERVICE naming the service, which is what StartServiceCtrlDispatcherW checks.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime_folder.h"
#include "utf_internal.h"
#include "win/command_line.h"
#include "win/services.h"
#include "../testing/services_testing.h"

extern char** environ;

namespace {

using orvik_win_internal::Utf8ToWide;
using orvik_win_internal::WideToUtf8;

// What an SC_HANDLE points to. It holds no file or lock, just a name and rights, so each call
// looks at the folder afresh and sees changes made by other processes. For a manager the name is
// empty.
struct ScObject {
  bool manager;
  std::string name;  // services
  // The rights asked for when the handle was made; later calls test their bit here, as
  // StartServiceW does with SERVICE_START.
  DWORD access;
};

ScObject* AsObject(SC_HANDLE handle) { return reinterpret_cast<ScObject*>(handle); }

// Both sides must resolve the same folder, which is why StartServiceW hands its result to the
// child in ORVIK_SCM_DIR. The result can be empty when RuntimeFolder fails.
std::string ScmFolder() {
  if (const char* dir = std::getenv("ORVIK_SCM_DIR"); dir && *dir) {
    mkdir(dir, 0700);
    return dir;
  }
  return orvik_win_internal::RuntimeFolder("scm");
}

// Service names become file names in PathOf, so a slash or a leading dot is refused, and 200 bytes
// leaves room for the suffixes.
bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 200) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
  return name[0] != '.';
}

std::string PathOf(const std::string& name, const char* suffix) { return ScmFolder() + "/" + name + suffix; }

std::map<std::string, std::string> ReadRecord(const std::string& name) {
  std::map<std::string, std::string> record;
  std::ifstream in(PathOf(name, ".service"));
  std::string line;
  while (std::getline(in, line)) {
    // Splitting at the first '=' keeps later ones in the value: "path=svc --x=1" gives key "path"
    // and value "svc --x=1". Lines without '=' are skipped, and a missing file gives an empty map.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) record[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return record;
}

bool RecordExists(const std::string& name) { return access(PathOf(name, ".service").c_str(), F_OK) == 0; }

// Stored as raw bytes, so the process that writes it and the one that reads it need the same
// layout.
struct StatusFile {
  SERVICE_STATUS status;
  std::int32_t pid;
};

bool ProcessAlive(pid_t pid) {
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and just probes. EPERM still means that the process exists.
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  // A zombie has ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself contain ')', so the search runs from the
  // end. In "42 (a) b) Z 1" the last ')' is followed by a space and then the state letter, hence
  // close + 2. If the file cannot be read, the process counts as alive.
  const size_t close = content.rfind(')');
  return close == std::string::npos || close + 2 >= content.size() || content[close + 2] != 'Z';
}

// Starts from "stopped" and takes the file's content only if a whole record could be read. A
// recorded state whose process has ended is turned into "stopped" in the returned copy; the file
// stays as it was, and the other fields, such as exit codes, are kept.
StatusFile ReadStatus(const std::string& name) {
  StatusFile file{};
  file.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  file.status.dwCurrentState = SERVICE_STOPPED;
  std::ifstream in(PathOf(name, ".status"), std::ios::binary);
  StatusFile read{};
  if (in.read(reinterpret_cast<char*>(&read), sizeof(read))) file = read;
  if (file.status.dwCurrentState != SERVICE_STOPPED && !ProcessAlive(file.pid)) {
    file.status.dwCurrentState = SERVICE_STOPPED;
    file.status.dwControlsAccepted = 0;
    file.status.dwCheckPoint = 0;
  }
  return file;
}

// The file is replaced by a rename, so ReadStatus can run without holding StatusLock.
void WriteStatus(const std::string& name, const SERVICE_STATUS& status, pid_t pid) {
  StatusFile file{status, pid};
  orvik_win_internal::WriteFileAtomically(PathOf(name, ".status"),
                                          std::string(reinterpret_cast<const char*>(&file), sizeof(file)));
}

// Serialises the writers of a service's status: StartServiceW writes "start pending" after it
// has started the process, and the process must not report its own state before that is done.
class StatusLock {
 public:
  explicit StatusLock(const std::string& name)
      : fd_(open(PathOf(name, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~StatusLock() {
    // Closing the descriptor releases the flock.
    if (fd_ >= 0) close(fd_);
  }
  StatusLock(const StatusLock&) = delete;
  StatusLock& operator=(const StatusLock&) = delete;

 private:
  int fd_;
};

// Travels as one SOCK_SEQPACKET message, which keeps its boundaries, so a single recv with a size
// check is enough. The answer is one DWORD.
struct ControlMessage {
  DWORD control;
  DWORD event_type;
  DWORD session_id;
};

// Delivers one control to the service's dispatcher and waits for the handler's return value. On
// failure the last error is set and *result is left untouched.
bool SendControl(const std::string& name, DWORD control, DWORD event_type, DWORD session_id, DWORD* result) {
  const std::string path = PathOf(name, ".control");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address supplies the terminating NUL, so the path must be shorter than the array:
  // with Linux's 108 bytes, 107 characters fit and 108 are refused.
  if (path.size() >= sizeof(address.sun_path)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size());
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // Fails when no dispatcher is listening, for instance while a new process has not yet bound its
  // socket.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return false;
  }
  const ControlMessage message{control, event_type, session_id};
  // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
  // caller.
  bool ok = send(fd, &message, sizeof(message), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(message));
  if (ok) {
    pollfd p{fd, POLLIN, 0};
    // The dispatcher replies after the handler has returned, so this allows a slow handler 30
    // seconds. A peer that hangs up also wakes the poll; recv then returns 0 and the call ends
    // with the timeout error.
    ok = poll(&p, 1, 30000) == 1;
    DWORD reply = 0;
    ok = ok && recv(fd, &reply, sizeof(reply), 0) == static_cast<ssize_t>(sizeof(reply));
    if (ok && result) *result = reply;
    if (!ok) SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
  } else {
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
  }
  close(fd);
  return ok;
}

// --- The service process's side ---------------------------------------------------------------

struct Dispatcher {
  // Guards the fields below, which the dispatcher loop, the thread of the service's main function
  // and the control handler share. It is not recursive, so it must not be held while the handler
  // runs.
  std::mutex mutex;
  std::condition_variable changed;
  // Empty until StartServiceCtrlDispatcherW has bound its socket; until then no handler can be
  // registered.
  std::string name;
  LPHANDLER_FUNCTION_EX handler = nullptr;
  LPVOID context = nullptr;
  bool registered = false;
  // Set when the service reports SERVICE_STOPPED; this is what ends the dispatcher loop.
  bool stopped = false;
  // Kept only while a test records.
  bool recording = false;
  std::vector<SERVICE_STATUS> reported;
};

Dispatcher& GetDispatcher() {
  // Allocated once and not destroyed, so threads still running while the process exits can go on
  // using it.
  static Dispatcher* dispatcher = new Dispatcher;
  return *dispatcher;
}

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR, DWORD dwDesiredAccess) {
  if (lpMachineName && *lpMachineName) {
    SetLastError(ERROR_ACCESS_DENIED);  // only the local computer
    return nullptr;
  }
  // Checked here because PathOf would turn an empty folder into paths directly under "/".
  if (ScmFolder().empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return reinterpret_cast<SC_HANDLE>(new ScObject{true, {}, dwDesiredAccess});
}

// Registers a service without starting it. The record file's existence is what makes the service
// exist for OpenServiceW, StartServiceW and DeleteService. The unnamed parameters are ignored.
SC_HANDLE CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCWSTR lpBinaryPathName,
                         LPCWSTR, LPDWORD, LPCWSTR, LPCWSTR lpServiceStartName, LPCWSTR) {
  ScObject* manager = AsObject(hSCManager);
  if (!manager || !manager->manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!(manager->access & SC_MANAGER_CREATE_SERVICE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::string name = lpServiceName ? WideToUtf8(lpServiceName) : std::string();
  if (!ValidName(name) || !lpBinaryPathName || !*lpBinaryPathName) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  std::ostringstream record;
  record << "display=" << (lpDisplayName ? WideToUtf8(lpDisplayName) : name) << "\n"
         << "type=" << dwServiceType << "\nstart=" << dwStartType << "\nerror=" << dwErrorControl << "\n"
         << "path=" << WideToUtf8(lpBinaryPathName) << "\n"
         << "account=" << (lpServiceStartName ? WideToUtf8(lpServiceStartName) : std::string("LocalSystem")) << "\n";
  const std::string path = PathOf(name, ".service");
  // O_EXCL makes the existence check and the creation one step, so of two processes creating the
  // same name one gets ERROR_SERVICE_EXISTS.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(errno == EEXIST ? ERROR_SERVICE_EXISTS : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::string text = record.str();
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written) {
    // A partial record left behind would make the next attempt fail as "already exists".
    unlink(path.c_str());
    SetLastError(ERROR_WRITE_FAULT);
    return nullptr;
  }
  // DeleteService leaves the status file in place, so a new service must drop what an earlier one
  // of the same name reported.
  unlink(PathOf(name, ".status").c_str());
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<SC_HANDLE>(new ScObject{false, name, dwDesiredAccess});
}

SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
  ScObject* manager = AsObject(hSCManager);
  if (!manager || !manager->manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const std::string name = lpServiceName ? WideToUtf8(lpServiceName) : std::string();
  if (!ValidName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // Checked at opening only; the handle does not keep the record alive, and StartServiceW looks
  // for it again.
  if (!RecordExists(name)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  return reinterpret_cast<SC_HANDLE>(new ScObject{false, name, dwDesiredAccess});
}

// Spawns the recorded command line and records "start pending" for it. TRUE means that the process
// was started, not that the service runs; callers follow the state with QueryServiceStatus.
BOOL StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR* lpServiceArgVectors) {
  ScObject* service = AsObject(hService);
  if (!service || service->manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!(service->access & SERVICE_START)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!RecordExists(service->name)) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  // Held until return. A second starter therefore waits and then finds "start pending", and a fast
  // child blocks in SetServiceStatus until its pid and first state are written.
  const StatusLock lock(service->name);
  if (ReadStatus(service->name).status.dwCurrentState != SERVICE_STOPPED) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return FALSE;
  }
  auto record = ReadRecord(service->name);
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(Utf8ToWide(record["path"]).c_str(), &argc);
  if (!argv || argc < 1) {
    if (argv) free(argv);
    SetLastError(ERROR_BAD_PATHNAME);
    return FALSE;
  }
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(WideToUtf8(argv[i]));
  free(argv);
  // These arguments are appended to the process's command line; the service's main function gets
  // just its name from the dispatcher. Null entries are skipped.
  for (DWORD i = 0; i < dwNumServiceArgs; ++i)
    if (lpServiceArgVectors && lpServiceArgVectors[i]) args.push_back(WideToUtf8(lpServiceArgVectors[i]));
  // Only the path to execute is converted. For "bin\svc.exe --run" the program started is
  // "bin/svc.exe", while argv[0] keeps its backslash.
  std::string executable = args[0];
  for (char& c : executable)
    if (c == '\\') c = '/';
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    // Inherited values are dropped so that the child does not find two entries for one name, as
    // would happen when a service starts another service.
    if (std::strncmp(*e, "ORVIK_SCM_SERVICE=", 18) == 0 || std::strncmp(*e, "ORVIK_SCM_DIR=", 14) == 0) continue;
    env_strings.emplace_back(*e);
  }
  env_strings.push_back("ORVIK_SCM_SERVICE=" + service->name);
  env_strings.push_back("ORVIK_SCM_DIR=" + ScmFolder());
  // The pointers refer into the strings' own buffers, so both string vectors must be complete by
  // now: growing one could move its strings and leave pointers dangling.
  std::vector<char*> envp, argvp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : args) argvp.push_back(s.data());
  argvp.push_back(nullptr);
  pid_t pid = 0;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own detaches the service from the caller's terminal and process group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  // posix_spawn does not search PATH, and it returns the error code instead of setting errno.
  const int rc = posix_spawn(&pid, executable.c_str(), nullptr, &attr, argvp.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    SetLastError(rc == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  // dwControlsAccepted stays 0, so ControlService refuses a stop until the service itself reports
  // that it accepts one.
  status.dwCurrentState = SERVICE_START_PENDING;
  WriteStatus(service->name, status, pid);
  // The service outlives nothing of ours but must not linger as a zombie.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return TRUE;
}

// Checks the request against the last reported status before contacting the process. TRUE means
// that the dispatcher replied; the handler's return value is not passed on.
BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
  ScObject* service = AsObject(hService);
  if (!service || service->manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (dwControl == SERVICE_CONTROL_STOP && !(service->access & SERVICE_STOP)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (dwControl != SERVICE_CONTROL_STOP && dwControl != SERVICE_CONTROL_PAUSE &&
      dwControl != SERVICE_CONTROL_CONTINUE && dwControl != SERVICE_CONTROL_INTERROGATE && dwControl < 128) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  StatusFile current = ReadStatus(service->name);
  // Filled in before the checks below, so the caller also gets the status when the control is
  // refused.
  if (lpServiceStatus) *lpServiceStatus = current.status;
  if (current.status.dwCurrentState == SERVICE_STOPPED) {
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return FALSE;
  }
  const DWORD accepted = current.status.dwControlsAccepted;
  if ((dwControl == SERVICE_CONTROL_STOP && !(accepted & SERVICE_ACCEPT_STOP)) ||
      ((dwControl == SERVICE_CONTROL_PAUSE || dwControl == SERVICE_CONTROL_CONTINUE) &&
       !(accepted & SERVICE_ACCEPT_PAUSE_CONTINUE))) {
    // A running service that lacks the accept bit does not support the control; in another state,
    // such as "start pending", it may accept it later.
    SetLastError(current.status.dwCurrentState == SERVICE_RUNNING ? ERROR_INVALID_SERVICE_CONTROL
                                                                   : ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    return FALSE;
  }
  if (!SendControl(service->name, dwControl, 0, 0, nullptr)) return FALSE;
  // The reply comes after the handler has returned, so this second read includes a state the
  // handler reported, such as "stop pending".
  if (lpServiceStatus) *lpServiceStatus = ReadStatus(service->name).status;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Goes through ReadStatus, so a service that was killed shows as stopped although it never
// reported that.
BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
  ScObject* service = AsObject(hService);
  if (!service || service->manager || !lpServiceStatus) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *lpServiceStatus = ReadStatus(service->name).status;
  return TRUE;
}

BOOL DeleteService(SC_HANDLE hService) {
  ScObject* service = AsObject(hService);
  if (!service || service->manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!(service->access & DELETE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Removes just the record. A running service goes on, and handles already open still query and
  // control it, but starting or deleting through them now fails. The name is free for
  // CreateServiceW at once.
  if (unlink(PathOf(service->name, ".service").c_str()) != 0) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
  if (!hSCObject) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Frees the handle's object and leaves the service alone. A service handle has its own copy of
  // the name, so it outlasts the manager handle it came from.
  delete AsObject(hSCObject);
  return TRUE;
}

// Turns the calling thread into the control loop and returns after the service has reported
// SERVICE_STOPPED and its main function has returned. The first table entry is the one used, and
// its name must match the one StartServiceW put in the environment.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* lpServiceStartTable) {
  const char* started_for = std::getenv("ORVIK_SCM_SERVICE");
  if (!lpServiceStartTable || !lpServiceStartTable[0].lpServiceName || !lpServiceStartTable[0].lpServiceProc ||
      !started_for || WideToUtf8(lpServiceStartTable[0].lpServiceName) != started_for) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  const std::string name = started_for;
  const std::string path = PathOf(name, ".control");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size());
  int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  // A socket file left by a killed process would make bind fail with "address in use".
  unlink(path.c_str());
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 8) != 0) {
    if (listener >= 0) close(listener);
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  chmod(path.c_str(), 0600);
  Dispatcher& dispatcher = GetDispatcher();
  {
    // Must come before the thread starts, because the service's main function normally registers
    // its handler first thing and that call compares names.
    std::lock_guard lock(dispatcher.mutex);
    dispatcher.name = name;
    dispatcher.stopped = false;
  }
  std::wstring service_name = lpServiceStartTable[0].lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW main = lpServiceStartTable[0].lpServiceProc;
  // The main function gets a thread of its own, so it can wait for a stop event while the handler
  // runs here. The lambda owns the name and is mutable because argv needs a writable buffer.
  std::thread service_thread([main, service_name]() mutable {
    LPWSTR argv[] = {service_name.data(), nullptr};
    main(1, argv);
  });
  for (;;) {
    {
      std::lock_guard lock(dispatcher.mutex);
      if (dispatcher.stopped) break;
    }
    pollfd p{listener, POLLIN, 0};
    // The short timeout lets the loop notice within about 50 ms that the service has stopped, even
    // if no control arrives.
    if (poll(&p, 1, 50) != 1) continue;
    int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    ControlMessage message{};
    if (recv(connection, &message, sizeof(message), 0) == static_cast<ssize_t>(sizeof(message))) {
      LPHANDLER_FUNCTION_EX handler;
      LPVOID context;
      {
        // Copied out so that the handler runs unlocked: handlers usually call SetServiceStatus,
        // which takes this same mutex and would deadlock.
        std::lock_guard lock(dispatcher.mutex);
        handler = dispatcher.handler;
        context = dispatcher.context;
      }
      // The answer while no handler is registered yet.
      DWORD result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
      WTSSESSION_NOTIFICATION session{sizeof(WTSSESSION_NOTIFICATION), message.session_id};
      if (handler) {
        result = handler(message.control, message.event_type,
                         message.control == SERVICE_CONTROL_SESSIONCHANGE ? &session : nullptr, context);
      }
      // Sent even if the handler has just reported "stopped", since the flag is looked at on the
      // next round; the sender of a stop still gets its reply.
      send(connection, &result, sizeof(result), MSG_NOSIGNAL);
    }
    close(connection);
  }
  // The socket goes away before the join, so controls sent while the main function winds down fail
  // quickly instead of waiting for an answer.
  close(listener);
  unlink(path.c_str());
  service_thread.join();
  return TRUE;
}

// Succeeds only for the name the dispatcher is running. A second call replaces the handler, and
// the handle returned is the dispatcher's address, which SetServiceStatus compares.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                    LPVOID lpContext) {
  Dispatcher& dispatcher = GetDispatcher();
  std::lock_guard lock(dispatcher.mutex);
  if (!lpServiceName || !lpHandlerProc || dispatcher.name.empty() || WideToUtf8(lpServiceName) != dispatcher.name) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  dispatcher.handler = lpHandlerProc;
  dispatcher.context = lpContext;
  dispatcher.registered = true;
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(&dispatcher);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus) {
  Dispatcher& dispatcher = GetDispatcher();
  if (reinterpret_cast<Dispatcher*>(hServiceStatus) != &dispatcher || !lpServiceStatus) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(dispatcher.mutex);
  {
    // Waits here while StartServiceW still holds the lock, so its "start pending" cannot overwrite
    // this newer state. The order is the dispatcher's mutex first, then the file lock.
    const StatusLock status_lock(dispatcher.name);
    WriteStatus(dispatcher.name, *lpServiceStatus, getpid());
  }
  if (dispatcher.recording) dispatcher.reported.push_back(*lpServiceStatus);
  // Comes after the file is written, so by the time the dispatcher returns other processes can
  // already read "stopped".
  if (lpServiceStatus->dwCurrentState == SERVICE_STOPPED) dispatcher.stopped = true;
  dispatcher.changed.notify_all();
  return TRUE;
}

namespace winstub::testing {

// Goes straight to the socket, past ControlService's checks of rights and accepted controls. True
// means that a reply came, whatever the handler returned.
bool SendServiceSessionChange(const std::wstring& service, DWORD eventType, DWORD sessionId) {
  DWORD result = 0;
  return SendControl(WideToUtf8(service), SERVICE_CONTROL_SESSIONCHANGE, eventType, sessionId, &result);
}

// Gives 0 for a service that is stopped or whose process has died, since ReadStatus reports both
// as stopped.
DWORD ServiceProcessId(const std::wstring& service) {
  StatusFile file = ReadStatus(WideToUtf8(service));
  return file.status.dwCurrentState == SERVICE_STOPPED ? 0 : static_cast<DWORD>(file.pid);
}

void SetServiceStatusRecording(bool recording) {
  Dispatcher& dispatcher = GetDispatcher();
  std::lock_guard lock(dispatcher.mutex);
  dispatcher.recording = recording;
  // Turning recording off discards the list; turning it on again while already on keeps what was
  // collected.
  if (!recording) dispatcher.reported.clear();
}

std::vector<SERVICE_STATUS> ReportedServiceStatuses() {
  Dispatcher& dispatcher = GetDispatcher();
  std::lock_guard lock(dispatcher.mutex);
  // A copy taken under the lock, in the order reported. It covers this process's own
  // SetServiceStatus calls, so it is of use inside the service process.
  return dispatcher.reported;
}

}  // namespace winstub::testing
