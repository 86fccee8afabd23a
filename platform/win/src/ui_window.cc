// Window classes, windows, window procedures, and the caption registry that lets FindWindowW see
// top-level windows of other processes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unordered_map>

#include "../testing/ui_test_control.h"
#include "runtime_folder.h"
#include "screen_internal.h"
#include "ui_internal.h"
#include "win/window_layout.h"
#include "utf_internal.h"
#include "x_display.h"

namespace orvik_win_internal {
namespace {

// A window copies the name, the procedure and the size of the extra bytes when it is created.
// Style and background are looked up again by class name through ClassStyle and ClassBackground.
struct ClassInfo {
  ATOM atom = 0;
  std::wstring name;
  WNDPROC proc = nullptr;
  UINT style = 0;
  int wnd_extra = 0;
  HINSTANCE instance = nullptr;
  HBRUSH background = nullptr;
};

// Makes the keys for class and message names. Only A to Z are folded, so "MyClass" and "MYCLASS"
// are equal, while names that differ in the case of other letters stay distinct.
std::wstring Lower(std::wstring s) {
  for (auto& c : s)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return s;
}

// A class argument can carry a 16-bit atom in place of a pointer. Test this before reading the
// string: such a value is not an address.
bool IsAtom(LPCWSTR p) { return reinterpret_cast<ULONG_PTR>(p) < 0x10000; }

// A static control (without SS_NOTIFY) is transparent to hit tests, as on Windows.
LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCHITTEST) return HTTRANSPARENT;
  if (msg == WM_PAINT && GetWindowTextLengthW(hwnd) > 0 && PaintStaticText(hwnd)) return 0;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Never destroyed: windows are dropped by thread-local destructors late in the process's exit.
struct Tables {
  std::mutex mutex;
  std::unordered_map<std::wstring, ClassInfo> classes;  // by lower-case name
  std::unordered_map<HWND, std::shared_ptr<WindowInfo>> windows;
  ATOM next_atom = 0xC000;
  std::uint64_t next_window = 1;
  HWND foreground = nullptr;
  std::vector<orvik::win::testing::ForegroundRequest> foreground_requests;  // while recording
  bool record_foreground = false;
  std::unordered_map<std::wstring, UINT> registered_messages;
  std::unordered_map<UINT, std::wstring> registered_ids;
};
// The built-in classes are entered when the table is first used. They take atoms 0xC000 to 0xC003,
// so the first class registered by a caller gets 0xC004.
Tables& T() {
  static auto* t = [] {
    auto* tables = new Tables;
    // The system's own classes that the product creates windows of.
    for (const wchar_t* name : {L"Static", L"Button", L"Edit", L"msctls_progress32"}) {
      ClassInfo info;
      info.atom = tables->next_atom++;
      info.name = name;
      info.proc = std::wstring(name) == L"Static"              ? StaticProc
                  : std::wstring(name) == L"msctls_progress32" ? ProgressBarProc
                  : std::wstring(name) == L"Button"            ? ButtonProc
                                                                : DefWindowProcW;
      tables->classes[Lower(name)] = info;
    }
    return tables;
  }();
  return *t;
}

// Window handles fit in 31 bits, as on Windows where handles are 32-bit values (code passes them
// through int fields). They are unique across the processes of one object namespace: a counter in
// the runtime folder hands them out.
constexpr std::uint32_t kFirstHandle = 0x20000;
// Handles are kFirstHandle plus 4 times a number below this count. The largest number, 0x1FFF7FFE,
// gives 0x7FFFFFF8, which still fits in 31 bits.
constexpr std::uint32_t kHandleCount = (0x7FFFFFFFu - kFirstHandle) / 4;

// The file lock makes reading, raising and writing the counter one step across processes. Each
// call opens the file anew, so the lock also excludes other threads. If the folder, the lock or
// the write fails, a counter local to the process takes over.
std::uint32_t NextSharedNumber() {
  std::string folder = RuntimeFolder("windows");
  if (!folder.empty()) {
    int fd = open((folder + "/.counter").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      std::uint64_t n = 0;
      if (flock(fd, LOCK_EX) == 0) {
        // A new, empty file gives a short read and counts as 0, so the first number handed out is
        // 1.
        if (pread(fd, &n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) n = 0;
        ++n;
        bool ok = pwrite(fd, &n, sizeof n, 0) == static_cast<ssize_t>(sizeof n);
        flock(fd, LOCK_UN);
        close(fd);
        if (ok) return static_cast<std::uint32_t>(n % kHandleCount);
      } else {
        close(fd);
      }
    }
  }
  // Without the runtime folder no other process can see this one's windows anyway.
  static std::uint32_t local = static_cast<std::uint32_t>(getpid()) * 64;
  return ++local % kHandleCount;
}

// Called with the table locked.
HWND NewHandle() {
  // Number 1 gives handle 0x20004. Numbers repeat once the counter passes kHandleCount, so a
  // handle still in use here is skipped and the next number is tried.
  for (;;) {
    auto value = static_cast<std::uintptr_t>(kFirstHandle + 4 * NextSharedNumber());
    HWND hwnd = reinterpret_cast<HWND>(value);
    if (!T().windows.count(hwnd)) return hwnd;  // never two live windows with one handle here
  }
}

// Start time of a process (clock ticks since boot), 0 when it does not exist.
std::uint64_t ProcessStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself contain spaces or a closing one, so
  // fields are counted from the last ')'. In "42 (a b) S 1" reading starts at "S".
  auto paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(stat.substr(paren + 2));
  std::string field;
  // Field 22 of the file; the state (field 3) is the first after the name.
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  return 0;
}

// Alive and the same process (not a later one that reuses the id).
bool ProcessAlive(pid_t pid, std::uint64_t start_time) {
  // Signal 0 only tests for existence. EPERM means that the process exists but belongs to another
  // user, so it counts as alive. A start time of 0 means unknown and skips the comparison.
  if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM)) return false;
  return start_time == 0 || ProcessStartTime(pid) == start_time;
}

// Caption registry: one file per top-level window, named after the handle.
std::string HandleName(HWND hwnd) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)));
  return buf;
}

std::string RegistryFolder() { return RuntimeFolder("windows"); }

// The entry holds process id and start time on the first line, the class on the second and the
// caption in all the rest. A caption may therefore contain line breaks, while those in the class
// name are replaced to keep the layout. Each caption change rewrites the whole file.
void PublishWindow(const WindowInfo& w) {
  std::string folder = RegistryFolder();
  if (folder.empty()) return;
  StartWindowServer();
  std::string cls = WideToUtf8(w.class_name);
  std::replace(cls.begin(), cls.end(), '\n', ' ');
  WriteFileAtomically(folder + "/" + HandleName(w.hwnd),
                      std::to_string(getpid()) + " " + std::to_string(ProcessStartTime(getpid())) + "\n" + cls + "\n" +
                          WideToUtf8(w.text));
}

void UnpublishWindow(HWND hwnd) {
  std::string folder = RegistryFolder();
  if (!folder.empty()) unlink((folder + "/" + HandleName(hwnd)).c_str());
}

struct RegistryEntry {
  HWND hwnd;
  pid_t pid;
  std::uint64_t start_time;
  std::wstring class_name;
  std::wstring caption;
};

// Reads what PublishWindow wrote. The handle comes from the file name, which must be hex to its
// last character, so other files in the folder are refused.
bool ReadEntry(const std::string& folder, const std::string& name, RegistryEntry* out) {
  if (name.find('.') != std::string::npos) return false;  // temporary files
  std::ifstream in(folder + "/" + name, std::ios::binary);
  if (!in) return false;
  std::string pid_line, cls;
  if (!std::getline(in, pid_line) || !std::getline(in, cls)) return false;
  std::string caption((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char* end = nullptr;
  unsigned long long value = std::strtoull(name.c_str(), &end, 16);
  if (!end || *end || value == 0) return false;
  out->hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
  std::istringstream ids(pid_line);
  long pid = 0;
  unsigned long long start = 0;
  // If the line does not parse, pid stays 0 and the entry is refused below.
  ids >> pid >> start;
  out->pid = static_cast<pid_t>(pid);
  out->start_time = start;
  // An entry must name the process its handle belongs to.
  if (out->pid <= 0) return false;
  out->class_name = Utf8ToWide(cls);
  out->caption = Utf8ToWide(caption);
  return true;
}

// Lists the entries of live processes, this one included, and deletes those whose process has
// ended. A process that ends without destroying its windows leaves its files behind, and they are
// cleared by whoever reads the folder next.
std::vector<RegistryEntry> ReadRegistry() {
  std::vector<RegistryEntry> entries;
  std::string folder = RegistryFolder();
  if (folder.empty()) return entries;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return entries;
  while (dirent* d = readdir(dir)) {
    if (d->d_name[0] == '.') continue;
    RegistryEntry e;
    if (!ReadEntry(folder, d->d_name, &e)) continue;
    if (!ProcessAlive(e.pid, e.start_time)) {
      unlink((folder + "/" + d->d_name).c_str());  // left by a process that has ended
      continue;
    }
    entries.push_back(std::move(e));
  }
  closedir(dir);
  // Directory order is arbitrary; sorting by handle makes FindWindowW pick the same window each
  // time.
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.hwnd < b.hwnd; });
  return entries;
}

// The registry entry of a live window of another process.
bool FindRemoteEntry(HWND hwnd, RegistryEntry* out) {
  if (!hwnd) return false;
  {
    std::lock_guard<std::mutex> lock(T().mutex);
    if (T().windows.count(hwnd)) return false;
  }
  std::string folder = RegistryFolder();
  RegistryEntry e;
  if (folder.empty() || !ReadEntry(folder, HandleName(hwnd), &e)) return false;
  // A file of this process can outlast its window briefly, because DestroyTree removes the window
  // from the table before it deletes the file.
  if (e.pid == getpid() || !ProcessAlive(e.pid, e.start_time)) return false;
  if (out) *out = std::move(e);
  return true;
}

// Owned windows are top-level windows too, as on Windows.
bool IsTopLevelPublished(const WindowInfo& w) { return !w.message_only && !(w.style & WS_CHILD); }

void DestroyTree(const std::shared_ptr<WindowInfo>& w);

std::string ForegroundFolder() { return RuntimeFolder("foreground"); }

// Moves the foreground requests other processes left for this one into the local list.
void CollectRemoteForegroundRequests() {
  std::string folder = ForegroundFolder();
  if (folder.empty()) return;
  // The dash ends the number, so process 12 does not take requests meant for process 123.
  std::string prefix = std::to_string(getpid()) + "-";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    if (name.rfind(prefix, 0) == 0 && name.find(".tmp.") == std::string::npos) names.push_back(name);
  }
  closedir(dir);
  // The name continues with a time padded to 20 digits, so sorting the text sorts by time.
  std::sort(names.begin(), names.end());
  for (auto& name : names) {
    std::string path = folder + "/" + name;
    std::ifstream in(path);
    unsigned long long hwnd = 0;
    long requester = 0;
    bool ok = static_cast<bool>(in >> std::hex >> hwnd >> std::dec >> requester);
    in.close();
    // Deleted before the content is judged, so a malformed request is not read again on the next
    // call.
    unlink(path.c_str());
    if (!ok) continue;
    HWND h = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(hwnd));
    std::lock_guard<std::mutex> lock(T().mutex);
    if (!T().windows.count(h)) continue;  // only requests for windows of this process count
    if (T().record_foreground) T().foreground_requests.push_back({h, static_cast<DWORD>(requester)});
    T().foreground = h;
  }
}

}  // namespace

// Finds windows of this process only. The shared pointer keeps the record valid after the unlock,
// though the window may be destroyed meanwhile, so callers that run window procedures look it up
// again.
std::shared_ptr<WindowInfo> FindWindowInfo(HWND hwnd) {
  if (!hwnd) return nullptr;
  std::lock_guard<std::mutex> lock(T().mutex);
  auto it = T().windows.find(hwnd);
  return it == T().windows.end() ? nullptr : it->second;
}

bool IsRemoteWindow(HWND hwnd) { return FindRemoteEntry(hwnd, nullptr); }

// Runs when a thread's queue ends. The windows just leave the table, with no WM_DESTROY sent to
// their procedures. Files are deleted after the unlock to keep disk work out of the locked part.
void DropThreadWindows(DWORD thread_id) {
  std::vector<HWND> gone;
  {
    std::lock_guard<std::mutex> lock(T().mutex);
    for (auto it = T().windows.begin(); it != T().windows.end();) {
      if (it->second->thread_id == thread_id) {
        if (IsTopLevelPublished(*it->second)) gone.push_back(it->first);
        if (T().foreground == it->first) T().foreground = nullptr;
        it = T().windows.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (HWND h : gone) UnpublishWindow(h);
}

// The procedure is read under the lock and called without it, as it will usually call functions
// that take the same lock. It runs on the calling thread, so callers must already be on the thread
// that should handle the message. A window that no longer exists yields 0.
LRESULT CallWindow(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(T().mutex);
    auto it = T().windows.find(hwnd);
    if (it == T().windows.end()) return 0;
    proc = it->second->proc;
  }
  return proc ? proc(hwnd, msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

std::vector<std::shared_ptr<WindowInfo>> ChildWindows(HWND parent) {
  std::vector<std::shared_ptr<WindowInfo>> out;
  std::lock_guard<std::mutex> lock(T().mutex);
  for (auto& [h, info] : T().windows) {
    if (info->destroying || info->message_only) continue;
    // With a parent given, this lists the windows that name it, owned ones included. With null it
    // lists top-level windows, and an owned window counts as one because it lacks WS_CHILD. The
    // order is that of the hash table.
    if (parent ? info->parent == parent : (!info->parent || !(info->style & WS_CHILD))) out.push_back(info);
  }
  return out;
}

HBRUSH ClassBackground(const std::wstring& class_name) {
  std::lock_guard<std::mutex> lock(T().mutex);
  auto it = T().classes.find(Lower(class_name));
  return it == T().classes.end() ? nullptr : it->second.background;
}

void ForegroundLost() {
  std::lock_guard<std::mutex> lock(T().mutex);
  T().foreground = nullptr;
}

UINT ClassStyle(const std::wstring& class_name) {
  std::lock_guard<std::mutex> lock(T().mutex);
  auto it = T().classes.find(Lower(class_name));
  return it == T().classes.end() ? 0 : it->second.style;
}

namespace {

// Sends WM_DESTROY to a window before its children go and WM_NCDESTROY after they are gone, and
// only then removes it from the table, so handlers can still use the handle during both messages.
void DestroyTree(const std::shared_ptr<WindowInfo>& w) {
  {
    std::lock_guard<std::mutex> lock(T().mutex);
    // A WM_DESTROY handler may call DestroyWindow on the same window, or a parent's destruction
    // may reach it again; the flag turns the second attempt into nothing.
    if (w->destroying) return;
    w->destroying = true;
  }
  XWindowDestroyed(w->hwnd);
  CallWindow(w->hwnd, WM_DESTROY, 0, 0);
  // Collected after WM_DESTROY, since the handler may have destroyed some of them itself. A
  // separate list is needed because each recursive call locks the table and erases from it. Owned
  // windows are included, as parent also holds an owner.
  std::vector<std::shared_ptr<WindowInfo>> children;
  {
    std::lock_guard<std::mutex> lock(T().mutex);
    for (auto& [h, info] : T().windows)
      if (info->parent == w->hwnd) children.push_back(info);
  }
  for (auto& child : children) DestroyTree(child);
  CallWindow(w->hwnd, WM_NCDESTROY, 0, 0);
  KillWindowTimers(w->hwnd, w->thread_id);
  bool published;
  {
    std::lock_guard<std::mutex> lock(T().mutex);
    published = IsTopLevelPublished(*w);
    T().windows.erase(w->hwnd);
    if (T().foreground == w->hwnd) T().foreground = nullptr;
  }
  // Done after the window has left the table: new senders no longer find it, and a message that
  // still slips into the queue gets 0 from CallWindow.
  PurgeWindowMessages(w->hwnd, w->thread_id);
  if (published) UnpublishWindow(w->hwnd);
}

}  // namespace
}  // namespace orvik_win_internal

using namespace orvik_win_internal;

ATOM RegisterClassExW(const WNDCLASSEXW* c) {
  if (!c || c->cbSize != sizeof(WNDCLASSEXW) || !c->lpszClassName || IsAtom(c->lpszClassName) ||
      !*c->lpszClassName || c->cbWndExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(T().mutex);
  std::wstring key = Lower(c->lpszClassName);
  // Names are compared without regard to case, and the built-in classes already occupy theirs, so
  // registering "STATIC" fails here.
  if (T().classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  ClassInfo info;
  info.atom = T().next_atom++;
  info.name = c->lpszClassName;
  info.proc = c->lpfnWndProc;
  info.style = c->style;
  info.wnd_extra = c->cbWndExtra;
  info.instance = c->hInstance;
  info.background = c->hbrBackground;
  T().classes[key] = info;
  return info.atom;
}

// Accepts a name or the atom from RegisterClassExW; the instance is ignored. The map is keyed by
// name, so an atom needs a search through all classes.
BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
  if (!lpClassName) return FALSE;
  std::lock_guard<std::mutex> lock(T().mutex);
  auto it = T().classes.end();
  if (IsAtom(lpClassName)) {
    ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(lpClassName));
    it = std::find_if(T().classes.begin(), T().classes.end(), [atom](auto& e) { return e.second.atom == atom; });
  } else {
    it = T().classes.find(Lower(lpClassName));
  }
  if (it == T().classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // A class stays while a window uses it, because style and background are still looked up by the
  // window's class name.
  for (auto& [h, w] : T().windows) {
    if (Lower(w->class_name) == it->first) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
  }
  T().classes.erase(it);
  return TRUE;
}

// Builds the record from the class, enters it in the table, then sends WM_NCCREATE and WM_CREATE,
// both of which can refuse the window. The record must be in the table first, or CallWindow would
// not find the procedure.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  if (!lpClassName) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  auto w = std::make_shared<WindowInfo>();
  {
    std::lock_guard<std::mutex> lock(T().mutex);
    // This pointer is valid only under the lock, so what the window needs is copied before the
    // block ends.
    const ClassInfo* cls = nullptr;
    if (IsAtom(lpClassName)) {
      ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(lpClassName));
      for (auto& [k, c] : T().classes)
        if (c.atom == atom) cls = &c;
    } else {
      auto it = T().classes.find(Lower(lpClassName));
      if (it != T().classes.end()) cls = &it->second;
    }
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    w->class_name = cls->name;
    w->proc = cls->proc;
    w->extra.assign(static_cast<std::size_t>(cls->wnd_extra), 0);
  }
  if (hWndParent == HWND_MESSAGE) {
    w->message_only = true;
  } else if (hWndParent) {
    if (!FindWindowInfo(hWndParent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // For a window without WS_CHILD this is its owner; the same field serves both relations.
    w->parent = hWndParent;
  } else if (dwStyle & WS_CHILD) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  w->instance = hInstance;
  w->style = dwStyle;
  w->ex_style = dwExStyle;
  // For a child the menu argument carries the control id instead of a menu.
  w->id = (dwStyle & WS_CHILD) ? reinterpret_cast<LONG_PTR>(hMenu) : 0;
  // Creates the thread's queue if it has none yet, so that other threads can post and send to the
  // new window.
  w->thread_id = CurrentQueue()->thread_id;
  {
    std::lock_guard<std::mutex> lock(T().mutex);
    // The handle is chosen and entered under one lock; otherwise another thread could be given the
    // same one in between.
    w->hwnd = NewHandle();
    T().windows[w->hwnd] = w;
  }
  InitWindowGeometry(w, X, Y, nWidth, nHeight);

  CREATESTRUCTW cs{};
  cs.lpCreateParams = lpParam;
  cs.hInstance = hInstance;
  cs.hMenu = hMenu;
  cs.hwndParent = w->message_only ? HWND_MESSAGE : w->parent;
  cs.x = X;
  cs.y = Y;
  cs.cx = nWidth;
  cs.cy = nHeight;
  cs.style = static_cast<LONG>(dwStyle);
  cs.lpszName = lpWindowName;
  cs.lpszClass = lpClassName;
  cs.dwExStyle = dwExStyle;
  HWND hwnd = w->hwnd;
  // A refusal here ends with WM_NCDESTROY alone; WM_DESTROY is not sent. The default handling of
  // WM_NCCREATE also stores the caption, so a procedure that does not pass the message on starts
  // with an empty one.
  if (!CallWindow(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    CallWindow(hwnd, WM_NCDESTROY, 0, 0);
    std::lock_guard<std::mutex> lock(T().mutex);
    T().windows.erase(hwnd);
    return nullptr;
  }
  CalcWindowNonClient(hwnd);
  // By now the window counts as created, so a refusal goes through the full DestroyWindow
  // sequence.
  if (CallWindow(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  FinishWindowCreation(hwnd);
  // Handlers may have destroyed the window during creation, so it is looked up again before it is
  // published and before its handle is returned.
  if (FindWindowInfo(hwnd) && IsTopLevelPublished(*w)) PublishWindow(*w);
  return FindWindowInfo(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hWnd) {
  auto w = FindWindowInfo(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Only the thread that created a window may destroy it.
  if (w->thread_id != CurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DestroyTree(w);
  return TRUE;
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
      if (cs && cs->lpszName) {
        std::lock_guard<std::mutex> lock(T().mutex);
        auto it = T().windows.find(hWnd);
        if (it != T().windows.end()) it->second->text = cs->lpszName;
      }
      return TRUE;
    }
    case WM_SETTEXT: {
      std::shared_ptr<WindowInfo> w;
      {
        std::lock_guard<std::mutex> lock(T().mutex);
        auto it = T().windows.find(hWnd);
        if (it == T().windows.end()) return FALSE;
        w = it->second;
        // A null pointer sets an empty caption.
        w->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
      }
      // The lock is released by now; w keeps the record alive while its file is rewritten.
      if (IsTopLevelPublished(*w)) PublishWindow(*w);
      XWindowChanged(hWnd);
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buf = reinterpret_cast<LPWSTR>(lParam);
      if (!buf || wParam == 0) return 0;
      std::lock_guard<std::mutex> lock(T().mutex);
      auto it = T().windows.find(hWnd);
      if (it == T().windows.end()) {
        buf[0] = 0;
        return 0;
      }
      // wParam is the buffer size including the terminator: "Hello" into 4 characters gives "Hel"
      // and returns 3.
      std::size_t n = std::min<std::size_t>(it->second->text.size(), wParam - 1);
      std::copy_n(it->second->text.data(), n, buf);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> lock(T().mutex);
      auto it = T().windows.find(hWnd);
      return it == T().windows.end() ? 0 : static_cast<LRESULT>(it->second->text.size());
    }
    // A procedure that handles WM_CLOSE without passing it on keeps its window open.
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    default: {
      LRESULT result = 0;
      // The result stays 0 unless DefLayoutProc sets it.
      DefLayoutProc(hWnd, Msg, wParam, lParam, &result);
      return result;
    }
  }
}

BOOL IsWindow(HWND hWnd) { return (FindWindowInfo(hWnd) || IsRemoteWindow(hWnd)) ? TRUE : FALSE; }

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  if (auto w = FindWindowInfo(hWnd)) {
    if (lpdwProcessId) *lpdwProcessId = static_cast<DWORD>(getpid());
    return w->thread_id;
  }
  RegistryEntry remote;
  if (FindRemoteEntry(hWnd, &remote)) {
    // The thread of another process's window is not known here.
    if (lpdwProcessId) *lpdwProcessId = static_cast<DWORD>(remote.pid);
    return 0;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

// Returns the previous value, so a return of 0 can mean an error or an old value of 0. A new
// procedure takes effect with the next CallWindow, and callers keep the old one to forward to
// through CallWindowProcW.
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  std::lock_guard<std::mutex> lock(T().mutex);
  auto it = T().windows.find(hWnd);
  if (it == T().windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  WindowInfo& w = *it->second;
  LONG_PTR old = 0;
  switch (nIndex) {
    case GWLP_USERDATA:
      old = w.user_data;
      w.user_data = dwNewLong;
      break;
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w.proc);
      w.proc = reinterpret_cast<WNDPROC>(dwNewLong);
      break;
    case GWLP_ID:
      old = w.id;
      w.id = dwNewLong;
      break;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w.instance);
      w.instance = reinterpret_cast<HINSTANCE>(dwNewLong);
      break;
    case GWL_STYLE:
      old = static_cast<LONG_PTR>(w.style);
      w.style = static_cast<DWORD>(dwNewLong);
      break;
    case GWL_EXSTYLE:
      old = static_cast<LONG_PTR>(w.ex_style);
      w.ex_style = static_cast<DWORD>(dwNewLong);
      break;
    default:
      // The whole value must fit in the extra bytes. With 16 extra bytes and an 8-byte LONG_PTR,
      // index 8 is the last accepted: 9 + 8 = 17 exceeds 16. The index need not be aligned, hence
      // memcpy.
      if (nIndex < 0 || static_cast<std::size_t>(nIndex) + sizeof(LONG_PTR) > w.extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
      }
      std::memcpy(&old, w.extra.data() + nIndex, sizeof old);
      std::memcpy(w.extra.data() + nIndex, &dwNewLong, sizeof dwNewLong);
  }
  return old;
}

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
  // The styles of another process's window can be asked for; its other values can't. This runs
  // before the lock is taken, and if the query fails the lookup below reports the invalid handle.
  if ((nIndex == GWL_STYLE || nIndex == GWL_EXSTYLE) && !FindWindowInfo(hWnd)) {
    RemoteWindowState remote;
    if (QueryRemoteWindow(hWnd, &remote)) return static_cast<LONG_PTR>(nIndex == GWL_STYLE ? remote.style : remote.ex_style);
  }
  std::lock_guard<std::mutex> lock(T().mutex);
  auto it = T().windows.find(hWnd);
  if (it == T().windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const WindowInfo& w = *it->second;
  switch (nIndex) {
    case GWLP_USERDATA:
      return w.user_data;
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w.proc);
    case GWLP_ID:
      return w.id;
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w.instance);
    case GWLP_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(w.parent);
    case GWL_STYLE:
      return static_cast<LONG_PTR>(w.style);
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(w.ex_style);
    default: {
      if (nIndex < 0 || static_cast<std::size_t>(nIndex) + sizeof(LONG_PTR) > w.extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
      }
      LONG_PTR v = 0;
      std::memcpy(&v, w.extra.data() + nIndex, sizeof v);
      return v;
    }
  }
}

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  if (!FindWindowInfo(hWnd)) {
    SetLastError(IsRemoteWindow(hWnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Goes through the window's procedure on its own thread, so a subclass sees the change; for a
  // window of another thread the call blocks until that is done.
  return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  if (!lpString || nMaxCount <= 0) return 0;
  if (FindWindowInfo(hWnd))
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                         reinterpret_cast<LPARAM>(lpString)));
  // Another process's window: its caption as registered.
  for (auto& e : ReadRegistry()) {
    if (e.hwnd != hWnd) continue;
    // nMaxCount includes the terminator, so at most nMaxCount - 1 characters are copied.
    std::size_t n = std::min<std::size_t>(e.caption.size(), static_cast<std::size_t>(nMaxCount - 1));
    std::copy_n(e.caption.data(), n, lpString);
    lpString[n] = 0;
    return static_cast<int>(n);
  }
  lpString[0] = 0;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

int GetWindowTextLengthW(HWND hWnd) {
  if (FindWindowInfo(hWnd)) return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
  for (auto& e : ReadRegistry())
    if (e.hwnd == hWnd) return static_cast<int>(e.caption.size());
  return 0;
}

HWND GetParent(HWND hWnd) {
  auto w = FindWindowInfo(hWnd);
  if (!w) return nullptr;
  // A child's parent, a popup's owner; an owned overlapped window has none (as on Windows).
  if ((w->style & WS_CHILD) || (w->style & WS_POPUP)) return w->parent;
  return nullptr;
}

// A null class name or caption matches everything. The class is compared without regard to case,
// the caption exactly. Windows of this process take precedence, and among several matches the
// lowest handle wins.
HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
  std::wstring cls = lpClassName && !IsAtom(lpClassName) ? Lower(lpClassName) : L"";
  auto matches = [&](const std::wstring& c, const std::wstring& caption) {
    if (lpClassName && !IsAtom(lpClassName) && Lower(c) != cls) return false;
    if (lpWindowName && caption != lpWindowName) return false;
    return true;
  };
  {
    std::lock_guard<std::mutex> lock(T().mutex);
    std::vector<std::shared_ptr<WindowInfo>> local;
    for (auto& [h, w] : T().windows)
      if (IsTopLevelPublished(*w) && !w->destroying && matches(w->class_name, w->text)) local.push_back(w);
    if (!local.empty()) {
      std::sort(local.begin(), local.end(), [](auto& a, auto& b) { return a->hwnd < b->hwnd; });
      return local.front()->hwnd;
    }
  }
  for (auto& e : ReadRegistry())
    if (e.pid != getpid() && matches(e.class_name, e.caption)) return e.hwnd;
  return nullptr;
}

// For a window of this process the change is immediate. For another process TRUE means only that
// the request was written; it takes effect when that process next collects its requests.
BOOL SetForegroundWindow(HWND hWnd) {
  if (FindWindowInfo(hWnd)) {
    std::lock_guard<std::mutex> lock(T().mutex);
    T().foreground = hWnd;
    if (T().record_foreground) T().foreground_requests.push_back({hWnd, static_cast<DWORD>(getpid())});
    return TRUE;
  }
  RegistryEntry remote;
  if (!FindRemoteEntry(hWnd, &remote)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The owning process picks the request up (see ForegroundRequests).
  std::string folder = ForegroundFolder();
  if (folder.empty()) return FALSE;
  static std::atomic<unsigned> counter{0};
  char name[96];
  // The parts are target, time, requester and a counter. The target comes first because the
  // receiver selects by prefix, and the time has 20 digits, enough for 64 bits, so that text order
  // is time order. The counter separates requests made within one millisecond.
  std::snprintf(name, sizeof name, "%d-%020llu-%d-%u", static_cast<int>(remote.pid),
                static_cast<unsigned long long>(TickCount()), static_cast<int>(getpid()), counter++);
  char body[64];
  // Handle in hex, then requester in decimal, in the order that CollectRemoteForegroundRequests
  // reads them.
  std::snprintf(body, sizeof body, "%llx %d\n",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hWnd)), static_cast<int>(getpid()));
  return WriteFileAtomically(folder + "/" + name, body) ? TRUE : FALSE;
}

HWND GetForegroundWindow() {
  // Requests from other processes are applied only when someone asks, so they must be collected
  // before the answer is given.
  CollectRemoteForegroundRequests();
  std::lock_guard<std::mutex> lock(T().mutex);
  return T().foreground;
}

// A fixed value below kFirstHandle, so NewHandle can't give it to a window.
HWND GetDesktopWindow() { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10010)); }

UINT RegisterWindowMessageW(LPCWSTR lpString) {
  if (!lpString || !*lpString) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring key = Lower(lpString);
  std::lock_guard<std::mutex> lock(T().mutex);
  auto found = T().registered_messages.find(key);
  if (found != T().registered_messages.end()) return found->second;
  // A hash of the name gives every process the same id; a clash here probes onwards.
  std::uint32_t h = 2166136261u;
  for (wchar_t c : key) {
    h ^= static_cast<std::uint32_t>(c);
    h *= 16777619u;
  }
  // Ids lie in 0xC000 to 0xFFFF. The name "a" hashes to 0xE40C292C; the remainder 0x292C gives
  // 0xE92C. On a clash the next id is tried, with 0xFFFF followed by 0xC000.
  UINT id = 0xC000 + (h % 0x4000);
  while (T().registered_ids.count(id)) id = 0xC000 + ((id - 0xC000 + 1) % 0x4000);
  T().registered_messages[key] = id;
  T().registered_ids[id] = key;
  return id;
}

namespace orvik::win::testing {

void RecordForegroundRequests(bool on) {
  {
    std::lock_guard<std::mutex> lock(T().mutex);
    T().record_foreground = on;
    if (!on) T().foreground_requests.clear();
  }
  // Must come after the flag is set: requests already on disk are then recorded when turning on.
  // When turning off they still set the foreground window but leave no record.
  CollectRemoteForegroundRequests();  // requests waiting for this process count from now on
}

std::vector<ForegroundRequest> ForegroundRequests() {
  CollectRemoteForegroundRequests();
  std::lock_guard<std::mutex> lock(T().mutex);
  return T().foreground_requests;
}

void ClearForegroundRequests() {
  // Requests still on disk are collected first; otherwise they would turn up in the list after it
  // was cleared.
  CollectRemoteForegroundRequests();
  std::lock_guard<std::mutex> lock(T().mutex);
  T().foreground_requests.clear();
}

std::string WindowRegistryFolder() { return RegistryFolder(); }

// Counts all windows of this process, children and message-only ones included.
std::size_t LiveWindowCount() {
  std::lock_guard<std::mutex> lock(T().mutex);
  return T().windows.size();
}

}  // namespace orvik::win::testing
