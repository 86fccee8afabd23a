// The fixture of the process-entry tests: AppMain run with a given command line, in known folders
// of its own, with the crash reporter's counts reset.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "browser/app_paths.h"
#include "orvik-hybrid_win.h"
#include "testing/cef_test_control.h"
#include "testing/scoped_known_folders.h"
#include "testing/sentry_testing.h"
#include "win/command_line.h"

class AppMainTest : public ::testing::Test {
 protected:
  void SetUp() override { sentry_testing::ResetCounts(); }
  void TearDown() override {
    cef_testing::SetSubProcessExitCode(0);
    orvik::win::SetProcessCommandLine(L"orvik-hybrid.exe");
  }
  int Run(const std::wstring& line) {
    orvik::win::SetProcessCommandLine(line);
    return AppMain(nullptr);
  }
  std::string CrashDatabase() {
    std::string path = std::filesystem::path(orvik::GetCrashDatabaseDirectory()).string();
    for (char& c : path)
      if (c == '\\') c = '/';
    return path;
  }

  orvik::testing::ScopedKnownFolders folders_;
};
