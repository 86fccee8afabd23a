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
// Boxes are recorded only while recording is on (off drops the record).
void RecordMessageBoxes(bool on);
// Every box shown while recording since the last ClearMessageBoxCalls, oldest first.
std::vector<MessageBoxCall> MessageBoxCalls();
// Also drops the queued answers.
void ClearMessageBoxCalls();
// The answer of the next box (IDYES, IDNO, ...); without one the box waits for the person (on
// the X display) or fails with 0 (without one).
void QueueMessageBoxAnswer(int answer);

}  // namespace winstub::testing
