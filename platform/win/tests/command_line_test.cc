/*
 * Checks how a command line is split into arguments: against a table of lines with their expected
 * arguments, by joining a list and splitting it again, and on this process's own line. Split turns
 * the parsed array into strings of its own, so results compare by value. The table cases hold the
 * quoting rules, one rule to a row.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <windows.h>

namespace {

std::vector<std::wstring> Split(const wchar_t* line) {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(line, &n);
  // The strings share the array's memory block, so they are copied before it is freed.
  std::vector<std::wstring> out(argv, argv + n);
  std::free(argv);
  return out;
}

TEST(CommandLineToArgvTest, FollowsWindowsQuotingRules) {
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> args;
  } cases[] = {
      {L"prog a b", {L"prog", L"a", L"b"}},
      {L"\"C:\\Program Files\\x.exe\" --a", {L"C:\\Program Files\\x.exe", L"--a"}},
      {L"C:\\dir\\\"x\" y", {L"C:\\dir\\\"x\"", L"y"}},  // no escapes in the program name
      {L"p \"a b\"  c\t d", {L"p", L"a b", L"c", L"d"}},
      {L"p a\\\\\\b", {L"p", L"a\\\\\\b"}},          // backslashes not before a quote stay
      {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},          // 2n+1 backslashes: literal quote
      {L"p a\\\\\"b c\"", {L"p", L"a\\b c"}},        // 2n backslashes: the quote toggles
      {L"p \"a\"\"b\"", {L"p", L"a\"b"}},            // doubled quote inside quotes
      {L"p \"\"", {L"p", L""}},
      {L"p \"\"\"a\"\"\" b", {L"p", L"\"a\"", L"b"}},
      {L"p --url=\"orvik://open?x=1 2\"", {L"p", L"--url=orvik://open?x=1 2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.line), c.args) << c.line;
}

TEST(CommandLineToArgvTest, JoinRoundTrips) {
  // "tail\" has no space, but "dir with\" does: once quoted, its last backslash must be doubled or
  // it would escape the closing quote.
  std::vector<std::wstring> args = {L"C:\\Program Files\\orvik.exe", L"--a=b c", L"x\"y", L"", L"tail\\",
                                    L"dir with\\", L"\\\\server\\share"};
  std::wstring line = orvik::win::JoinCommandLine(args);
  EXPECT_EQ(Split(line.c_str()), args) << line;
}

TEST(CommandLineToArgvTest, ProcessLineNamesThisProgram) {
  std::wstring line = GetCommandLineW();
  auto args = Split(line.c_str());
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find(L"platform_win_tests"), std::wstring::npos);
  // An empty line yields the running executable as argument 0.
  std::wstring exe = Split(L"")[0];
  EXPECT_EQ(exe.front(), L'/');  // the executable's full path
  EXPECT_NE(exe.find(L"platform_win_tests"), std::wstring::npos);
  EXPECT_EQ(CommandLineToArgvW(L"x", nullptr), nullptr);
}

}  // namespace
