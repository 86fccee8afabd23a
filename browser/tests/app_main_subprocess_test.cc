// The process entry run in this process as a sub-process of the embedded browser.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app_main_test_support.h"
#include "browser/app_paths.h"
#include "browser/main_context.h"
#include "orvik-hybrid_win.h"
#include "testing/cef_test_control.h"
#include "testing/scoped_known_folders.h"
#include "testing/sentry_testing.h"
#include "win/command_line.h"

namespace {

TEST_F(AppMainTest, SubProcessesEndWithTheBrowsersCode) {
  cef_testing::SetSubProcessExitCode(7);
  for (const wchar_t* line : {L"orvik-hybrid.exe --type=renderer", L"orvik-hybrid.exe --type=gpu-process"}) {
    sentry_testing::ResetCounts();
    EXPECT_EQ(Run(line), 7);
    EXPECT_EQ(client::MainContext::Get(), nullptr);
    // The crash reporter runs in sub-processes too, with the same database folder.
    EXPECT_EQ(sentry_testing::InitCount(), 1);
    auto options = sentry_testing::ActiveOptions();
    ASSERT_TRUE(options);
    EXPECT_EQ(options->release.rfind("orvik-hybrid-win@", 0), 0u);
    EXPECT_EQ(options->environment, "prod");
    EXPECT_EQ(options->database_path, CrashDatabase());
    EXPECT_EQ(sentry_testing::CloseCount(), 0);
    EXPECT_FALSE(cef_testing::IsInitialized());
  }
}

}  // namespace
