/*
 * Checks the crash reporter through its C interface and, for its inner state, through
 * sentry_testing. Option handling and failures are tested in the test process itself. Real signals
 * are raised in forked children, because they end the process; the parent then reads the wait
 * status and the reports folder that the child left behind.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "sentry.h"
#include "testing/sentry_testing.h"
#include "testing/temp_dir.h"

namespace {

using orvik::testing::ReadFile;
using orvik::testing::TempDir;

// The caller passes the result to sentry_init, which frees it. An empty database leaves the path
// unset, so that no folder is made.
sentry_options_t* MakeOptions(const std::wstring& database) {
  sentry_options_t* options = sentry_options_new();
  sentry_options_set_dsn(options, "https://0123456789abcdef0123456789abcdef@crash.invalid/42");
  sentry_options_set_release(options, "orvik-hybrid-win@1.0.0");
  sentry_options_set_environment(options, "prod");
  if (!database.empty()) sentry_options_set_database_pathw(options, database.c_str());
  return options;
}

TEST(SentryTest, InitKeepsOptionsAndCreatesTheDatabaseFolder) {
  TempDir dir;
  // Windows-form separators are accepted.
  std::wstring database = std::filesystem::path(dir / "crash").wstring() + L"\\db";
  ASSERT_EQ(sentry_init(MakeOptions(database)), 0);
  auto active = sentry_testing::ActiveOptions();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->release, "orvik-hybrid-win@1.0.0");
  EXPECT_EQ(active->environment, "prod");
  EXPECT_EQ(active->database_path, (dir / "crash").string() + "/db");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "crash" / "db" / "reports"));
  EXPECT_EQ(sentry_close(), 0);
  EXPECT_FALSE(sentry_testing::ActiveOptions());
}

TEST(SentryTest, UncreatableDatabaseFolderFails) {
  TempDir dir;
  // A regular file stands where a parent folder would be needed, so creating the folders below it
  // must fail.
  orvik::testing::WriteFile(dir / "file", "x");
  std::wstring database = (dir / "file" / "db").wstring();
  EXPECT_NE(sentry_init(MakeOptions(database)), 0);
  EXPECT_FALSE(sentry_testing::ActiveOptions());
  EXPECT_NE(sentry_init(nullptr), 0);
}

TEST(SentryTest, ForcedResultIsReturned) {
  sentry_testing::SetInitResult(7);
  EXPECT_EQ(sentry_init(MakeOptions(L"")), 7);
  // The forced result is process-wide and would make later tests' sentry_init calls fail too.
  sentry_testing::SetInitResult(0);
  EXPECT_FALSE(sentry_testing::ActiveOptions());
}

TEST(SentryTest, FatalSignalWritesAReportAndStillEndsTheProcess) {
  TempDir dir;
  std::wstring database = (dir / "db").wstring();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves by _exit only, so it neither runs the parent's remaining tests nor removes
  // the shared temporary folder. Code 3 means that init failed, 4 that the signal did not kill it.
  if (child == 0) {
    if (sentry_init(MakeOptions(database)) != 0) _exit(3);
    raise(SIGSEGV);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  std::vector<std::filesystem::path> reports;
  for (auto& entry : std::filesystem::directory_iterator(dir / "db" / "reports")) reports.push_back(entry.path());
  ASSERT_EQ(reports.size(), 1u);
  // The seconds in front of the process id are not known to the test, so only the end of the name
  // is compared.
  EXPECT_NE(reports[0].filename().string().find("-" + std::to_string(child) + ".crash"), std::string::npos);
  std::string report = ReadFile(reports[0]);
  EXPECT_NE(report.find("release=orvik-hybrid-win@1.0.0\n"), std::string::npos) << report;
  EXPECT_NE(report.find("signal=" + std::to_string(SIGSEGV) + "\n"), std::string::npos) << report;
  // The endpoint (it carries the project's key) never goes into a report.
  EXPECT_EQ(report.find("0123456789abcdef"), std::string::npos);
}

TEST(SentryTest, ClosedReporterWritesNothing) {
  TempDir dir;
  std::wstring database = (dir / "db").wstring();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (sentry_init(MakeOptions(database)) != 0) _exit(3);
    sentry_close();
    // Closing restores whatever handler was there before; the default action is set explicitly so
    // that the signal surely ends the child.
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  // Init has already created the folder, so an empty one shows that the handler stayed out.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "db" / "reports"));
}

}  // namespace
