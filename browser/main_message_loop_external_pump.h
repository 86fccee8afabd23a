// The externally pumped main loop: the thread runs a plain message loop and performs the
// embedded browser's work only when the browser asks for it (or at least every 33 ms).
#pragma once

#include <cstdint>
#include <memory>

#include "browser/main_message_loop_standard.h"

namespace client {

class MainMessageLoopExternalPump : public MainMessageLoopStandard {
 public:
  // The externally pumped loop; null when the standard loop runs.
  static MainMessageLoopExternalPump* Get();

  // Any thread.
  virtual void OnScheduleMessagePumpWork(std::int64_t delay_ms) = 0;

 ~MainMessageLoopExternalPump() override;

 protected:
  MainMessageLoopExternalPump();

  virtual void SetTimer(std::int64_t delay_ms) = 0;
  virtual void KillTimer() = 0;
  virtual bool IsTimerPending() = 0;

  // Main thread, from the window procedure.
  void OnScheduleWork(std::int64_t delay_ms);
  void OnTimerTimeout();
  void DoWork();

  // The longest wait between two passes of the browser's work.
  static constexpr std::int64_t kMaxTimerDelay = 1000 / 30;  // 33 ms
  // The delay that means "no work asked for": it becomes the longest wait.
  static constexpr std::int64_t kTimerDelayPlaceholder = 0x7FFFFFFF;

 private:
  bool is_active_ = false;
  bool reentrancy_detected_ = false;
};

}  // namespace client
