/*
 * Paces the embedded browser's work on the main thread. A request either runs DoWork at once or
 * arms a timer, and each outermost pass ends with a timer pending or a new request posted, so the
 * chain keeps itself going.
 */
#include "browser/main_message_loop_external_pump.h"

#include <algorithm>
#include <atomic>

#include "include/cef_app.h"

namespace client {

namespace {
std::atomic<MainMessageLoopExternalPump*> g_external_message_pump{nullptr};
}  // namespace

MainMessageLoopExternalPump::MainMessageLoopExternalPump() { g_external_message_pump = this; }

MainMessageLoopExternalPump::~MainMessageLoopExternalPump() { g_external_message_pump = nullptr; }

MainMessageLoopExternalPump* MainMessageLoopExternalPump::Get() { return g_external_message_pump.load(); }

void MainMessageLoopExternalPump::OnScheduleWork(std::int64_t delay_ms) {
  // A pending timer is never replaced by the maximal wait.
  if (delay_ms == kTimerDelayPlaceholder && IsTimerPending()) return;
  KillTimer();
  if (delay_ms <= 0) {
    DoWork();
  } else {
    SetTimer(std::min(delay_ms, kMaxTimerDelay));
  }
}

void MainMessageLoopExternalPump::OnTimerTimeout() {
  KillTimer();
  DoWork();
}

void MainMessageLoopExternalPump::DoWork() {
  // A nested call only sets the flag; the outer pass then posts a zero-delay request.
  if (is_active_) {
    // Called from inside the browser's own work.
    reentrancy_detected_ = true;
  } else {
    is_active_ = true;
    reentrancy_detected_ = false;
    CefDoMessageLoopWork();
    is_active_ = false;
    if (reentrancy_detected_) {
      OnScheduleMessagePumpWork(0);
      return;
    }
  }
  // The placeholder comes back through OnScheduleWork, where 0x7FFFFFFF is cut to a 33 ms timer.
  if (!IsTimerPending()) OnScheduleMessagePumpWork(kTimerDelayPlaceholder);
}

}  // namespace client
