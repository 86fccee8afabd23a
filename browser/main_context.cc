/*
 * Publishes the single context through an atomic pointer, set while the base is constructed, hence
 * before the derived constructor has run.
 */
#include "browser/main_context.h"

#include <atomic>

#include "include/base/cef_logging.h"

namespace client {

namespace {
std::atomic<MainContext*> g_main_context{nullptr};
}  // namespace

MainContext* MainContext::Get() { return g_main_context.load(); }

MainContext::MainContext() {
  DCHECK(!g_main_context.load());
  g_main_context = this;
}

MainContext::~MainContext() { g_main_context = nullptr; }

}  // namespace client
