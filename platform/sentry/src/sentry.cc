/*
 * Turns a fatal signal into a small text report on disk. sentry_init copies the options, builds
 * the report folder's path and the report header in fixed global buffers, installs the handlers
 * and arms them last. The handler works from those buffers alone, since it may neither lock nor
 * allocate, and then raises the signal again so that the process still dies of it. sentry_close
 * disarms and puts the earlier handlers back. Everything else lives in one State behind a mutex,
 * which the functions in sentry_testing also read and change.
 */
#include "sentry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "testing/sentry_testing.h"
#include "utf_internal.h"

struct sentry_options_s {
  sentry_testing::Options values;
};

namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// The handler never touches this state: the crashing thread may be the one that holds the mutex.
struct State {
  std::mutex mutex;
  bool initialized = false;
  std::optional<sentry_testing::Options> active;
  std::optional<sentry_testing::Options> last_init;
  int init_count = 0;
  int close_count = 0;
  int forced_result = 0;
  struct sigaction previous[kSignalCount] = {};
  // Registered with the kernel as the signal stack, and not unregistered by RemoveHandlers, so
  // this memory has to stay in place after a close.
  std::vector<char> alt_stack;
};
// Never deleted, so the state and its signal stack remain valid during static destruction at exit.
State& S() {
  static auto* s = new State;
  return *s;
}

// Prepared before a crash, read by the signal handler only.
char g_report_dir[4096];
char g_report_header[1024];
// The only flag shared with the handler; its type is the one the language allows a signal handler
// to read and write.
volatile sig_atomic_t g_armed = 0;

// Async-signal-safe helpers.
std::size_t AppendText(char* buffer, std::size_t at, std::size_t capacity, const char* text) {
  while (*text && at + 1 < capacity) buffer[at++] = *text++;
  // The loop keeps one byte free for this terminator: "abcd" into a capacity of 4 from position 0
  // gives "abc" and the zero at 3. Longer text is cut, and at must be below capacity on entry.
  buffer[at] = '\0';
  return at;
}
// Digits are produced last first and then copied backwards: -42 gives '2', '4' and is written as
// "-42". The do loop makes 0 print as "0", and negating in unsigned arithmetic keeps the smallest
// long long from overflowing.
std::size_t AppendNumber(char* buffer, std::size_t at, std::size_t capacity, long long value) {
  char digits[24];
  int n = 0;
  bool negative = value < 0;
  unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < 23);
  if (negative && at + 1 < capacity) buffer[at++] = '-';
  while (n > 0 && at + 1 < capacity) buffer[at++] = digits[--n];
  buffer[at] = '\0';
  return at;
}

void CrashHandler(int signal_number) {
  if (g_armed) {
    // Disarmed first, so a second fault while the report is being written does not start another
    // one. With time 1700000000 and process 42, the path becomes the report folder followed by
    // "1700000000-42.crash".
    g_armed = 0;
    char path[4200];
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::size_t n = AppendText(path, 0, sizeof(path), g_report_dir);
    n = AppendNumber(path, n, sizeof(path), static_cast<long long>(now.tv_sec));
    n = AppendText(path, n, sizeof(path), "-");
    n = AppendNumber(path, n, sizeof(path), static_cast<long long>(getpid()));
    AppendText(path, n, sizeof(path), ".crash");
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      char body[1400];
      std::size_t m = AppendText(body, 0, sizeof(body), g_report_header);
      m = AppendText(body, m, sizeof(body), "signal=");
      m = AppendNumber(body, m, sizeof(body), signal_number);
      m = AppendText(body, m, sizeof(body), "\npid=");
      m = AppendNumber(body, m, sizeof(body), static_cast<long long>(getpid()));
      m = AppendText(body, m, sizeof(body), "\ntime=");
      m = AppendNumber(body, m, sizeof(body), static_cast<long long>(now.tv_sec));
      m = AppendText(body, m, sizeof(body), "\n");
      ssize_t ignored = write(fd, body, m);
      (void)ignored;
      // The process is about to die, so the data is pushed to disk now.
      fsync(fd);
      close(fd);
    }
  }
  // The handler was installed with SA_RESETHAND: the signal now takes its default action.
  raise(signal_number);
}

void InstallHandlers(State& s) {
  // A stack overflow leaves no room for the handler on the normal stack, hence the 64 KiB of its
  // own. A signal stack belongs to the thread that registers it, here the caller of sentry_init.
  s.alt_stack.assign(64 * 1024, 0);
  stack_t stack{};
  stack.ss_sp = s.alt_stack.data();
  stack.ss_size = s.alt_stack.size();
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = CrashHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &s.previous[i]);
}

void RemoveHandlers(State& s) {
  for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &s.previous[i], nullptr);
}

}  // namespace

extern "C" {

sentry_options_t* sentry_options_new(void) { return new sentry_options_s; }
void sentry_options_free(sentry_options_t* opts) { delete opts; }

void sentry_options_set_dsn(sentry_options_t* opts, const char* dsn) {
  if (opts) opts->values.dsn = dsn ? dsn : "";
}
void sentry_options_set_release(sentry_options_t* opts, const char* release) {
  if (opts) opts->values.release = release ? release : "";
}
void sentry_options_set_environment(sentry_options_t* opts, const char* environment) {
  if (opts) opts->values.environment = environment ? environment : "";
}
void sentry_options_set_database_path(sentry_options_t* opts, const char* path) {
  // Backslashes become '/', so "a\db" is stored as "a/db". A null path still sets
  // database_path_set, with an empty path that sentry_init treats like none.
  if (!opts) return;
  std::string p = path ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  opts->values.database_path = p;
  opts->values.database_path_set = true;
}
void sentry_options_set_database_pathw(sentry_options_t* opts, const wchar_t* path) {
  if (!opts) return;
  std::string utf8 = orvik_win_internal::WideToUtf8(path);
  sentry_options_set_database_path(opts, utf8.c_str());
}

// The call is counted before anything can fail, and the options are freed on every path after the
// null check, so the caller must not use or free them afterwards. A forced result returns once the
// options are recorded, leaving a running reporter as it was.
int sentry_init(sentry_options_t* opts) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.init_count;
  if (!opts) return 1;
  sentry_testing::Options values = opts->values;
  delete opts;
  s.last_init = values;
  if (s.forced_result != 0) return s.forced_result;
  // The old handlers must go before new ones are installed. Otherwise CrashHandler would be saved
  // as its own predecessor in previous, and a later close would put it back.
  if (s.initialized) {
    RemoveHandlers(s);
    s.initialized = false;
    g_armed = 0;
  }

  // Without a database folder crashes are not recorded, as nothing could keep them.
  g_report_dir[0] = '\0';
  if (values.database_path_set && !values.database_path.empty()) {
    std::filesystem::path reports = std::filesystem::path(values.database_path) / "reports";
    std::error_code ec;
    std::filesystem::create_directories(reports, ec);
    if (ec || !std::filesystem::is_directory(reports, ec)) return 1;
    std::string dir = reports.string() + "/";
    // Leaves room for the file name behind the folder: 4031 characters pass, 4032 fail.
    if (dir.size() + 64 >= sizeof(g_report_dir)) return 1;
    std::memcpy(g_report_dir, dir.c_str(), dir.size() + 1);
  }
  // The DSN is left out, so it does not end up in a report.
  std::string header = "release=" + values.release + "\nenvironment=" + values.environment + "\n";
  if (header.size() >= sizeof(g_report_header)) header.resize(sizeof(g_report_header) - 1);
  std::memcpy(g_report_header, header.c_str(), header.size() + 1);

  InstallHandlers(s);
  // Armed last, when buffers and handlers are ready. Without a folder the handlers are still
  // installed but stay unarmed, and only raise the signal again.
  g_armed = g_report_dir[0] != '\0';
  s.initialized = true;
  s.active = values;
  return 0;
}

int sentry_close(void) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.close_count;
  // Closing a reporter that is not running succeeds, but is still counted.
  if (!s.initialized) return 0;
  g_armed = 0;
  RemoveHandlers(s);
  s.initialized = false;
  s.active.reset();
  return 0;
}

}  // extern "C"

namespace sentry_testing {

std::optional<Options> ActiveOptions() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().active;
}
std::optional<Options> LastInitOptions() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().last_init;
}
int InitCount() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().init_count;
}
int CloseCount() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().close_count;
}
// Leaves the running reporter and any forced result alone; the latter is cleared with
// SetInitResult(0).
void ResetCounts() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().init_count = 0;
  S().close_count = 0;
  S().last_init.reset();
}
void SetInitResult(int code) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().forced_result = code;
}

}  // namespace sentry_testing
