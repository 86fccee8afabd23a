/*
 * Publishes the one live message loop through an atomic pointer that its constructor sets and its
 * destructor clears.
 */
#include "browser/main_message_loop.h"

#include <atomic>

#include "include/base/cef_logging.h"
#include "include/wrapper/cef_closure_task.h"

namespace client {

namespace {
std::atomic<MainMessageLoop*> g_main_message_loop{nullptr};
}  // namespace

MainMessageLoop::MainMessageLoop() {
  // A second live loop would replace the pointer, and whichever was destroyed first would clear
  // it.
  DCHECK(!g_main_message_loop.load());
  g_main_message_loop = this;
}

MainMessageLoop::~MainMessageLoop() { g_main_message_loop = nullptr; }

MainMessageLoop* MainMessageLoop::Get() { return g_main_message_loop.load(); }

void MainMessageLoop::PostCallback(base::OnceClosure callback) {
  PostTask(CefCreateClosureTask(std::move(callback)));
}

}  // namespace client
