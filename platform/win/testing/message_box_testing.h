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
void ClearMessageBoxCalls();

}  // namespace winstub::testing
