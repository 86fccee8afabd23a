#include "win/message_box.h"

#include <deque>
#include <mutex>

#include "../testing/message_box_testing.h"

namespace {

std::mutex g_mutex;
std::vector<winstub::testing::MessageBoxCall> g_calls;
std::deque<int> g_answers;

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.push_back({owner, text ? text : L"", caption ? caption : L"", type});
    if (!g_answers.empty()) {
      const int answer = g_answers.front();
      g_answers.pop_front();
      return answer;
    }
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
  g_answers.clear();
}

void QueueMessageBoxAnswer(int answer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answers.push_back(answer);
}

}  // namespace winstub::testing
