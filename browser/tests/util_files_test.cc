#include <gtest/gtest.h>

#include <string>

#include "browser/util.h"
#include "win/testing/shell_testing.h"
#include "testing/temp_dir.h"

namespace orvik {
namespace {

namespace ot = orvik::testing;

// Widens each byte on its own, so it suits ASCII paths only: a two-byte UTF-8 character would
// become two separate wide units.
std::wstring Wide(const std::filesystem::path& p) {
  std::string s = p.string();
  return std::wstring(s.begin(), s.end());
}

TEST(UtilFilesTest, ReadFileToStringRespectsTheLimit) {
  ot::TempDir dir;
  const std::string data(70000, 'x');  // more than one chunk
  ot::WriteFile(dir / "f.bin", data);
  const std::string path = (dir / "f.bin").string();
  std::string text = "old";
  EXPECT_TRUE(ReadFileToString(path, &text));
  EXPECT_EQ(text, data);
  // The limit is inclusive: 70000 bytes pass with a limit of 70000. With 69999 the call fails, yet
  // the text still holds the first 69999 bytes.
  EXPECT_TRUE(ReadFileToString(path, &text, data.size()));
  EXPECT_EQ(text.size(), data.size());
  EXPECT_FALSE(ReadFileToString(path, &text, data.size() - 1));
  EXPECT_EQ(text, data.substr(0, data.size() - 1));
  // A null output is accepted, which lets a caller ask only whether the read succeeds.
  EXPECT_TRUE(ReadFileToString(path, nullptr));
  // On failure to open, the text left from the previous read is cleared rather than kept.
  EXPECT_FALSE(ReadFileToString((dir / "missing").string(), &text));
  EXPECT_EQ(text, "");
  // Windows-form paths work too.
  std::string windows_form = dir.path().string() + "\\f.bin";
  EXPECT_TRUE(ReadFileToString(windows_form, &text, 10) == false && text.size() == 10);
}

TEST(UtilFilesTest, WriteTextFileAppendsUtf8AndReportsFailure) {
  ot::TempDir dir;
  const std::wstring path = Wide(dir.path()) + L"\\SystemReport.log";
  EXPECT_TRUE(WriteTextFile(L"APPLICATION:\n", path));
  // The second call adds to the first one's text. U+00AE becomes two bytes and U+20AC three.
  EXPECT_TRUE(WriteTextFile(L"GPU: Intel\u00AE \u20AC\n", path));
  EXPECT_EQ(ot::ReadFile(dir / "SystemReport.log"), "APPLICATION:\nGPU: Intel\xC2\xAE \xE2\x82\xAC\n");
  // The missing parent directory is not created; the write just reports false.
  EXPECT_FALSE(WriteTextFile(L"x", Wide(dir.path()) + L"\\missing\\file.log"));
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override { winstub::SetShellRecording(true); }
  void TearDown() override { winstub::ResetShell(); }
};

TEST_F(DialogTest, SaveFileDialog) {
  winstub::QueueSaveDialogAnswer(std::wstring(L"/home/u/logs"));
  auto [path, chosen] = ShowSaveFileDialog(nullptr, L"orvik_logs", L"tar.gz");
  EXPECT_TRUE(chosen);
  // The queued answer has no extension, so the helper must add the filter's text after a dot.
  EXPECT_EQ(path, L"/home/u/logs.tar.gz");
  auto calls = winstub::TakeSaveDialogCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].initial_file, L"orvik_logs");
  EXPECT_EQ(calls[0].filter, (std::vector<std::wstring>{L"tar.gz"}));
  EXPECT_EQ(calls[0].default_extension, L"tar.gz");
  EXPECT_EQ(calls[0].max_file, 260u);

  winstub::QueueSaveDialogAnswer(std::nullopt);
  auto cancelled = ShowSaveFileDialog(nullptr, L"orvik_logs", L"tar.gz");
  EXPECT_FALSE(cancelled.second);
  EXPECT_EQ(cancelled.first, L"");

  // Texts that do not fit the dialog's buffers are refused without showing it.
  auto too_long = ShowSaveFileDialog(nullptr, std::wstring(260, L'n'), L"tar.gz");
  EXPECT_FALSE(too_long.second);
  EXPECT_TRUE(winstub::TakeSaveDialogCalls().size() == 1u);  // only the cancelled one
  EXPECT_TRUE(ShowSaveFileDialog(nullptr, std::wstring(259, L'n'), L"x").second == false);
}

TEST_F(DialogTest, RevealFileInExplorer) {
  ot::TempDir dir;
  ot::WriteFile(dir / "logs.tar.gz", "x");
  const std::wstring path = Wide(dir.path()) + L"\\logs.tar.gz";
  EXPECT_TRUE(RevealFileInExplorer(path));
  auto calls = winstub::TakeRevealCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].folder, path);
  // A path that doesn't exist is refused before the shell is asked, hence the empty record below.
  EXPECT_FALSE(RevealFileInExplorer(path + L".missing"));
  EXPECT_TRUE(winstub::TakeRevealCalls().empty());
}

}  // namespace
}  // namespace orvik
