// Processes: creation with Windows command lines, waiting, exit codes, queries.

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "testing/temp_dir.h"
#include "win/testing/kernel_testing.h"

namespace {

using kernel_test::Child;
using kernel_test::ChildPath;
using kernel_test::Quote;

// Gives one element per line without its newline, so an empty argument comes back as "". A file
// that cannot be opened yields an empty vector, and the caller's comparison fails instead of
// crashing.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each case starts the child with its "args" command, an output path and the raw text under test.
// The child writes the arguments it received to that file, one per line, and the test compares
// them with the expected list.
TEST(CreateProcess, SplitsTheCommandLineByWindowsRules) {
  orvik::testing::TempDir dir;
  std::string out = (dir.path() / "args.txt").string();
  // `text` is the unparsed tail of the command line; `args` is what the child must see once that
  // tail has been split.
  struct Case {
    std::wstring text;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {L"a b\tc", {"a", "b", "c"}},
      {L"\"with space\" plain", {"with space", "plain"}},
      {L"\\\"quoted\\\"", {"\"quoted\""}},          // \" is a literal quote
      {L"\"a\\\\\" b", {"a\\", "b"}},               // \\" ends the quoted part after one backslash
      {L"C:\\dir\\file.txt", {"C:\\dir\\file.txt"}},  // backslashes before no quote stay
      {L"\"in \"\"quotes\"\"\"", {"in \"quotes\""}},  // "" inside quotes is one quote
      {L"--cameraSource \"cam \\\"1\\\"\" --log \"\"", {"--cameraSource", "cam \"1\"", "--log", ""}},
  };
  // The cases share one output file, so each pass relies on the child replacing what the pass
  // before it wrote.
  for (const Case& c : cases) {
    // Widens char by char, which keeps the path intact only while it is ASCII.
    std::wstring wide_out(out.begin(), out.end());
    // Both paths are quoted because they may contain spaces. `c.text` is appended raw, since its
    // own quoting is what the case tests.
    std::wstring command_line = Quote(ChildPath()) + L" args " + Quote(wide_out) + L" " + c.text;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // `wShowWindow` counts only when this flag is set.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = 5;
    PROCESS_INFORMATION info{};
    std::wstring application = ChildPath();
    // CreateProcessW takes a writable command line, hence `data()` on a local string. The program
    // comes from the first argument here; the quoted path in the command line only fills the
    // child's argument zero.
    ASSERT_TRUE(CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &info));
    // The time limit turns a hung child into a failed expectation instead of a blocked test run.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    // The main thread's handle must already be signalled once the process has ended, so a zero
    // timeout is enough.
    EXPECT_EQ(WaitForSingleObject(info.hThread, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    // Starts at 1 so that a call which leaves it untouched cannot pass for exit code 0.
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(ReadLines(out), c.args) << std::string(c.text.begin(), c.text.end());
    // The caller owns both handles in `info` and has to close each of them.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
}

TEST(CreateProcess, FailuresAndWorkingDirectory) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  std::wstring missing = L"/nonexistent/program";
  // With no command line the application name alone selects the program.
  EXPECT_FALSE(CreateProcessW(missing.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  std::wstring command_line = Quote(ChildPath()) + L" exit 0";
  // The program itself is valid here, so the failure can only come from the working directory.
  EXPECT_FALSE(CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              L"/nonexistent-dir", &startup, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));

  // A Windows program name with ".exe" runs the Linux program without it.
  command_line = Quote(ChildPath() + L".exe") + L" exit 3";
  ASSERT_TRUE(CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  // Starts at 0, so only a real exit code can produce the 3 expected below.
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 3u);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);

  // Relative paths in the arguments are taken from the given working directory.
  orvik::testing::TempDir dir;
  std::wstring wide_dir = dir.path().wstring();
  command_line = Quote(ChildPath()) + L" args relative.txt x";
  ASSERT_TRUE(CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             wide_dir.c_str(), &startup, &info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  // The child was given only "relative.txt", so finding "x" in the file under `dir` shows that it
  // ran in that directory.
  EXPECT_EQ(ReadLines((dir.path() / "relative.txt").string()), std::vector<std::string>{"x"});
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

TEST(Process, ExitCodesTerminationAndQueries) {
  Child exits({L"exit", L"42"});
  EXPECT_EQ(exits.Wait(), 42);

  // Sleeps far longer than the queries take. It must still be running for them, and the test ends
  // it with TerminateProcess instead of waiting it out.
  Child sleeper({L"sleep", L"20000"});
  ASSERT_TRUE(sleeper.started());
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(sleeper.process(), &code));
  // A running process has no exit code yet: the call succeeds and reports STILL_ACTIVE.
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(sleeper.process(), 10), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(GetProcessId(sleeper.process()), sleeper.pid());

  // This handle carries the query right alone. It is enough for the image name calls below, but
  // not for ending the process or waiting on it.
  HANDLE query = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, sleeper.pid());
  ASSERT_NE(query, nullptr);
  wchar_t path[MAX_PATH * 4];
  // Goes in as the buffer's capacity in characters and comes back as the length of the path
  // without its terminator, which is why the string is built from `path` and `size`.
  DWORD size = MAX_PATH * 4;
  ASSERT_TRUE(QueryFullProcessImageNameW(query, 0, path, &size));
  EXPECT_EQ(std::wstring(path, size), ChildPath());
  DWORD small = 3;
  EXPECT_FALSE(QueryFullProcessImageNameW(query, 0, path, &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_GT(GetProcessImageFileNameW(query, path, MAX_PATH * 4), 0u);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // name begins with the prefix.
  EXPECT_EQ(std::wstring(path).rfind(L"\\Device\\", 0), 0u);
  // Rights the handle was not opened with are refused.
  EXPECT_FALSE(TerminateProcess(query, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Waiting needs the SYNCHRONIZE right, which this handle was not opened with.
  EXPECT_EQ(WaitForSingleObject(query, 0), WAIT_FAILED);

  // The child's own handle does allow termination, and the 77 passed here becomes the exit code.
  ASSERT_TRUE(TerminateProcess(sleeper.process(), 77));
  EXPECT_EQ(sleeper.Wait(), 77);
  // The process has already ended, so a second termination is refused.
  EXPECT_FALSE(TerminateProcess(sleeper.process(), 1));
  EXPECT_TRUE(CloseHandle(query));

  EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0x7ffffff0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Process, CurrentProcessTimesAndSeams) {
  EXPECT_EQ(GetProcessId(GetCurrentProcess()), GetCurrentProcessId());
  // GetCurrentProcess returns a pseudo handle; closing it succeeds and does nothing.
  EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
  FILETIME created{}, ended{}, kernel{}, user{};
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user));
  // FILETIME counts 100-nanosecond steps from 1601, so a present-day time always has a nonzero
  // high half.
  EXPECT_NE(created.dwHighDateTime, 0u);
  winstub::testing::SetGetProcessTimesFails(true);
  EXPECT_FALSE(GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user));
  // The switch stays set until it is cleared, and would otherwise reach later tests.
  winstub::testing::SetGetProcessTimesFails(false);

  // Nothing is kept unless a test asks for it.
  HANDLE self = OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  EXPECT_TRUE(CloseHandle(self));
  EXPECT_TRUE(winstub::testing::OpenProcessCalls().empty());
  winstub::testing::RecordOpenProcessCalls(true);
  self = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  EXPECT_TRUE(CloseHandle(self));
  // Each record is a pair of process id and requested access, in that order.
  EXPECT_EQ(winstub::testing::OpenProcessCalls(),
            (std::vector<std::pair<DWORD, DWORD>>{{GetCurrentProcessId(), PROCESS_QUERY_LIMITED_INFORMATION}}));
  winstub::testing::RecordOpenProcessCalls(false);
  // Switching the recording off also discards what was recorded.
  EXPECT_TRUE(winstub::testing::OpenProcessCalls().empty());

  // An auto-reset event that starts signalled. The forced failure must not use up the signal, or
  // the second wait, which has no timeout, would never return.
  HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  winstub::testing::FailNextWaits(1);
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(CloseHandle(event));

  winstub::testing::SetTickCount64(123456);
  EXPECT_EQ(GetTickCount64(), 123456u);
  // An empty optional ends the fixed value and lets the clock run again.
  winstub::testing::SetTickCount64(std::nullopt);
  ULONGLONG before = GetTickCount64();
  Sleep(5);
  EXPECT_GE(GetTickCount64(), before + 5);
}

TEST(Process, DuplicateNamesTheSameProcess) {
  Child sleeper({L"sleep", L"20000"});
  HANDLE copy = nullptr;
  // DUPLICATE_SAME_ACCESS makes the access argument of 0 irrelevant: the copy gets the rights of
  // the source handle, including the one to terminate.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), sleeper.process(), GetCurrentProcess(), &copy, 0,
                              FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(GetProcessId(copy), sleeper.pid());
  ASSERT_TRUE(TerminateProcess(copy, 5));
  EXPECT_EQ(WaitForSingleObject(copy, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(CloseHandle(copy));
  // The original handle still reports the exit code set through the copy, even though the copy is
  // closed.
  EXPECT_EQ(sleeper.Wait(), 5);
}

}  // namespace
