// The browser process's one main message loop, reached through MainMessageLoop::Get.
#pragma once

#include <windows.h>

#include "include/base/cef_callback.h"
#include "include/cef_task.h"

namespace client {

class MainMessageLoop {
 public:
  // The registered loop; null before one exists and after it is destroyed.
  static MainMessageLoop* Get();

  virtual int Run() = 0;
  virtual void Quit() = 0;
  // Any thread.
  virtual void PostTask(CefRefPtr<CefTask> task) = 0;
  // Any thread: true on the main thread.
  virtual bool RunsTasksOnCurrentThread() const = 0;
  virtual void SetCurrentModelessDialog(HWND hWndDialog) = 0;
  virtual ~MainMessageLoop();

  // Wraps the callable into a task and posts it; any thread.
  void PostCallback(base::OnceClosure callback);

 protected:
  MainMessageLoop();
  MainMessageLoop(const MainMessageLoop&) = delete;
  MainMessageLoop& operator=(const MainMessageLoop&) = delete;
};

}  // namespace client
