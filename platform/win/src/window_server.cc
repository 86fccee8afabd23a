// Top-level windows across processes: each process that shows windows answers, on a Unix socket
// in the private runtime folder, what its windows look like and what they last painted. On this
// the window enumeration, the cloaking attribute, window DCs and the picture of the screen rest.
#include <cairo.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "gdi_internal.h"
#include "runtime_folder.h"
#include "screen_internal.h"
#include "ui_internal.h"
#include "utf_internal.h"
#include "win/error.h"
#include "win/screen_capture.h"

namespace orvik_win_internal {
namespace {

// The key in a window's property map under which DwmSetWindowAttribute stores the cloak. StateOf
// and DwmGetWindowAttribute look it up again, so the writer and both readers depend on this one
// spelling.
constexpr wchar_t kCloakProperty[] = L"orvik.dwm.cloak";
// Bounds each wait for bytes in ReadAll and, turned into whole seconds, each blocked send on a
// connection accepted by Serve. The division there drops any remainder: 2000 gives 2 s, and 2500
// would give 2 s as well.
constexpr int kAnswerTimeoutMs = 2000;
// A window picture larger than this is no window of ours (16384 x 16384 pixels).
constexpr std::uint64_t kMaxPictureBytes = std::uint64_t{16384} * 16384 * 4;

// These numbers travel over the socket, and Answer closes the connection without a reply when it
// gets one it does not know. A value in use has to keep its meaning, since a process already
// running goes on answering by the old one.
enum Op : std::uint32_t { kState = 1, kPicture = 2, kList = 3 };

// Sent as raw memory, so both ends must share this layout. The two 32-bit fields fill the first
// eight bytes, which puts the 64-bit handle at offset 8 without padding; the whole request is 16
// bytes.
struct Request {
  std::uint32_t op;
  std::uint32_t reserved;
  std::uint64_t hwnd;
};

std::string ServerFolder() { return RuntimeFolder("window-server"); }

std::string SocketPath(const std::string& folder, pid_t pid) { return folder + "/" + std::to_string(pid); }

// Loops because a stream socket may take only part of the data. False means the peer is gone or,
// on a connection accepted by Serve, that a send blocked past the timeout; some bytes may have
// left by then, so the connection cannot be used for another message.
bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it the
    // SIGPIPE would by default end the whole process, just because an asking process went away.
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Succeeds only when exactly `size` bytes have come; on false the buffer may be partly filled, so
// callers drop it. A size of 0 succeeds at once, which is how an empty window list passes.
bool ReadAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    pollfd pfd{fd, POLLIN, 0};
    // The timeout starts afresh for each piece that arrives, so it limits the silence between
    // pieces and not the length of the whole answer. A large picture may therefore take longer
    // than two seconds.
    int ready = poll(&pfd, 1, kAnswerTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Decides which windows other processes may learn of. The list and the questions about a single
// handle both use it, so a child or message-only window is reported as unknown even when its
// handle is valid here.
bool IsTopLevel(const WindowInfo& w) { return !w.message_only && !w.destroying && !(w.style & WS_CHILD); }

RemoteWindowState StateOf(const std::shared_ptr<WindowInfo>& w) {
  RemoteWindowState s;
  // Held over the whole copy, because the rectangle, style and properties are separate fields and
  // should describe the same moment. DwmSetWindowAttribute changes the property map under this
  // mutex too.
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  s.hwnd = reinterpret_cast<std::uintptr_t>(w->hwnd);
  s.owner = reinterpret_cast<std::uintptr_t>(w->parent);
  s.z = w->z;
  s.pid = static_cast<std::uint32_t>(getpid());
  s.style = w->style;
  s.ex_style = w->ex_style;
  s.left = w->rect.left;
  s.top = w->rect.top;
  s.right = w->rect.right;
  s.bottom = w->rect.bottom;
  s.visible = w->visible;
  s.iconic = w->show_state == 1;
  // The value is tested as well as the key: uncloaking leaves the entry in the map with a null
  // value, so presence alone would report such a window as still cloaked.
  s.cloaked = w->props.count(kCloakProperty) && w->props.at(kCloakProperty) ? DWM_CLOAKED_APP : 0;
  s.affinity = w->display_affinity;
  s.alpha = w->alpha;
  const std::string cls = WideToUtf8(w->class_name);
  // Copies at most one byte less than the array holds, so longer names are cut. The receiving side
  // sets the last byte to zero itself and does not rely on the sender for it.
  std::strncpy(s.class_name, cls.c_str(), sizeof(s.class_name) - 1);
  return s;
}

std::vector<RemoteWindowState> LocalTopLevelStates() {
  std::vector<RemoteWindowState> out;
  for (const auto& w : ChildWindows(nullptr))
    if (IsTopLevel(*w)) out.push_back(StateOf(w));
  return out;
}

// One question from another process of this user.
void Answer(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel supplies these credentials, so the peer cannot choose them. A process of another
  // user gets no answer, only a closed connection, which its ReadAll reports as a failure.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) return;
  Request request{};
  if (!ReadAll(fd, &request, sizeof request)) return;
  HWND hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(request.hwnd));
  auto w = FindWindowInfo(hwnd);
  const bool known = w && IsTopLevel(*w);
  switch (request.op) {
    case kState: {
      // The flag goes first so that the asker can tell an unknown window from a broken connection;
      // the state follows only when the flag is 1.
      std::uint32_t found = known;
      if (!WriteAll(fd, &found, sizeof found) || !known) return;
      RemoteWindowState s = StateOf(w);
      WriteAll(fd, &s, sizeof s);
      return;
    }
    case kPicture: {
      cairo_surface_t* picture = known ? ComposeWindowPicture(hwnd) : nullptr;
      // Presence flag, width and height. Without a picture the three zeros are still sent, and
      // RemotePicture stops after reading them.
      std::int32_t header[3] = {picture != nullptr, 0, 0};
      if (picture) {
        header[1] = cairo_image_surface_get_width(picture);
        header[2] = cairo_image_surface_get_height(picture);
      }
      if (WriteAll(fd, header, sizeof header) && picture) {
        const unsigned char* data = cairo_image_surface_get_data(picture);
        const int stride = cairo_image_surface_get_stride(picture);
        // Rows go out without the padding cairo may put at their ends: a picture 3 pixels wide
        // sends 12 bytes per row whatever its stride. The receiver places each row by the stride
        // of its own surface.
        for (int y = 0; y < header[2]; ++y)
          if (!WriteAll(fd, data + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(header[1]) * 4))
            break;
      }
      if (picture) cairo_surface_destroy(picture);
      return;
    }
    case kList: {
      const std::vector<RemoteWindowState> states = LocalTopLevelStates();
      std::uint32_t count = static_cast<std::uint32_t>(states.size());
      if (WriteAll(fd, &count, sizeof count) && count) WriteAll(fd, states.data(), states.size() * sizeof(states[0]));
      return;
    }
    default:
      return;
  }
}

void Serve(int listener) {
  for (;;) {
    // Connections are answered one after another on this single thread, so a slow asker delays the
    // others. That is why both reading the request and sending the answer are bounded in time.
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // A peer that stops reading does not hold the answering up for long.
    timeval timeout{kAnswerTimeoutMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    Answer(fd);
    close(fd);
  }
}

// A connection to the process that answers for `pid`'s windows, or -1.
int Connect(pid_t pid) {
  const std::string folder = ServerFolder();
  // A process does not ask itself over the socket; its own windows are found through
  // FindWindowInfo and LocalTopLevelStates.
  if (folder.empty() || pid == getpid()) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = SocketPath(folder, pid);
  // The terminating zero has to fit too, hence >= and not >. A path exactly as long as sun_path is
  // refused.
  if (path.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A refused connection alone does not prove that the process is gone, so the socket file is
  // removed only if kill with signal 0, which sends nothing, also reports that no such process
  // exists.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Left by a process that has ended.
    if (errno == ECONNREFUSED && kill(pid, 0) != 0 && errno == ESRCH) unlink(path.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

// Returns a connection with the request already sent, ready for reading the answer, or -1. The
// caller owns the descriptor and closes it.
int Ask(pid_t pid, Op op, HWND hwnd) {
  int fd = Connect(pid);
  if (fd < 0) return -1;
  Request request{op, 0, reinterpret_cast<std::uintptr_t>(hwnd)};
  if (!WriteAll(fd, &request, sizeof request)) {
    close(fd);
    return -1;
  }
  return fd;
}

pid_t OwnerProcess(HWND hwnd) {
  DWORD pid = 0;
  // The lookup may change the last error, so the caller's value is put back afterwards. If the
  // lookup fills in no process, the result stays 0, which callers treat as no owner.
  const DWORD error = GetLastError();
  GetWindowThreadProcessId(hwnd, &pid);
  SetLastError(error);
  return static_cast<pid_t>(pid);
}

// The processes other than this one that answer for windows.
std::vector<pid_t> OtherServers() {
  std::vector<pid_t> pids;
  const std::string folder = ServerFolder();
  if (folder.empty()) return pids;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return pids;
  while (dirent* d = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(d->d_name, &end, 10);
    // The whole name must be a positive number: "4711" is taken, while "4711.tmp", "." and ".."
    // are not. A file may outlive its process; asking such a pid then fails in Connect and the
    // caller skips it.
    if (d->d_name[0] != '\0' && end && *end == '\0' && pid > 0 && pid != getpid()) pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(dir);
  return pids;
}

std::vector<RemoteWindowState> RemoteTopLevelStates() {
  std::vector<RemoteWindowState> out;
  for (pid_t pid : OtherServers()) {
    int fd = Ask(pid, kList, nullptr);
    if (fd < 0) continue;
    std::uint32_t count = 0;
    // The count comes from another process and is checked before memory is set aside for it. A
    // process that fails here, or breaks off within its list, adds no windows, and the others are
    // still asked.
    if (ReadAll(fd, &count, sizeof count) && count < 65536) {
      std::vector<RemoteWindowState> states(count);
      if (ReadAll(fd, states.data(), states.size() * sizeof(states[0]))) {
        for (auto& s : states) s.class_name[sizeof(s.class_name) - 1] = '\0';
        out.insert(out.end(), states.begin(), states.end());
      }
    }
    close(fd);
  }
  return out;
}

// Every top-level window, front to back: topmost windows above the others, then by z-order.
std::vector<RemoteWindowState> AllTopLevelStates() {
  std::vector<RemoteWindowState> all = LocalTopLevelStates();
  std::vector<RemoteWindowState> remote = RemoteTopLevelStates();
  all.insert(all.end(), remote.begin(), remote.end());
  // Topmost comes before z: a topmost window with z 2 and ordinary ones with z 9 and 5 end up as
  // 2, 9, 5. Windows equal in both keep the order in which they were gathered, local ones first.
  std::stable_sort(all.begin(), all.end(), [](const RemoteWindowState& a, const RemoteWindowState& b) {
    const bool ta = (a.ex_style & WS_EX_TOPMOST) != 0, tb = (b.ex_style & WS_EX_TOPMOST) != 0;
    if (ta != tb) return ta;
    return a.z > b.z;
  });
  return all;
}

cairo_surface_t* RemotePicture(HWND hwnd) {
  pid_t pid = OwnerProcess(hwnd);
  if (pid <= 0) return nullptr;
  int fd = Ask(pid, kPicture, hwnd);
  if (fd < 0) return nullptr;
  std::int32_t header[3] = {};
  cairo_surface_t* picture = nullptr;
  // Both sides must be positive before they are widened and multiplied; in 64 bits the product of
  // two positive 32-bit sizes times 4 cannot overflow. The limit applies to the area, not to each
  // side.
  if (ReadAll(fd, header, sizeof header) && header[0] && header[1] > 0 && header[2] > 0 &&
      static_cast<std::uint64_t>(header[1]) * static_cast<std::uint64_t>(header[2]) * 4 <= kMaxPictureBytes) {
    picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, header[1], header[2]);
    // Cairo wants a flush before its pixels are written directly and mark_dirty afterwards, so
    // that it does not go on using something it kept from before.
    cairo_surface_flush(picture);
    unsigned char* data = cairo_image_surface_get_data(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    bool ok = cairo_surface_status(picture) == CAIRO_STATUS_SUCCESS;
    for (int y = 0; ok && y < header[2]; ++y)
      ok = ReadAll(fd, data + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(header[1]) * 4);
    if (ok) {
      cairo_surface_mark_dirty(picture);
    } else {
      cairo_surface_destroy(picture);
      picture = nullptr;
    }
  }
  close(fd);
  return picture;
}

}  // namespace

// Hands out rising numbers shared by the user's processes, so windows of different processes can
// be ordered against each other. The mutex guards `local` between threads, the file lock guards
// the stored number between processes.
std::uint64_t NextZOrder() {
  static std::mutex mutex;
  static std::uint64_t local = 0;
  std::lock_guard<std::mutex> lock(mutex);
  const std::string folder = RuntimeFolder("windows");
  if (!folder.empty()) {
    int fd = open((folder + "/.zorder").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      std::uint64_t n = 0;
      bool ok = false;
      if (flock(fd, LOCK_EX) == 0) {
        if (pread(fd, &n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) n = 0;
        // Taking the larger value keeps this process's numbers rising even if the file was lost or
        // cut short. With 7 in the file and 4 here the result is 8; with an unreadable file and 4
        // here it is 5.
        n = std::max(n, local) + 1;
        ok = pwrite(fd, &n, sizeof n, 0) == static_cast<ssize_t>(sizeof n);
        flock(fd, LOCK_UN);
      }
      close(fd);
      if (ok) return local = n;
    }
  }
  // Reached when the folder, the file, the lock or the write fails. Numbers then still rise within
  // this process, but are no longer matched with those of others.
  return ++local;
}

void StartWindowServer() {
  static std::once_flag once;
  // The first call settles it: if that attempt returns early, later calls do not try again, and
  // other processes cannot ask this one about its windows.
  std::call_once(once, [] {
    const std::string folder = ServerFolder();
    if (folder.empty()) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = SocketPath(folder, getpid());
    if (path.size() >= sizeof(address.sun_path)) return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // An earlier process with the same pid may have left its socket file here, and bind fails on a
    // path that exists.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
      close(fd);
      return;
    }
    // Answers for as long as the process lives; the socket file goes with the process's end.
    std::thread(Serve, fd).detach();
  });
}

// Answers only for windows of other processes; false for a null handle, for one of this process
// and when the owner gives no full answer. `*state` is written only on success.
bool QueryRemoteWindow(HWND hwnd, RemoteWindowState* state) {
  if (!hwnd || FindWindowInfo(hwnd)) return false;
  pid_t pid = OwnerProcess(hwnd);
  if (pid <= 0) return false;
  int fd = Ask(pid, kState, hwnd);
  if (fd < 0) return false;
  std::uint32_t found = 0;
  RemoteWindowState s;
  bool ok = ReadAll(fd, &found, sizeof found) && found && ReadAll(fd, &s, sizeof s);
  close(fd);
  if (!ok) return false;
  s.class_name[sizeof(s.class_name) - 1] = '\0';
  if (state) *state = s;
  return true;
}

// The caller owns the returned surface and destroys it; null means that no picture could be had.
cairo_surface_t* WindowPicture(HWND hwnd) {
  if (FindWindowInfo(hwnd)) return ComposeWindowPicture(hwnd);
  return RemotePicture(hwnd);
}

cairo_surface_t* ScreenPicture(const RECT& area) {
  const int width = std::max<int>(1, area.right - area.left), height = std::max<int>(1, area.bottom - area.top);
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(out);
  cairo_set_source_rgb(cr, 0, 0, 0);  // the desktop
  cairo_paint(cr);
  std::vector<RemoteWindowState> windows = AllTopLevelStates();
  // Back to front.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    const RemoteWindowState& s = *it;
    // Minimized, hidden and cloaked windows are not on the screen; windows excluded from capture
    // leave what lies below them.
    if (!s.visible || s.iconic || s.cloaked || s.affinity == WDA_EXCLUDEFROMCAPTURE) continue;
    RECT rect{s.left, s.top, s.right, s.bottom};
    RECT overlap{};
    if (!IntersectRect(&overlap, &rect, &area)) continue;
    HWND hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(s.hwnd));
    cairo_surface_t* picture = WindowPicture(hwnd);
    if (!picture) continue;
    cairo_save(cr);
    // Screen coordinates are shifted by the corner of the area: a window at x 150 in an area
    // starting at 100 is drawn at 50. The picture is fetched after the rectangle was listed and
    // may have another size by now; the clip holds it to the listed rectangle.
    cairo_rectangle(cr, rect.left - area.left, rect.top - area.top, rect.right - rect.left, rect.bottom - rect.top);
    cairo_clip(cr);
    // Such a window still covers what lies behind it, but as a black rectangle in place of its
    // content.
    if (s.affinity == WDA_MONITOR) {
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_paint(cr);
    } else {
      cairo_set_source_surface(cr, picture, rect.left - area.left, rect.top - area.top);
      cairo_paint_with_alpha(cr, s.alpha / 255.0);
    }
    cairo_restore(cr);
    cairo_surface_destroy(picture);
  }
  cairo_destroy(cr);
  cairo_surface_flush(out);
  return out;
}

}  // namespace orvik_win_internal

using namespace orvik_win_internal;

BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  if (!lpEnumFunc) return FALSE;
  // The list is complete before the first callback, so windows the callback opens or closes do not
  // disturb the walk. A handle may therefore name a window that has gone by the time it is passed
  // on.
  for (const RemoteWindowState& s : AllTopLevelStates()) {
    HWND hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(s.hwnd));
    if (!lpEnumFunc(hwnd, lParam)) break;
  }
  return TRUE;
}

HWND GetWindow(HWND hWnd, UINT uCmd) {
  if (uCmd != GW_OWNER) return nullptr;
  // For a child window `parent` is the parent and not an owner, so null is returned without an
  // error.
  if (auto w = FindWindowInfo(hWnd)) return (w->style & WS_CHILD) ? nullptr : w->parent;
  RemoteWindowState remote;
  if (QueryRemoteWindow(hWnd, &remote)) return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(remote.owner));
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
  if (!lpClassName || nMaxCount <= 0) return 0;
  std::wstring name;
  if (auto w = FindWindowInfo(hWnd)) {
    name = w->class_name;
  } else {
    RemoteWindowState remote;
    if (!QueryRemoteWindow(hWnd, &remote)) {
      lpClassName[0] = 0;
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    name = Utf8ToWide(remote.class_name);
  }
  // One place is kept for the terminating zero: "Button" with nMaxCount 4 is copied as "But" and 3
  // is returned. With nMaxCount 1 the result is the empty string and 0.
  const std::size_t n = std::min<std::size_t>(name.size(), static_cast<std::size_t>(nMaxCount - 1));
  std::copy_n(name.data(), n, lpClassName);
  lpClassName[n] = 0;
  return static_cast<int>(n);
}

HRESULT DwmGetWindowAttribute(HWND hwnd, DWORD dwAttribute, PVOID pvAttribute, DWORD cbAttribute) {
  if (dwAttribute != DWMWA_CLOAKED) return E_INVALIDARG;
  if (!pvAttribute || cbAttribute != sizeof(DWORD)) return E_INVALIDARG;
  DWORD cloaked = 0;
  if (auto w = FindWindowInfo(hwnd)) {
    std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
    auto it = w->props.find(kCloakProperty);
    cloaked = it != w->props.end() && it->second ? DWM_CLOAKED_APP : 0;
  } else {
    RemoteWindowState remote;
    if (!QueryRemoteWindow(hwnd, &remote)) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    cloaked = remote.cloaked;
  }
  *static_cast<DWORD*>(pvAttribute) = cloaked;
  return S_OK;
}

HRESULT DwmSetWindowAttribute(HWND hwnd, DWORD dwAttribute, LPCVOID pvAttribute, DWORD cbAttribute) {
  if (dwAttribute != DWMWA_CLOAK || !pvAttribute || cbAttribute != sizeof(BOOL)) return E_INVALIDARG;
  auto w = FindWindowInfo(hwnd);
  // A program cloaks only its own windows.
  if (!w) return E_ACCESSDENIED;
  std::lock_guard<std::recursive_mutex> lock(LayoutMutex());
  // The flag is stored as a handle of value 1 or 0. Uncloaking overwrites the entry with null and
  // does not erase it.
  w->props[kCloakProperty] = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(*static_cast<const BOOL*>(pvAttribute) != 0));
  return S_OK;
}

HDC GetWindowDC(HWND hWnd) {
  if (!hWnd) return GetDC(nullptr);
  cairo_surface_t* picture = WindowPicture(hWnd);
  if (!picture) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HDC dc = NewWindowDc(hWnd, picture);
  // The surface from WindowPicture belongs to this function and is released here whether or not a
  // DC came back.
  cairo_surface_destroy(picture);
  return dc;
}
