/*
 * Checks the shell calls: opening files and links, revealing a file in its folder, the save
 * dialog, and URL escaping. Tests built on the fixture run with recording switched on, make a
 * call, then take the recorded calls and compare their fields. The save dialog takes its answers
 * from a queue that the test fills beforehand. The missing-file test and the escaping tests do
 * without the fixture and look only at results.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "win/testing/shell_testing.h"
#include "testing/temp_dir.h"

namespace {

// Switches recording on before each test and resets the shell state afterwards, so neither records
// nor scripted results leak into the next test.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override { winstub::SetShellRecording(true); }
  void TearDown() override { winstub::ResetShell(); }
};

TEST_F(ShellTest, ShellExecuteIsRecorded) {
  HINSTANCE result = ShellExecuteW(nullptr, nullptr, L"https://example.com/", nullptr, nullptr, SW_SHOW);
  // ShellExecuteW reports success as a value above 32 dressed up as an HINSTANCE, hence the cast
  // to an integer.
  EXPECT_GT(reinterpret_cast<INT_PTR>(result), 32);
  auto calls = winstub::TakeShellExecuteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].file, L"https://example.com/");
  // A null operation is recorded as an empty string.
  EXPECT_EQ(calls[0].operation, L"");
  EXPECT_EQ(calls[0].show_command, SW_SHOW);

  // The second argument becomes the result of the recorded calls that follow.
  winstub::SetShellRecording(true, SE_ERR_NOASSOC);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"x", nullptr, nullptr, SW_SHOW)),
            SE_ERR_NOASSOC);
}

// Uses no fixture, so this test does not switch recording on and the error comes from looking at
// the path itself.
TEST(ShellRealTest, MissingFileIsNotFound) {
  HINSTANCE result = ShellExecuteW(nullptr, L"open", L"/no/such/file.txt", nullptr, nullptr, SW_SHOW);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(result), SE_ERR_FNF);
  // A "scheme" that does not start with a letter is a (missing) file, never an opener option.
  result = ShellExecuteW(nullptr, L"open", L"--help:x", nullptr, nullptr, SW_SHOW);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(result), SE_ERR_FNF);
}

TEST_F(ShellTest, RevealNeedsAnExistingPath) {
  orvik::testing::TempDir dir;
  orvik::testing::WriteFile(dir / "logs.tar.gz", "x");
  std::string base = dir.path().string();
  // The last separator is a backslash, so the lookup has to accept Windows separators to find the
  // file.
  std::wstring path = std::wstring(base.begin(), base.end()) + L"\\logs.tar.gz";
  EXPECT_EQ(ILCreateFromPathW((path + L".missing").c_str()), nullptr);
  PIDLIST_ABSOLUTE item = ILCreateFromPathW(path.c_str());
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(SHOpenFolderAndSelectItems(item, 0, nullptr, 0), S_OK);
  // The caller owns the item list. The record is read after it has been freed, so it must hold its
  // own copy of the path.
  ILFree(item);
  auto calls = winstub::TakeRevealCalls();
  ASSERT_EQ(calls.size(), 1u);
  // Despite its name, `folder` holds the full path of the revealed item, with the backslash as it
  // was passed.
  EXPECT_EQ(calls[0].folder, path);
  EXPECT_EQ(SHOpenFolderAndSelectItems(nullptr, 0, nullptr, 0), E_INVALIDARG);
}

TEST_F(ShellTest, SaveDialogAnswersFromTheScript) {
  // Works in both directions: it holds the suggested name on entry and the chosen path on success.
  wchar_t file[MAX_PATH] = L"orvik_logs";
  const wchar_t filter[] = L"tar.gz\0";  // with the literal's own zero: two zeros at the end
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = filter;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrDefExt = L"tar.gz";
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_NOREADONLYRETURN;

  EXPECT_FALSE(GetSaveFileNameW(&ofn));  // nothing scripted: cancelled
  // An extended error of 0 tells a cancelled dialog from a failed one, as both return FALSE.
  EXPECT_EQ(CommDlgExtendedError(), 0u);

  winstub::QueueSaveDialogAnswer(std::wstring(L"/home/u/export"));
  ASSERT_TRUE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(std::wstring(file), L"/home/u/export.tar.gz");  // default extension added
  // The offset is the index where the file name starts: "/home/u/" takes up indexes 0 to 7.
  EXPECT_EQ(ofn.nFileOffset, 8);

  winstub::QueueSaveDialogAnswer(std::wstring(L"/home/u/x.tgz"));
  ASSERT_TRUE(GetSaveFileNameW(&ofn));
  // The answer already has an extension, so the default one is not appended.
  EXPECT_EQ(std::wstring(file), L"/home/u/x.tgz");

  // 300 characters do not fit into the MAX_PATH (260) characters of `file`.
  winstub::QueueSaveDialogAnswer(std::wstring(300, L'a'));
  EXPECT_FALSE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));

  auto calls = winstub::TakeSaveDialogCalls();
  // The cancelled and the failed call are recorded as well as the two that succeeded.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].initial_file, L"orvik_logs");
  EXPECT_EQ(calls[0].filter, (std::vector<std::wstring>{L"tar.gz"}));
  EXPECT_EQ(calls[0].default_extension, L"tar.gz");
  EXPECT_EQ(calls[0].flags, static_cast<DWORD>(OFN_OVERWRITEPROMPT | OFN_NOREADONLYRETURN));

  ofn.lStructSize = 3;
  EXPECT_FALSE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_STRUCTSIZE));
}

TEST(UrlEscapeTest, SegmentOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"NVIDIA GeForce RTX 3080", "NVIDIA%20GeForce%20RTX%203080"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"},
      {"50% \"<>\\^[]`{|}", "50%25%20%22%3C%3E%5C%5E%5B%5D%60%7B%7C%7D"},
      {"keep-._~!$&'()*+,;=:@", "keep-._~!$&'()*+,;=:@"},
      {"\x01\x7F\xC3\xA9", "%01%7F%C3%A9"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[256];
    // Holds the capacity on entry and the written length on return, so it has to be set afresh for
    // each call.
    DWORD length = sizeof out;
    ASSERT_EQ(UrlEscapeA(c.in, out, &length, URL_ESCAPE_SEGMENT_ONLY), S_OK) << c.in;
    EXPECT_STREQ(out, c.out);
    EXPECT_EQ(length, std::string(c.out).size());
  }
  wchar_t wide[64];
  DWORD length = 64;
  // The wide form escapes the UTF-8 bytes of a character: U+00AE is C2 AE and becomes %C2%AE.
  ASSERT_EQ(UrlEscapeW(L"Intel\u00AE Iris/Xe", wide, &length, URL_ESCAPE_SEGMENT_ONLY), S_OK);
  EXPECT_EQ(std::wstring(wide), L"Intel%C2%AE%20Iris%2FXe");
  // Without the flag "/" stays.
  length = 64;
  ASSERT_EQ(UrlEscapeW(L"a/b c", wide, &length, 0), S_OK);
  EXPECT_EQ(std::wstring(wide), L"a/b%20c");
}

TEST(UrlEscapeTest, ShortBufferGivesTheSizeNeeded) {
  char out[4];
  DWORD length = sizeof out;
  EXPECT_EQ(UrlEscapeA("a b", out, &length, URL_ESCAPE_SEGMENT_ONLY), E_POINTER);
  // "a b" becomes "a%20b", five characters plus the terminator. On failure the length includes the
  // terminator; on success it does not.
  EXPECT_EQ(length, 6u);
  length = 6;
  char fits[6];
  EXPECT_EQ(UrlEscapeA("a b", fits, &length, URL_ESCAPE_SEGMENT_ONLY), S_OK);
  EXPECT_EQ(UrlEscapeA(nullptr, fits, &length, 0), E_INVALIDARG);
}

}  // namespace
