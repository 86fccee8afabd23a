// The standard main loop: the embedded browser's own loop runs the thread.
#pragma once

#include "browser/main_message_loop.h"

namespace client {

class MainMessageLoopStandard : public MainMessageLoop {
 public:
  MainMessageLoopStandard() = default;

  int Run() override;
  void Quit() override;
  void PostTask(CefRefPtr<CefTask> task) override;
  bool RunsTasksOnCurrentThread() const override;
  void SetCurrentModelessDialog(HWND hWndDialog) override;
};

}  // namespace client
