// Message boxes are recorded; a test supplies the answers, else the first button is chosen.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "../testing/window_testing.h"
#include "win/message_box.h"

namespace {

struct MessageBoxes {
  std::mutex mutex;
  std::deque<int> answers;
  std::vector<orvik::win::testing::ShownMessageBox> shown;
};
MessageBoxes& B() {
  static auto* b = new MessageBoxes;
  return *b;
}

}  // namespace

int MessageBoxW(HWND hWnd, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::lock_guard<std::mutex> lock(B().mutex);
  B().shown.push_back({hWnd, text ? text : L"", caption ? caption : L"", type});
  if (!B().answers.empty()) {
    int answer = B().answers.front();
    B().answers.pop_front();
    return answer;
  }
  return (type & 0xF) == MB_YESNO ? IDYES : IDOK;
}

namespace orvik::win::testing {

void QueueMessageBoxAnswer(int answer) {
  std::lock_guard<std::mutex> lock(B().mutex);
  B().answers.push_back(answer);
}

std::vector<ShownMessageBox> ShownMessageBoxes() {
  std::lock_guard<std::mutex> lock(B().mutex);
  return B().shown;
}

void ClearMessageBoxes() {
  std::lock_guard<std::mutex> lock(B().mutex);
  B().shown.clear();
  B().answers.clear();
}

}  // namespace orvik::win::testing
