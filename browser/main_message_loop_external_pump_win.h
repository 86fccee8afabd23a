// The externally pumped main loop on a message-only window and a timer.
#pragma once

#include <memory>

#include "browser/main_message_loop_external_pump.h"

namespace client {

class MainMessageLoopExternalPumpWin : public MainMessageLoopExternalPump {
 public:
  // Builds the loop with its window; the loop registers itself.
  static std::unique_ptr<MainMessageLoopExternalPump> Create();

  ~MainMessageLoopExternalPumpWin() override;

  int Run() override;
  void Quit() override;
  void OnScheduleMessagePumpWork(std::int64_t delay_ms) override;

  static constexpr wchar_t kWindowClassName[] = L"CEFMainTargetHWND";
  static constexpr UINT kMsgHaveWork = WM_USER + 1;
  static constexpr UINT_PTR kTimerId = 1;
  static constexpr int kFinalWorkRounds = 10;
  static constexpr DWORD kFinalWorkPauseMs = 50;

  // The message-only window (for tests).
  HWND window() const { return main_thread_target_; }

 protected:
  void SetTimer(std::int64_t delay_ms) override;
  void KillTimer() override;
  bool IsTimerPending() override { return timer_pending_; }

 private:
  MainMessageLoopExternalPumpWin() = default;
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

  bool timer_pending_ = false;
  HWND main_thread_target_ = nullptr;
};

}  // namespace client
