#include "win/debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "../testing/debug_testing.h"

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
  static const bool enabled = [] {
    const char* value = std::getenv("ORVIK_DEBUG_OUTPUT");
    return value != nullptr && std::strcmp(value, "stderr") == 0;
  }();
  return enabled;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void Deliver(const std::string& text) {
  {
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
  std::string utf8;
  for (const wchar_t* p = text; *p != 0; ++p) {
    char32_t c = static_cast<char32_t>(*p);
    if constexpr (sizeof(wchar_t) == 2) {
      if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(p[1]) - 0xDC00);
        ++p;
      }
    }
    AppendUtf8(utf8, c);
  }
  Deliver(utf8);
}

BOOL IsDebuggerPresent() { return FALSE; }
