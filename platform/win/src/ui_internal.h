// Shared internals of the UI stand-in: thread queues and the window table.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win/timers.h"
#include "win/ui.h"

namespace orvik_win_internal {

using Clock = std::chrono::steady_clock;

struct ThreadQueue;

// A message sent from another thread, waiting for the target's window procedure.
struct SentMessage {
  MSG msg{};
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<ThreadQueue> sender;
};

struct QueueEntry {
  MSG msg{};
  std::function<void()> task;  // set for a task entry
  UINT input_key = 0;  // set for injected key input: the key pressed or released
};

struct Timer {
  UINT requested = 0;
  Clock::duration interval{};
  Clock::time_point due{};
  TIMERPROC proc = nullptr;
};

struct ThreadQueue {
  explicit ThreadQueue(DWORD id) : thread_id(id) {}
  const DWORD thread_id;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<QueueEntry> posted;
  std::multimap<Clock::time_point, std::function<void()>> delayed_tasks;
  std::deque<std::shared_ptr<SentMessage>> incoming;
  std::map<std::pair<HWND, UINT_PTR>, Timer> timers;
  bool quit_posted = false;
  int quit_code = 0;
  bool run_tasks = true;
  bool alive = true;
  int in_send = 0;  // depth of sent messages being handled
  std::uint64_t wake_seq = 0;
};

DWORD CurrentThreadId();

// Keyboard input (keyboard.cc): posts an injected key message, and records in the key state that
// GetKeyState answers from that the queue has given such a message out.
bool PostKeyInput(HWND hwnd, const MSG& msg, UINT key);
void KeyInputRead(const MSG& msg, UINT key);

// Window procedure of the progress bar class (progress_bar.cc).
LRESULT ProgressBarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// Push buttons and static texts (controls.cc).
constexpr DWORD kDefPushButtonStyle = 0x1;  // BS_DEFPUSHBUTTON
constexpr WORD kButtonClicked = 0;          // BN_CLICKED
LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
bool PaintStaticText(HWND hwnd);
std::shared_ptr<ThreadQueue> CurrentQueue();  // creates the calling thread's queue
std::shared_ptr<ThreadQueue> FindQueue(DWORD thread_id);
std::uint64_t TickCount();

// Window table (ui_window.cc).
struct WindowInfo {
  HWND hwnd = nullptr;
  std::wstring class_name;
  WNDPROC proc = nullptr;
  LONG_PTR user_data = 0;
  LONG_PTR id = 0;
  HINSTANCE instance = nullptr;
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND parent = nullptr;
  bool message_only = false;
  bool destroying = false;
  DWORD thread_id = 0;
  std::wstring text;
  std::vector<unsigned char> extra;  // cbWndExtra bytes
  // Geometry and drawing (ui_layout.cc), guarded by LayoutMutex().
  RECT rect{};          // window rectangle: screen for top-level windows, parent client for children
  RECT nc_inset{};      // non-client widths (left, top, right, bottom) from WM_NCCALCSIZE
  bool visible = false;
  int show_state = 0;   // 0 normal, 1 minimized, 2 maximized
  RECT restore_rect{};  // normal position while minimized or maximized
  bool enabled = true;
  std::uint64_t z = 0;  // higher is nearer the top among siblings
  bool needs_paint = false;
  bool paint_posted = false;
  bool erase_pending = false;
  std::shared_ptr<void> surface;  // cairo_surface_t of the client area
  BYTE alpha = 255;
  DWORD display_affinity = 0;
  HBRUSH background = nullptr;  // class brush
  bool tracking_leave = false;
  std::map<std::wstring, HANDLE> props;
};
std::shared_ptr<WindowInfo> FindWindowInfo(HWND hwnd);
// True when the handle belongs to a window of another process (registered in the caption registry).
bool IsRemoteWindow(HWND hwnd);
// Drops the windows of a thread that has ended.
void DropThreadWindows(DWORD thread_id);
// Removes all timers of a window from its thread's queue.
void KillWindowTimers(HWND hwnd, DWORD thread_id);
// Removes posted messages and sent messages pending for a destroyed window.
void PurgeWindowMessages(HWND hwnd, DWORD thread_id);
// Live windows whose parent (or owner) is `parent`; null lists the top-level windows.
std::vector<std::shared_ptr<WindowInfo>> ChildWindows(HWND parent);
std::recursive_mutex& LayoutMutex();
HBRUSH ClassBackground(const std::wstring& class_name);
UINT ClassStyle(const std::wstring& class_name);
// The foreground window is no longer one of ours.
void ForegroundLost();
// Another program took the activation (ui_layout.cc): the active window and the focus window
// lose them and the top-level windows of the thread hear WM_ACTIVATEAPP (FALSE).
void DeactivateApplication();
// The left button of the display's pointer went down at `time` (milliseconds): a second press
// soon enough, near enough and on the same target is a double click (ui_layout.cc).
void InputLeftDown(POINT screen, DWORD time);
// The command a test chose for the next TrackPopupMenu (0: dismiss); false when it chose none.
bool TakeNextMenuCommand(UINT* command);
// Called by CreateWindowExW between WM_NCCREATE and WM_CREATE, and after WM_CREATE.
void InitWindowGeometry(const std::shared_ptr<WindowInfo>& w, int x, int y, int cx, int cy);
void CalcWindowNonClient(HWND hwnd);
void FinishWindowCreation(HWND hwnd);
// DefWindowProc for the messages of ui_layout.cc; false when the message is not one of them.
bool DefLayoutProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);
// Calls the window's procedure (0 when the window is gone).
LRESULT CallWindow(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace orvik_win_internal
