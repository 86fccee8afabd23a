/*
 * Carries out Windows shell calls on a Unix desktop by starting processes, mainly xdg-open.
 * ShellExecuteW and SHOpenFolderAndSelectItems check their arguments, then consult one
 * process-wide control record: while recording is on they log the call and return without starting
 * anything. Otherwise they turn Windows paths into native ones and hand an argument list to Spawn,
 * which reports only whether the program started. An item list is just a path on the heap, made by
 * ILCreateFromPathW and given back through ILFree. The winstub functions switch recording and
 * drain the logs, so recording must be on before the calls to be captured.
 */
#include "win/shell.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cwchar>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "../testing/shell_testing.h"
#include "win/error.h"
#include "win/files.h"
#include "win/strings.h"
#include "utf_internal.h"

extern char** environ;

struct ITEMIDLIST {
  std::wstring path;
};

namespace {

// The mutex guards every other field; hold it for any read or write of them.
struct ShellControl {
  std::mutex mutex;
  bool recording = false;
  // ShellExecuteW signals success with a value above 32, so the default of 42 reads as success.
  INT_PTR shell_result = 42;
  std::vector<winstub::ShellExecuteCall> shell_calls;
  std::vector<winstub::RevealCall> reveal_calls;
};

ShellControl& Control() {
  // Never deleted, so calls made while static objects are being destroyed at exit still find a
  // live mutex.
  static ShellControl* control = new ShellControl;
  return *control;
}

std::wstring Text(LPCWSTR text) { return text ? std::wstring(text) : std::wstring(); }

std::string Utf8(const std::wstring& text) { return orvik_win_internal::WideToUtf8(text); }

// Splits a parameter text with the Windows rules for quotes (no backslash escapes).
std::vector<std::string> SplitParameters(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  // `any` marks that an argument has begun even if it has no characters: a "b c" "" gives three
  // arguments, the last one empty. Without it, an empty quoted argument would be lost, or repeated
  // blanks would produce empty ones.
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) out.push_back(current);
      current.clear();
      any = false;
    } else {
      current.push_back(c);
      any = true;
    }
  }
  // The last argument has no blank after it; an unclosed quote simply runs to the end of the text.
  if (any) out.push_back(current);
  return out;
}

// The environment of a desktop program: ours, without the sanitizer runtimes that a sanitized
// build preloads into the web engine's processes (the desktop's programs are not instrumented).
std::vector<std::string> DesktopEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("LD_PRELOAD=", 0) == 0) {
      std::string kept;
      size_t start = entry.find('=') + 1;
      // When no separator is left, end equals the entry's size and start becomes size + 1, which
      // ends the loop. LD_PRELOAD=/a/libasan.so.8:/b/x.so comes out as LD_PRELOAD=/b/x.so.
      while (start <= entry.size()) {
        size_t end = entry.find_first_of(": ", start);
        if (end == std::string::npos) end = entry.size();
        std::string library = entry.substr(start, end - start);
        // Only the file name is compared, by prefix, so the directory and a version suffix such as
        // .8 don't matter.
        std::string name = library.substr(library.rfind('/') == std::string::npos ? 0 : library.rfind('/') + 1);
        if (!library.empty() && name.rfind("libasan.so", 0) != 0 && name.rfind("libubsan.so", 0) != 0)
          kept += (kept.empty() ? "" : ":") + library;
        start = end + 1;
      }
      // With no library left, the variable is dropped rather than passed on empty.
      if (kept.empty()) continue;
      entry = "LD_PRELOAD=" + kept;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// Starts a program without waiting for it; its exit is collected on a thread of its own.
bool Spawn(const std::vector<std::string>& argv, const std::string& directory) {
  // These pointers borrow the strings in argv and environment, so neither may change before the
  // spawn call returns. argv needs at least one element, the program.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> environment = DesktopEnvironment();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Changes the directory in the child only; this process keeps its own.
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t pid = 0;
  // Returns an error number directly instead of setting errno. A name without a slash, such as
  // xdg-open, is looked up in PATH.
  int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  // Without the waitpid, each finished child would stay a zombie. The pid is captured by value
  // because this frame is gone by the time the child exits.
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return true;
}

bool HasUrlScheme(const std::string& text) {
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon < 2) return false;  // "C:" is a drive, not a scheme
  // A scheme starts with a letter; "-x:" would reach the opener as an option.
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
      return false;
  }
  return true;
}

// Tries a URL first, since a URL is not a path that stat could find. An executable file is then
// run directly with the parameters; other existing paths, folders included, go to xdg-open without
// them.
INT_PTR Execute(const std::wstring& operation, const std::wstring& file,
                const std::wstring& parameters, const std::wstring& directory) {
  if (!operation.empty() && operation != L"open") return SE_ERR_NOASSOC;
  std::string target = Utf8(file);
  std::string folder = directory.empty() ? std::string() : ToFsPath(directory).string();
  if (HasUrlScheme(target)) return Spawn({"xdg-open", target}, folder) ? 42 : SE_ERR_NOASSOC;
  std::string path = ToFsPath(file).string();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return SE_ERR_FNF;
  // The regular-file test matters because folders usually carry the execute bit too.
  if (S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) {
    std::vector<std::string> argv = {path};
    for (std::string& arg : SplitParameters(Utf8(parameters))) argv.push_back(std::move(arg));
    return Spawn(argv, folder) ? 42 : SE_ERR_ACCESSDENIED;
  }
  return Spawn({"xdg-open", path}, folder) ? 42 : SE_ERR_NOASSOC;
}

}  // namespace

HINSTANCE ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, INT show_command) {
  // Returns ahead of the recording check, so a call without a file is never logged.
  if (!file || !*file) return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(SE_ERR_FNF));
  ShellControl& control = Control();
  {
    // The lock ends with this block, so Execute starts processes without holding up other threads
    // that need the control record.
    std::lock_guard<std::mutex> lock(control.mutex);
    if (control.recording) {
      control.shell_calls.push_back({owner, Text(operation), Text(file), Text(parameters),
                                     Text(directory), show_command});
      return reinterpret_cast<HINSTANCE>(control.shell_result);
    }
  }
  INT_PTR result = Execute(Text(operation), Text(file), Text(parameters), Text(directory));
  return reinterpret_cast<HINSTANCE>(result);
}

// Returns null unless the path exists. The list keeps the path in the caller's form, and it is
// converted again on use; the caller owns the list and releases it with ILFree.
PIDLIST_ABSOLUTE ILCreateFromPathW(PCWSTR path) {
  if (!path || !*path) return nullptr;
  std::string native = ToFsPath(std::wstring_view(path)).string();
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return nullptr;
  return new ITEMIDLIST{path};
}

void ILFree(PIDLIST_ABSOLUTE list) { delete list; }

HRESULT SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE folder, UINT count,
                                   PCUITEMID_CHILD_ARRAY items, DWORD /*flags*/) {
  if (!folder || (count > 0 && !items)) return E_INVALIDARG;
  winstub::RevealCall call{folder->path, {}};
  for (UINT i = 0; i < count; ++i) {
    // Items are checked while they are copied, so one null entry fails the whole call before
    // anything is logged or opened.
    if (!items[i]) return E_INVALIDARG;
    call.items.push_back(items[i]->path);
  }
  ShellControl& control = Control();
  {
    std::lock_guard<std::mutex> lock(control.mutex);
    if (control.recording) {
      // Recorded reveals report S_OK; the configured shell_result applies to ShellExecuteW alone.
      control.reveal_calls.push_back(std::move(call));
      return S_OK;
    }
  }
  // The file manager opens the folder that holds the item.
  std::filesystem::path path = ToFsPath(folder->path);
  // With no items, the list itself names what to reveal: /d/a.txt opens /d, while the folder /d
  // opens as itself. With items, the folder is opened and the item paths serve only the recorded
  // call.
  std::filesystem::path open = count == 0 && !std::filesystem::is_directory(path)
                                   ? path.parent_path()
                                   : path;
  return Spawn({"xdg-open", open.string()}, std::string()) ? S_OK : E_FAIL;
}

namespace winstub {

// Leaves both logs as they are, so calls recorded earlier can still be taken after recording is
// switched off.
void SetShellRecording(bool recording, INT_PTR shell_result) {
  ShellControl& control = Control();
  std::lock_guard<std::mutex> lock(control.mutex);
  control.recording = recording;
  control.shell_result = shell_result;
}

bool IsShellRecording() {
  ShellControl& control = Control();
  std::lock_guard<std::mutex> lock(control.mutex);
  return control.recording;
}

std::vector<ShellExecuteCall> TakeShellExecuteCalls() {
  ShellControl& control = Control();
  std::lock_guard<std::mutex> lock(control.mutex);
  // Moves the log out and leaves an empty one under the same lock, so no call is lost or handed
  // out twice.
  return std::exchange(control.shell_calls, {});
}

std::vector<RevealCall> TakeRevealCalls() {
  ShellControl& control = Control();
  std::lock_guard<std::mutex> lock(control.mutex);
  return std::exchange(control.reveal_calls, {});
}

}  // namespace winstub
