// A message box in a process without a display, as a separate process sees it.
#include <gtest/gtest.h>

#include "child_process.h"

namespace {

TEST(MessageBoxTest, ABoxNobodyCanAnswerFailsInsteadOfAnsweringYes) {
  EXPECT_EQ(kernel_test::RunChild({L"message-box-without-display"}), 0);
}

}  // namespace
