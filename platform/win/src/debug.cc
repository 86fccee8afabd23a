/*
 * Passes debug strings to an optional observer and, on request, to standard error. Both output
 * functions ignore null and meet in Deliver, the wide one after conversion to UTF-8. One mutex
 * guards the observer while it is called and while it is replaced.
 */
#include "win/debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "../testing/debug_testing.h"
#include "utf_internal.h"

namespace {

std::mutex& ObserverMutex() {
  static std::mutex mutex;
  return mutex;
}

winstub::testing::DebugOutputObserver& Observer() {
  static winstub::testing::DebugOutputObserver observer;
  return observer;
}

bool ToStderr() {
  // The environment is read at the first delivery; later changes to the variable have no effect.
  static const bool enabled = [] {
    const char* value = std::getenv("ORVIK_DEBUG_OUTPUT");
    return value != nullptr && std::strcmp(value, "stderr") == 0;
  }();
  return enabled;
}

void Deliver(const std::string& text) {
  {
    // The observer runs under this non-recursive lock, so it must not send debug output or replace
    // the observer itself.
    std::lock_guard<std::mutex> lock(ObserverMutex());
    if (Observer()) Observer()(text);
  }
  if (ToStderr()) std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

namespace winstub::testing {

DebugOutputObserver SetDebugOutputObserver(DebugOutputObserver observer) {
  std::lock_guard<std::mutex> lock(ObserverMutex());
  DebugOutputObserver previous = std::move(Observer());
  Observer() = std::move(observer);
  return previous;
}

}  // namespace winstub::testing

void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  Deliver(std::string(text));
}

void OutputDebugStringW(LPCWSTR text) {
  if (text == nullptr) return;
  Deliver(orvik_win_internal::WideToUtf8(text));
}

BOOL IsDebuggerPresent() { return FALSE; }
