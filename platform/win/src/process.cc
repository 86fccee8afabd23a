// Processes: a handle holds a pidfd, so it keeps naming the same process after the pid is reused.

#include "win/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "handle_internal.h"
#include "win/error.h"

#ifndef P_PIDFD
// Linux's value for waiting on a pidfd, for C library headers that do not define it.
#define P_PIDFD 3
#endif

extern char** environ;

namespace winstub::testing_detail {
// A switch read by GetProcessTimes, which fails with ERROR_ACCESS_DENIED while it is on.
std::atomic<bool>& ProcessTimesFail() {
  static std::atomic<bool> value{false};
  return value;
}
std::atomic<bool>& RecordOpenProcessCalls() {
  static std::atomic<bool> value{false};
  return value;
}
// Must be held while the list below is read or changed; OpenProcess takes it to append.
std::mutex& OpenProcessCallsMutex() {
  static std::mutex mutex;
  return mutex;
}
// Each pair is the process id and then the access asked for.
std::vector<std::pair<DWORD, DWORD>>& OpenProcessCalls() {
  static std::vector<std::pair<DWORD, DWORD>> calls;
  return calls;
}
}  // namespace winstub::testing_detail

namespace winstub::kernel_detail {
namespace {

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// A process ended by a signal gets 128 plus the signal's number, as shells report it: SIGSEGV, 11,
// gives 139.
DWORD StatusToExitCode(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return static_cast<DWORD>(info.si_status);
  return 128u + static_cast<DWORD>(info.si_status);
}

}  // namespace

ProcessState::ProcessState(pid_t pid, std::uint64_t start_time, bool child)
    : pid_(pid), start_time_(start_time), child_(child), pidfd_(-1) {
  // The current process gets no pidfd. Elsewhere pidfd_ < 0 with ended_ still false therefore
  // means this very process.
  if (pid == getpid()) return;
  pidfd_ = PidfdOpen(pid);
  // The pid may have been reused before the pidfd was taken: check that it is still the process.
  if (pidfd_ >= 0 && ProcessStartTime(pid, true) != start_time) {
    close(pidfd_);
    pidfd_ = -1;
  }
  // A process that cannot be opened, or whose pid now belongs to another, is treated as ended, so
  // the constructor itself never reports an error.
  if (pidfd_ < 0) ended_ = true;
}

ProcessState::~ProcessState() {
  if (pidfd_ < 0) return;
  std::lock_guard lock(mutex_);
  // A child whose exit has not been collected would stay a zombie once this object is gone, so it
  // is given one last chance here.
  if (child_ && !exit_code_) {
    siginfo_t info{};
    // With WNOHANG, success and a zero si_pid mean the child is still running. If it has ended,
    // this same call reaps it and the pidfd is closed below.
    if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG) == 0 &&
        info.si_pid == 0) {
      // Still running and nobody holds a handle: reap it when it ends, so it leaves no zombie.
      int fd = pidfd_;
      // The thread takes the descriptor by value, because this object is gone by the time the
      // child ends. The thread then closes it, which is why the destructor returns early.
      std::thread([fd] {
        siginfo_t done{};
        while (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &done, WEXITED) != 0 && errno == EINTR) {
        }
        close(fd);
      }).detach();
      return;
    }
  }
  close(pidfd_);
}

// The caller must hold mutex_. The exit status can be collected just once from a child, so it is
// stored and later calls return at once.
void ProcessState::CollectLocked() {
  if (exit_code_ || pidfd_ < 0) return;
  siginfo_t info{};
  // Children are reaped here; for other processes WNOWAIT only peeks (it fails with ECHILD).
  int options = WEXITED | WNOHANG | (child_ ? 0 : WNOWAIT);
  // info starts zeroed, so a si_pid of 0 after success means that nothing has ended yet.
  if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, options) == 0 && info.si_pid != 0) {
    ended_ = true;
    // A process killed through Terminate reports the code given there instead of 128 + 9 = 137. If
    // it exited by itself before the signal took effect, its own status counts.
    if (terminate_code_ && info.si_code == CLD_KILLED && info.si_status == SIGKILL)
      exit_code_ = *terminate_code_;
    else
      exit_code_ = StatusToExitCode(info);
  }
}

bool ProcessState::HasEnded() {
  std::lock_guard lock(mutex_);
  if (ended_) return true;
  if (pidfd_ < 0) return false;  // the current process
  // A pidfd becomes readable when its process ends, which works for processes that are not
  // children too. The zero timeout makes this a plain check.
  pollfd fd{pidfd_, POLLIN, 0};
  if (poll(&fd, 1, 0) > 0) {
    ended_ = true;
    CollectLocked();
  }
  return ended_;
}

// Returns true once the process has ended, and false on timeout or when poll fails.
bool ProcessState::WaitForExit(DWORD timeout_ms) {
  if (HasEnded()) return true;
  if (pidfd_ < 0) {
    if (timeout_ms == INFINITE) {
      // A process waiting for its own end never gets there. pause returns after each handled
      // signal, hence the loop.
      for (;;) pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return false;
  }
  // A fixed deadline keeps signals from stretching the wait: after EINTR the loop polls again for
  // just the time left. For INFINITE it is not used.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int wait_ms = -1;
    if (timeout_ms != INFINITE) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd fd{pidfd_, POLLIN, 0};
    // Polls without the mutex, so other threads can query or terminate the process during a long
    // wait.
    int result = poll(&fd, 1, wait_ms);
    if (result > 0) break;
    if (result == 0) return HasEnded();
    if (errno != EINTR) return false;
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  CollectLocked();
  return true;
}

// Yields STILL_ACTIVE while the process runs, and no value when it has ended but its status cannot
// be had, as for a process that is not a child.
std::optional<DWORD> ProcessState::ExitCode() {
  if (!HasEnded()) return STILL_ACTIVE;
  std::lock_guard lock(mutex_);
  CollectLocked();
  if (exit_code_) return exit_code_;
  // For a process that is not a child, the code passed to Terminate is the best answer left.
  return terminate_code_;
}

bool ProcessState::Terminate(DWORD exit_code) {
  // Ends the current process right here, without running exit handlers or destructors.
  if (pid_ == getpid()) _exit(static_cast<int>(exit_code));
  if (HasEnded()) return false;
  std::lock_guard lock(mutex_);
  // Signalling through the pidfd cannot hit another process that has taken over the pid.
  if (PidfdSendSignal(pidfd_, SIGKILL) != 0) return false;
  // Stored under the same lock as the signal, so no other thread can collect the exit status
  // between the two and miss this code.
  terminate_code_ = exit_code;
  return true;
}

std::shared_ptr<ProcessState> CurrentProcessState() {
  return std::make_shared<ProcessState>(getpid(), OwnStartTime(), false);
}

// An expected_start of 0 accepts whichever process has the pid now; any other value names one
// particular process by its start time. On failure the result is null and *error says why.
std::shared_ptr<ProcessState> OpenProcessState(pid_t pid, std::uint64_t expected_start,
                                               DWORD* error) {
  if (pid <= 0) {
    *error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  if (pid == getpid()) {
    if (expected_start && expected_start != OwnStartTime()) {
      *error = ERROR_INVALID_PARAMETER;
      return nullptr;
    }
    return CurrentProcessState();
  }
  std::uint64_t start = ProcessStartTime(pid, true);
  if (start == 0) {
    // No such process now, but the caller knows which one it was. The constructor finds no match
    // and makes a state that has already ended.
    if (expected_start) return std::make_shared<ProcessState>(pid, expected_start, false);
    *error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  // Signal 0 delivers nothing and just tests whether this user may signal the process.
  if (kill(pid, 0) != 0 && errno == EPERM) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  // A duplicated process handle whose process has gone names an ended process.
  return std::make_shared<ProcessState>(pid, expected_start ? expected_start : start, false);
}

// The pseudo-handle of the current process carries full access; other handles carry the access
// they were made with. Null means it is no process handle, and setting the last error is left to
// the caller.
std::shared_ptr<ProcessState> ProcessFromHandle(HANDLE handle, DWORD* access) {
  if (handle == GetCurrentProcess()) {
    *access = PROCESS_ALL_ACCESS;
    return CurrentProcessState();
  }
  auto process = std::dynamic_pointer_cast<ProcessHandle>(LookupHandleObject(handle));
  if (!process) return nullptr;
  *access = process->access();
  return process->state();
}

namespace {

std::shared_ptr<ProcessState> QueryableProcess(HANDLE handle) {
  DWORD access = 0;
  auto state = ProcessFromHandle(handle, &access);
  if (!state) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Either of the two query rights is enough.
  if ((access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return state;
}

bool ImagePath(const ProcessState& state, std::string* path) {
  // Without this check, a reused pid would give the path of some other program.
  if (ProcessStartTime(state.pid()) != state.start_time()) {
    SetLastError(ERROR_GEN_FAILURE);  // the process has ended
    return false;
  }
  char link[64];
  std::snprintf(link, sizeof(link), "/proc/%d/exe", static_cast<int>(state.pid()));
  std::vector<char> buffer(4096);
  ssize_t n = readlink(link, buffer.data(), buffer.size() - 1);
  if (n < 0) {
    SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE);
    return false;
  }
  path->assign(buffer.data(), static_cast<std::size_t>(n));
  // Linux adds this to the link's target when the program file has been removed or replaced while
  // running.
  const std::string deleted = " (deleted)";
  if (path->size() > deleted.size() &&
      path->compare(path->size() - deleted.size(), deleted.size(), deleted) == 0)
    path->resize(path->size() - deleted.size());
  return true;
}

// Splits a command line as the Windows C runtime does for argv.
std::vector<std::wstring> SplitCommandLine(const wchar_t* text) {
  std::vector<std::wstring> args;
  // A null line gives no arguments at all, while an empty one gives a single empty program name.
  if (!text) return args;
  const wchar_t* p = text;
  // The program name: quotes delimit it, backslashes are plain.
  std::wstring program;
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') program += *p++;
    if (*p == L'"') ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') program += *p++;
  }
  args.push_back(program);
  for (;;) {
    while (*p == L' ' || *p == L'\t') ++p;
    if (!*p) break;
    std::wstring arg;
    bool quoted = false;
    while (*p) {
      if (!quoted && (*p == L' ' || *p == L'\t')) break;
      if (*p == L'\\') {
        std::size_t count = 0;
        while (*p == L'\\') {
          ++count;
          ++p;
        }
        // Backslashes are special only before a quote. Three of them and a quote give one
        // backslash and a literal quote; two and a quote give one backslash, and the quote is left
        // to open or close quoting below.
        if (*p == L'"') {
          arg.append(count / 2, L'\\');
          if (count % 2) {
            arg += L'"';
            ++p;
          }
        } else {
          arg.append(count, L'\\');
        }
        continue;
      }
      if (*p == L'"') {
        // Inside quotes a doubled quote stands for one quote, and quoting goes on.
        if (quoted && p[1] == L'"') {
          arg += L'"';
          p += 2;
          continue;
        }
        // The quote itself is dropped, so a" "b is the single argument "a b", and a lone "" still
        // yields an empty argument.
        quoted = !quoted;
        ++p;
        continue;
      }
      arg += *p++;
    }
    args.push_back(arg);
  }
  return args;
}

std::string ToFsPath(const std::wstring& path) {
  std::string out = ToUtf8(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool EndsWithExe(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".exe";
}

// A Windows program name "x.exe" names the Linux program "x" when only that exists.
std::string FindExecutable(const std::string& given) {
  std::string name = given;
  if (EndsWithExe(name) && access(name.c_str(), F_OK) != 0) {
    std::string bare = name.substr(0, name.size() - 4);
    // A bare name without a slash is taken unchecked, because the PATH search below looks for it.
    // One with a slash is taken only if that file exists.
    if (bare.find('/') == std::string::npos || access(bare.c_str(), F_OK) == 0) name = bare;
  }
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry in PATH stands for the current directory.
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // Nothing found in PATH: the name goes on unchanged, and posix_spawn takes it relative to the
  // current directory.
  return name;
}

// The block is a run of terminated strings closed by an empty one: "A=1\0B=2\0\0" gives two
// entries. Stepping by length plus one lands on the next string or on that end.
std::vector<std::string> EnvironmentFrom(const void* block, bool wide) {
  std::vector<std::string> env;
  if (wide) {
    for (auto* p = static_cast<const wchar_t*>(block); *p; p += std::wcslen(p) + 1)
      env.push_back(ToUtf8(p));
  } else {
    for (auto* p = static_cast<const char*>(block); *p; p += std::strlen(p) + 1) env.push_back(p);
  }
  return env;
}

// Finds the boot time, in seconds since 1970, by going through the file word by word; 0 if it is
// not there.
std::uint64_t BootTimeSeconds() {
  std::ifstream stat("/proc/stat");
  std::string key;
  while (stat >> key) {
    if (key == "btime") {
      std::uint64_t value = 0;
      stat >> value;
      return value;
    }
  }
  return 0;
}

FILETIME ToFileTime(std::uint64_t hundred_ns) {
  FILETIME time{};
  time.dwLowDateTime = static_cast<DWORD>(hundred_ns & 0xffffffffu);
  time.dwHighDateTime = static_cast<DWORD>(hundred_ns >> 32);
  return time;
}

}  // namespace
}  // namespace winstub::kernel_detail

using namespace winstub;
using namespace winstub::kernel_detail;

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL, DWORD dwProcessId) {
  if (winstub::testing_detail::RecordOpenProcessCalls().load()) {
    std::lock_guard lock(winstub::testing_detail::OpenProcessCallsMutex());
    winstub::testing_detail::OpenProcessCalls().emplace_back(dwProcessId, dwDesiredAccess);
  }
  DWORD error = ERROR_SUCCESS;
  // The 0 means that no particular start time is expected: the process that has the id now is
  // opened.
  auto state = OpenProcessState(static_cast<pid_t>(dwProcessId), 0, &error);
  if (!state) {
    SetLastError(error);
    return nullptr;
  }
  return RegisterHandleObject(std::make_shared<ProcessHandle>(std::move(state), dwDesiredAccess));
}

// Needs no query right, so it also works on the thread handle from CreateProcessW, which has just
// SYNCHRONIZE.
DWORD GetProcessId(HANDLE Process) {
  DWORD access = 0;
  auto state = ProcessFromHandle(Process, &access);
  if (!state) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(state->pid());
}

BOOL QueryFullProcessImageNameW(HANDLE hProcess, DWORD, LPWSTR lpExeName, PDWORD lpdwSize) {
  if (!lpExeName || !lpdwSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto state = QueryableProcess(hProcess);
  if (!state) return FALSE;
  std::string path;
  if (!ImagePath(*state, &path)) return FALSE;
  std::wstring wide = ToWide(path);
  // The size coming in must cover the terminator, and the size going out leaves it out: a path of
  // 12 characters needs 13 and reports 12. When the buffer is too small, *lpdwSize stays as it
  // was.
  if (wide.size() + 1 > *lpdwSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::wmemcpy(lpExeName, wide.c_str(), wide.size() + 1);
  *lpdwSize = static_cast<DWORD>(wide.size());
  return TRUE;
}

DWORD GetProcessImageFileNameW(HANDLE hProcess, LPWSTR lpImageFileName, DWORD nSize) {
  auto state = QueryableProcess(hProcess);
  if (!state) return 0;
  std::string path;
  if (!ImagePath(*state, &path)) return 0;
  std::wstring wide = L"\\Device\\HarddiskVolume1" + ToWide(path);
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  if (!lpImageFileName || wide.size() + 1 > nSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::wmemcpy(lpImageFileName, wide.c_str(), wide.size() + 1);
  return static_cast<DWORD>(wide.size());
}

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment,
                    LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW, LPPROCESS_INFORMATION lpProcessInformation) {
  if (!lpProcessInformation || (!lpApplicationName && !lpCommandLine)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // posix_spawn starts the program right away, so a suspended start is refused rather than
  // ignored.
  if (dwCreationFlags & CREATE_SUSPENDED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::vector<std::wstring> wide_args =
      SplitCommandLine(lpCommandLine ? lpCommandLine : lpApplicationName);
  // The application name, when given, decides which file runs, while argv[0] still comes from the
  // command line.
  std::string executable =
      FindExecutable(ToFsPath(lpApplicationName ? std::wstring(lpApplicationName) : wide_args[0]));
  std::vector<std::string> args;
  for (const std::wstring& arg : wide_args) args.push_back(ToUtf8(arg));
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change or go away before the spawn. The
  // same holds for env and envp below.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> env;
  std::vector<char*> envp;
  char** environment = environ;
  if (lpEnvironment) {
    env = EnvironmentFrom(lpEnvironment, (dwCreationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    environment = envp.data();
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string directory;
  if (lpCurrentDirectory) {
    directory = ToFsPath(lpCurrentDirectory);
    struct stat st {};
    // Checked beforehand, because a failed change of directory inside posix_spawn would look the
    // same as a missing program.
    if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      posix_spawn_file_actions_destroy(&actions);
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t no_signals, all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  // The child would inherit this process's blocked and ignored signals. It starts with none
  // blocked and all at their default action.
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int result = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environment);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    SetLastError(result == ENOENT    ? ERROR_FILE_NOT_FOUND
                 : result == EACCES  ? ERROR_ACCESS_DENIED
                 : result == ENOEXEC ? ERROR_BAD_EXE_FORMAT
                                     : ERROR_GEN_FAILURE);
    return FALSE;
  }
  // Marked as a child, so its exit status is collected and it leaves no zombie. Both handles below
  // share this state, which lasts until the last of them is gone.
  auto state = std::make_shared<ProcessState>(pid, ProcessStartTime(pid, true), true);
  lpProcessInformation->hProcess =
      RegisterHandleObject(std::make_shared<ProcessHandle>(state, PROCESS_ALL_ACCESS));
  // The main thread's handle: waits on it end with the process.
  lpProcessInformation->hThread =
      RegisterHandleObject(std::make_shared<ProcessHandle>(state, SYNCHRONIZE));
  lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
  // On Linux the main thread's id equals the process id.
  lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  auto state = QueryableProcess(hProcess);
  if (!state) return FALSE;
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::optional<DWORD> code = state->ExitCode();
  // The process has ended, but its exit status is not available to this process.
  if (!code) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  *lpExitCode = *code;
  return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  DWORD access = 0;
  auto state = ProcessFromHandle(hProcess, &access);
  if (!state) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Terminate also fails for a process that has already ended, which gives the same error as a
  // missing right.
  if ((access & PROCESS_TERMINATE) == 0 || !state->Terminate(uExitCode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

BOOL GetProcessTimes(HANDLE hProcess, FILETIME* lpCreationTime, FILETIME* lpExitTime,
                     FILETIME* lpKernelTime, FILETIME* lpUserTime) {
  if (winstub::testing_detail::ProcessTimesFail().load()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  auto state = QueryableProcess(hProcess);
  if (!state) return FALSE;
  if (!lpCreationTime || !lpExitTime || !lpKernelTime || !lpUserTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::uint64_t ticks = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
  constexpr std::uint64_t kEpochDifference = 11644473600ull;  // seconds from 1601 to 1970
  std::uint64_t user = 0, kernel = 0;
  // For this process getrusage gives microseconds, finer than clock ticks. Times are counted in
  // units of 100 ns, so 1.5 s becomes 10,000,000 + 500,000 * 10 = 15,000,000.
  if (state->pid() == getpid()) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    user = static_cast<std::uint64_t>(usage.ru_utime.tv_sec) * 10000000ull +
           static_cast<std::uint64_t>(usage.ru_utime.tv_usec) * 10ull;
    kernel = static_cast<std::uint64_t>(usage.ru_stime.tv_sec) * 10000000ull +
             static_cast<std::uint64_t>(usage.ru_stime.tv_usec) * 10ull;
  } else {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(state->pid()));
    std::ifstream stat(path);
    std::string line;
    std::getline(stat, line);
    // The program's name stands in parentheses and may itself contain spaces or parentheses, so
    // the fields are counted from the last one.
    std::size_t close_paren = line.rfind(')');
    // The start time is compared after the line was read, so figures from a process that took over
    // the pid are not returned.
    if (close_paren == std::string::npos || ProcessStartTime(state->pid(), true) != state->start_time()) {
      SetLastError(ERROR_GEN_FAILURE);
      return FALSE;
    }
    std::istringstream fields(line.substr(close_paren + 2));
    std::vector<std::string> values;
    std::string value;
    while (fields >> value) values.push_back(value);
    // Fields 14 and 15 (utime, stime) are at 11 and 12 counting from field 3.
    if (values.size() < 13) {
      SetLastError(ERROR_GEN_FAILURE);
      return FALSE;
    }
    // Multiplying before dividing keeps fractions of a second: 250 ticks at 100 a second give
    // 25,000,000, which is 2.5 s.
    user = std::strtoull(values[11].c_str(), nullptr, 10) * 10000000ull / ticks;
    kernel = std::strtoull(values[12].c_str(), nullptr, 10) * 10000000ull / ticks;
  }
  // The start time counts ticks since boot, so the boot time, moved to the 1601 epoch, is added to
  // it. The boot time is in whole seconds, which limits how exact the sum is.
  std::uint64_t created = (BootTimeSeconds() + kEpochDifference) * 10000000ull +
                          state->start_time() * 10000000ull / ticks;
  *lpCreationTime = ToFileTime(created);
  *lpExitTime = ToFileTime(0);
  *lpKernelTime = ToFileTime(kernel);
  *lpUserTime = ToFileTime(user);
  return TRUE;
}
