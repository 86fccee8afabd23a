// Dialogs from the program's templates: a window of the dialog class with its controls, the
// dialog procedure called first (FALSE passes to the default handling), a modal loop that ends
// with EndDialog.
#include <functional>
#include <map>
#include <mutex>

#include "../testing/window_testing.h"
#include "ui_internal.h"
#include "win/dialog_boxes.h"
#include "win/keyboard.h"
#include "win/resource_table.h"
#include "win/resources.h"
#include "win/window_layout.h"
#include "x_display.h"

namespace {

const wchar_t kDialogClass[] = L"#32770";

struct DialogState {
  DLGPROC proc = nullptr;
  bool ended = false;
  INT_PTR result = 0;
};

struct Dialogs {
  std::mutex mutex;
  std::map<HWND, DialogState> states;
  std::function<void(HWND, int)> handler;
};
Dialogs& D() {
  static auto* d = new Dialogs;
  return *d;
}

DialogState* State(HWND hwnd) {
  auto it = D().states.find(hwnd);
  return it == D().states.end() ? nullptr : &it->second;
}

LRESULT CALLBACK DialogWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  DLGPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(D().mutex);
    if (DialogState* s = State(hwnd)) proc = s->proc;
  }
  if (proc && proc(hwnd, msg, wp, lp)) return TRUE;
  if (msg == WM_KEYDOWN && (wp == VK_ESCAPE || wp == VK_RETURN)) {
    // The dialog manager's keys: Escape cancels, Enter is the default button (OK).
    SendMessageW(hwnd, WM_COMMAND, wp == VK_ESCAPE ? IDCANCEL : IDOK, 0);
    return 0;
  }
  if (msg == WM_CLOSE) {
    // The default handling of a dialog: IDCANCEL.
    SendMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
    return 0;
  }
  if (msg == WM_NCDESTROY) {
    std::lock_guard<std::mutex> lock(D().mutex);
    D().states.erase(hwnd);
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void RegisterDialogClass() {
  static bool registered = [] {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DialogWndProc;
    wc.lpszClassName = kDialogClass;
    RegisterClassExW(&wc);
    return true;
  }();
  (void)registered;
}

// Dialog units of a 10-point face: 4 x 8 per character cell, about 1.75 pixels each at 96 DPI.
int Dlu(int units, int base) { return units * base / 4; }

HWND Build(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM init, int* template_id) {
  if (!IS_INTRESOURCE(name)) return nullptr;
  const int id = static_cast<int>(reinterpret_cast<ULONG_PTR>(name));
  orvik::win::DialogTemplate dialog;
  if (!orvik::win::FindDialogResource(id, &dialog)) return nullptr;
  *template_id = id;
  RegisterDialogClass();
  const int bx = 7, by = 14;
  const int width = Dlu(dialog.width, bx), height = Dlu(dialog.height, by / 2);
  RECT work{0, 0, 1920, 1040};
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(MonitorFromWindow(parent, MONITOR_DEFAULTTOPRIMARY), &info)) work = info.rcWork;
  HWND hwnd = CreateWindowExW(0, kDialogClass, dialog.caption.c_str(),
                              (dialog.style & ~static_cast<DWORD>(WS_VISIBLE)) | WS_POPUP | WS_CAPTION,
                              (work.left + work.right - width) / 2, (work.top + work.bottom - height) / 2, width, height,
                              parent, nullptr, instance, nullptr);
  if (!hwnd) return nullptr;
  {
    std::lock_guard<std::mutex> lock(D().mutex);
    D().states[hwnd].proc = proc;
  }
  for (const auto& c : dialog.controls)
    CreateWindowExW(0, c.class_name.c_str(), c.text.c_str(), WS_CHILD | WS_VISIBLE | c.style, Dlu(c.x, bx),
                    Dlu(c.y, by / 2), Dlu(c.width, bx), Dlu(c.height, by / 2), hwnd,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance, nullptr);
  if (proc) proc(hwnd, WM_INITDIALOG, 0, init);
  if (dialog.style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOWNORMAL);
  return hwnd;
}

}  // namespace

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM init) {
  int template_id = 0;
  HWND hwnd = Build(instance, name, parent, proc, init, &template_id);
  if (!hwnd) return -1;
  const bool owner_enabled = parent && IsWindowEnabled(parent);
  if (owner_enabled) EnableWindow(parent, FALSE);
  ShowWindow(hwnd, SW_SHOWNORMAL);
  std::function<void(HWND, int)> handler;
  {
    std::lock_guard<std::mutex> lock(D().mutex);
    handler = D().handler;
  }
  if (handler) handler(hwnd, template_id);
  auto ended = [hwnd] {
    std::lock_guard<std::mutex> lock(D().mutex);
    DialogState* s = State(hwnd);
    return !s || s->ended;
  };
  // With a display the person answers the dialog; without one nobody can, and it is cancelled.
  if (!handler && !ended() && !orvik_win_internal::XDisplayActive()) EndDialog(hwnd, IDCANCEL);
  if (!handler) SetFocus(hwnd);
  // The modal loop: messages (and the UI thread's tasks) run until EndDialog.
  while (!ended()) {
    MSG msg;
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  INT_PTR result = IDCANCEL;
  {
    std::lock_guard<std::mutex> lock(D().mutex);
    if (DialogState* s = State(hwnd)) result = s->result;
  }
  if (owner_enabled) EnableWindow(parent, TRUE);
  DestroyWindow(hwnd);
  return result;
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM init) {
  int template_id = 0;
  return Build(instance, name, parent, proc, init, &template_id);
}

BOOL EndDialog(HWND hwnd, INT_PTR result) {
  {
    std::lock_guard<std::mutex> lock(D().mutex);
    DialogState* s = State(hwnd);
    if (!s) return FALSE;
    s->ended = true;
    s->result = result;
  }
  // Wakes the modal loop.
  PostMessageW(hwnd, WM_NULL, 0, 0);
  // As on Windows the dialog disappears at once; a modeless one lives on until DestroyWindow.
  ShowWindow(hwnd, SW_HIDE);
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
  for (auto& c : orvik_win_internal::ChildWindows(dialog))
    if ((c->style & WS_CHILD) && c->id == id) return c->hwnd;
  return nullptr;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SetWindowTextW(item, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int max) {
  HWND item = GetDlgItem(dialog, id);
  return item ? static_cast<UINT>(GetWindowTextW(item, text, max)) : 0;
}

namespace orvik::win::testing {

void SetDialogHandler(std::function<void(HWND, int)> handler) {
  std::lock_guard<std::mutex> lock(D().mutex);
  D().handler = std::move(handler);
}

}  // namespace orvik::win::testing
