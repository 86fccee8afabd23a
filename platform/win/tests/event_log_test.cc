#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/temp_dir.h"
#include "win/testing/services_testing.h"

namespace {

// The log keeps to its bound by dropping its oldest events, whole; the newest always stay.
TEST(EventLogTest, OldestEventsGiveWayAtTheSizeBound) {
  orvik::testing::TempDir dir;
  const std::filesystem::path log = dir.path() / "event-log.txt";
  setenv("ORVIK_EVENT_LOG", log.c_str(), 1);
  winstub::testing::SetEventLogMaxBytes(4096);
  HANDLE source = RegisterEventSourceW(nullptr, L"orvikTest");
  ASSERT_NE(source, nullptr);
  const std::wstring padding(60, L'p');
  for (int i = 0; i < 500; ++i) {
    const std::wstring text = std::to_wstring(i) + L" " + padding;
    LPCWSTR strings[] = {text.c_str()};
    ASSERT_TRUE(ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 7, nullptr, 1, 0, strings, nullptr));
    ASSERT_LE(std::filesystem::file_size(log), 4096u);
  }
  const auto records = winstub::testing::ReadEventLog();
  ASSERT_GT(records.size(), 20u);
  EXPECT_LT(records.size(), 60u);
  // Consecutive, ending with the last one written, every one intact.
  const int first = 500 - static_cast<int>(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].source, L"orvikTest");
    EXPECT_EQ(records[i].id, 7u);
    ASSERT_EQ(records[i].strings.size(), 1u);
    EXPECT_EQ(records[i].strings[0], std::to_wstring(first + static_cast<int>(i)) + L" " + padding);
  }
  // An event larger than the whole log is refused.
  const std::wstring huge(5000, L'h');
  LPCWSTR strings[] = {huge.c_str()};
  EXPECT_FALSE(ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 7, nullptr, 1, 0, strings, nullptr));
  EXPECT_EQ(winstub::testing::ReadEventLog().size(), records.size());
  EXPECT_TRUE(DeregisterEventSource(source));
  winstub::testing::SetEventLogMaxBytes(std::nullopt);
  unsetenv("ORVIK_EVENT_LOG");
}

}  // namespace
