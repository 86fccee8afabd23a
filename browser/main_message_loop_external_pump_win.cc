/*
 * Drives the pump through a message-only window. Work requests from any thread are posted to it as
 * kMsgHaveWork and timeouts arrive as WM_TIMER; WndProc hands both to the base class on the thread
 * that created the window. Run dispatches these messages until WM_QUIT, so Create and Run belong
 * on the same thread.
 */
#include "browser/main_message_loop_external_pump_win.h"

#include "browser/util_win.h"
#include "include/cef_app.h"

namespace client {

std::unique_ptr<MainMessageLoopExternalPump> MainMessageLoopExternalPumpWin::Create() {
  std::unique_ptr<MainMessageLoopExternalPumpWin> loop(new MainMessageLoopExternalPumpWin);
  HINSTANCE instance = ::GetModuleHandleW(nullptr);

  WNDCLASSEXW wcex = {};
  wcex.cbSize = sizeof(WNDCLASSEXW);
  wcex.lpfnWndProc = WndProc;
  wcex.hInstance = instance;
  wcex.lpszClassName = kWindowClassName;
  ::RegisterClassExW(&wcex);

  loop->main_thread_target_ = ::CreateWindowExW(0, kWindowClassName, nullptr, WS_OVERLAPPEDWINDOW, 0, 0, 0, 0,
                                                HWND_MESSAGE, nullptr, instance, nullptr);
  // The pointer is stored only after the window exists, so WndProc has to cope with earlier
  // messages that find no loop.
  SetWindowUserData(loop->main_thread_target_, loop.get());
  return loop;
}

MainMessageLoopExternalPumpWin::~MainMessageLoopExternalPumpWin() {
  // The timer belongs to the window, so it is stopped while the handle is still valid.
  KillTimer();
  if (main_thread_target_) ::DestroyWindow(main_thread_target_);
}

int MainMessageLoopExternalPumpWin::Run() {
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  KillTimer();
  // The browser's remaining work, for example closing browsers.
  for (int i = 0; i < kFinalWorkRounds; ++i) {
    CefDoMessageLoopWork();
    ::Sleep(kFinalWorkPauseMs);
  }
  return 0;
}

void MainMessageLoopExternalPumpWin::Quit() {
  // WM_QUIT goes to the calling thread's queue, so this is called on the main thread.
  ::PostMessageW(nullptr, WM_QUIT, 0, 0);
}

// The delay travels in LPARAM; the placeholder 0x7FFFFFFF still fits where that type has 32 bits.
void MainMessageLoopExternalPumpWin::OnScheduleMessagePumpWork(std::int64_t delay_ms) {
  ::PostMessageW(main_thread_target_, kMsgHaveWork, 0, static_cast<LPARAM>(delay_ms));
}

// OnScheduleWork passes 1 to 33 here, so the cast to UINT loses nothing.
void MainMessageLoopExternalPumpWin::SetTimer(std::int64_t delay_ms) {
  timer_pending_ = true;
  ::SetTimer(main_thread_target_, kTimerId, static_cast<UINT>(delay_ms), nullptr);
}

// A Windows timer repeats until killed; OnTimerTimeout calls this first, which makes each timer
// fire once.
void MainMessageLoopExternalPumpWin::KillTimer() {
  if (timer_pending_) {
    ::KillTimer(main_thread_target_, kTimerId);
    timer_pending_ = false;
  }
}

LRESULT CALLBACK MainMessageLoopExternalPumpWin::WndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_TIMER || msg == kMsgHaveWork) {
    auto* loop = GetUserDataPtr<MainMessageLoopExternalPumpWin*>(hwnd);
    if (loop) {
      if (msg == kMsgHaveWork) {
        loop->OnScheduleWork(static_cast<std::int64_t>(lparam));
      } else {
        loop->OnTimerTimeout();
      }
    }
  }
  return ::DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace client
