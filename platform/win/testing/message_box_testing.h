// Test control of the message boxes. Not for product code.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace winstub::testing {

struct MessageBoxCall {
  HWND owner = nullptr;
  std::wstring text;
  std::wstring caption;
  UINT type = 0;
};
// Every box shown since the last ClearMessageBoxCalls, oldest first.
std::vector<MessageBoxCall> MessageBoxCalls();
// Also drops the queued answers.
void ClearMessageBoxCalls();
// The answer of the next box (IDYES, IDNO, ...); without one a box answers its default button.
void QueueMessageBoxAnswer(int answer);

}  // namespace winstub::testing
