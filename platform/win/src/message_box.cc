#include "win/message_box.h"

#include <mutex>

#include "../testing/message_box_testing.h"

namespace {

std::mutex g_mutex;
std::vector<winstub::testing::MessageBoxCall> g_calls;

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.push_back({owner, text ? text : L"", caption ? caption : L"", type});
  }
  switch (type & 0xF) {
    case MB_YESNO:
      return IDYES;
    default:
      return IDOK;
  }
}

namespace winstub::testing {

std::vector<MessageBoxCall> MessageBoxCalls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_calls;
}

void ClearMessageBoxCalls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.clear();
}

}  // namespace winstub::testing
