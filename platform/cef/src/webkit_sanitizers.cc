#include "webkit_sanitizers.h"

#ifdef ORVIK_SANITIZED_WEB_EXTENSION

#include <dlfcn.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace cef_page::webkit {
namespace {

// The engine's programs, which are not instrumented: only the runtimes' interceptors see them.
constexpr const char* kEnginePrograms[] = {"WebKitWebProcess", "WebKitNetworkProcess", "WebKitGPUProcess"};

std::mutex g_mutex;
bool g_prepared = false;
std::string g_dir;  // the reports' folder, in the user's private runtime folder

// The file of the loaded runtime that defines `symbol`, or "".
std::string RuntimeOf(const char* symbol) {
  void* address = dlsym(RTLD_DEFAULT, symbol);
  Dl_info info;
  if (!address || !dladdr(address, &info) || !info.dli_fname) return "";
  return info.dli_fname;
}

void AppendOption(const char* variable, const std::string& option) {
  const char* old = std::getenv(variable);
  std::string value = old && *old ? std::string(old) + ":" + option : option;
  setenv(variable, value.c_str(), 1);
}

bool WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

void Fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(nullptr);
  _exit(1);
}

// Each engine program reads its own options (the runtimes put its name for %b); the run's other
// programs find no such file and keep theirs. Recovery stays off, and reports are files that this
// process reads: the engine's programs' output is nobody's. Leaks are not checked there: the
// engine keeps what it made until the process ends.
void WriteOptions() {
  std::error_code error;
  std::filesystem::create_directories(g_dir, error);
  std::filesystem::permissions(g_dir, std::filesystem::perms::owner_all, error);
  const std::string reports = g_dir + "/report";
  for (const char* program : kEnginePrograms) {
    const std::string base = g_dir + "/" + program;
    if (!WriteFile(base + ".asan", "detect_leaks=0\nhalt_on_error=1\nfast_unwind_on_malloc=1\n"
                                   "strict_string_checks=0\nlog_path=" + reports + "\n") ||
        !WriteFile(base + ".ubsan", "halt_on_error=1\nprint_stacktrace=1\nlog_path=" + reports + "\n"))
      Fail("The web processes' sanitizer options could not be written to " + g_dir);
  }
}

// Whether the process is still running (an exited one may wait as a zombie for the engine's
// thread to collect it).
bool Running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Reports found, printed; the caller holds g_mutex.
bool PrintReports() {
  bool found = false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(g_dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("report.", 0) != 0) continue;
    // The report is whole once its process is gone (it symbolises its stacks before it halts).
    const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str() + 7));
    for (int i = 0; i < 300 && pid > 0 && Running(pid); ++i) usleep(100 * 1000);
    std::ifstream in(entry.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "A web process of this run reported a sanitizer error (%s):\n%s\n",
                 entry.path().filename().c_str(), text.c_str());
    found = true;
  }
  return found;
}

pid_t g_owner = 0;  // a forked child leaves the folder alone

void CheckAtExit() {
  if (getpid() != g_owner) return;
  CheckWebProcessReports();
  std::lock_guard<std::mutex> lock(g_mutex);
  std::error_code error;
  std::filesystem::remove_all(g_dir, error);
}

}  // namespace

void PrepareWebProcesses() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_prepared) {
    if (!g_dir.empty()) WriteOptions();
    return;
  }
  g_prepared = true;
  std::string asan = RuntimeOf("__asan_init");
  std::string ubsan = RuntimeOf("__ubsan_handle_builtin_unreachable");
  if (asan.empty() && ubsan.empty()) return;
  g_dir = std::string(g_get_user_runtime_dir()) + "/orvik-web-reports-" + std::to_string(getpid());
  g_owner = getpid();
  WriteOptions();
  // The runtimes reach every program this process starts from now on, the system's too (a shell,
  // tar, the desktop's helpers), whose leaks are not ours: leaks go unchecked in them all.
  AppendOption("ASAN_OPTIONS", "detect_leaks=0:include_if_exists=" + g_dir + "/%b.asan");
  AppendOption("UBSAN_OPTIONS", "include_if_exists=" + g_dir + "/%b.ubsan");
  // The runtimes first, as in an instrumented program; ours already have them.
  std::string preload;
  for (const std::string& runtime : {asan, ubsan})
    if (!runtime.empty()) preload += runtime + ":";
  const char* old = std::getenv("LD_PRELOAD");
  preload += old ? old : "";
  if (!preload.empty() && preload.back() == ':') preload.pop_back();
  setenv("LD_PRELOAD", preload.c_str(), 1);
  std::atexit(CheckAtExit);
}

void CheckWebProcessReports() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_dir.empty() || !PrintReports()) return;
  Fail("The browser process ends: a web process reported a sanitizer error");
}

void RemoveWebProcessFiles() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_dir.empty()) return;
  if (PrintReports()) Fail("The browser process ends: a web process reported a sanitizer error");
  std::error_code error;
  std::filesystem::remove_all(g_dir, error);
}

}  // namespace cef_page::webkit

#else

namespace cef_page::webkit {

void PrepareWebProcesses() {}
void CheckWebProcessReports() {}
void RemoveWebProcessFiles() {}

}  // namespace cef_page::webkit

#endif
