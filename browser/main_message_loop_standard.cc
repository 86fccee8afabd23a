/*
 * Hands the main loop to CEF: Run blocks in CEF's loop until Quit ends it, and tasks go to CEF's
 * UI thread.
 */
#include "browser/main_message_loop_standard.h"

#include "include/cef_app.h"

namespace client {

int MainMessageLoopStandard::Run() {
  CefRunMessageLoop();
  return 0;
}

void MainMessageLoopStandard::Quit() { CefQuitMessageLoop(); }

void MainMessageLoopStandard::PostTask(CefRefPtr<CefTask> task) { CefPostTask(TID_UI, task); }

bool MainMessageLoopStandard::RunsTasksOnCurrentThread() const { return CefCurrentlyOn(TID_UI); }

// CEF runs the loop, so no dialog handle is kept.
void MainMessageLoopStandard::SetCurrentModelessDialog(HWND /*hWndDialog*/) {}

}  // namespace client
