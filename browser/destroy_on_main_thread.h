// Deletes a counted object on the main application thread.
#pragma once

#include "browser/main_message_loop.h"
#include "include/base/cef_callback.h"

namespace client {

// For IMPLEMENT_REFCOUNTING_EX: the last release on another thread posts the deletion to the
// main thread; on the main thread (or without a loop) it deletes at once.
template <class T>
struct DestroyOnMainThread {
  static void Destruct(const T* object) {
    MainMessageLoop* loop = MainMessageLoop::Get();
    if (!loop || loop->RunsTasksOnCurrentThread()) {
      delete object;
      return;
    }
    loop->PostCallback(base::OnceClosure([object] { delete object; }));
  }
};

}  // namespace client
