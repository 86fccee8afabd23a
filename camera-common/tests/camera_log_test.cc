/*
 * Checks the camera logger through its two outlets, the debugger output and the callback sink. One
 * helper observes the debugger text, another collects record payloads, and each test compares what
 * reached them. The logger is shared by the whole process, so order matters: the first test must
 * see the default name before the last one installs another logger.
 */
#include "camera_log.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win/testing/debug_testing.h"

namespace orvikCamera::implementation {
namespace {

class DebugOutputCapture {
 public:
  DebugOutputCapture() {
    winstub::testing::SetDebugOutputObserver([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lines.push_back(text);
    });
  }
  // The observer holds `this`, so it must be removed before the captured lines go away.
  ~DebugOutputCapture() { winstub::testing::SetDebugOutputObserver(nullptr); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

struct Received {
  std::vector<std::string> texts;
  // The payload is a view without a terminator that may not outlive the call, so it is copied by
  // length.
  void operator()(const spdlog::details::log_msg& msg) { texts.emplace_back(msg.payload.data(), msg.payload.size()); }
};

// Runs first in this process: nothing has created the camera logger yet.
TEST(CameraLogTest, FirstLoggerIsTheDriversAtInfoWithTheLinePattern) {
  DebugOutputCapture capture;
  auto logger = CameraLog::GetLogger();
  ASSERT_TRUE(logger);
  EXPECT_EQ(logger->name(), "orvikCameraDriver");
  EXPECT_EQ(logger->level(), spdlog::level::info);
  EXPECT_EQ(CameraLog::GetLogger(), logger);

  logger->debug("not written");
  logger->info("written {}", 1);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // "[2026-01-01 10:00:00.123] [info] [pid/tid] orvikCameraDriver : written 1"
  const std::string& line = lines[0];
  // In the sample line, '[' and the ten characters of the date fill 0 to 10, the space is at 11,
  // the time fills 12 to 19 and the point stands at 20.
  EXPECT_EQ(line.front(), '[');
  EXPECT_EQ(line[11], ' ');
  EXPECT_EQ(line[20], '.');
  EXPECT_NE(line.find("] [info] ["), std::string::npos) << line;
  EXPECT_NE(line.find("] orvikCameraDriver : written 1"), std::string::npos) << line;

  // The line reaches the debugger output as wide text and comes back unchanged.
  logger->info("Kamera \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x8E\xA5");
  const auto wide = capture.Lines();
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_NE(wide[1].find("Kamera \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x8E\xA5"), std::string::npos);
}

TEST(CameraLogTest, CallbackReceivesRecordsOnlyWhileSet) {
  DebugOutputCapture capture;
  auto logger = CameraLog::GetLogger();
  auto sink = CameraLog::GetCallbackSink();
  ASSERT_TRUE(sink);

  logger->info("before");
  Received first, second;
  // The lambda refers to the local, so records land in the object checked below and not in a copy.
  sink->SetCallback([&](const spdlog::details::log_msg& m) { first(m); });
  logger->info("to first");
  logger->debug("dropped by level");
  sink->SetCallback([&](const spdlog::details::log_msg& m) { second(m); });
  logger->warn("to second");
  sink->ClearCallback();
  logger->info("after clear");

  EXPECT_EQ(first.texts, std::vector<std::string>{"to first"});
  EXPECT_EQ(second.texts, std::vector<std::string>{"to second"});
  // Four lines: "before", "to first", "to second" and "after clear". The callback changes don't
  // touch the debugger output.
  EXPECT_EQ(capture.Lines().size(), 4u);
}

TEST(CameraLogTest, ClearingWithAnOldTokenKeepsTheNewerCallback) {
  auto logger = CameraLog::GetLogger();
  auto sink = CameraLog::GetCallbackSink();
  Received older, newer;
  const auto oldToken = sink->SetCallback([&](const spdlog::details::log_msg& m) { older(m); });
  const auto newToken = sink->SetCallback([&](const spdlog::details::log_msg& m) { newer(m); });
  // The token is stale once the second SetCallback has replaced the first.
  sink->ClearCallback(oldToken);
  logger->info("kept");
  sink->ClearCallback(newToken);
  logger->info("gone");
  EXPECT_TRUE(older.texts.empty());
  EXPECT_EQ(newer.texts, std::vector<std::string>{"kept"});
}

TEST(CameraLogTest, NewLoggerDetachesThePreviousCallbackSink) {
  auto oldSink = CameraLog::GetCallbackSink();
  Received onOld;
  oldSink->SetCallback([&](const spdlog::details::log_msg& m) { onOld(m); });

  CameraLog::CreateLogger("orvikService");
  auto logger = CameraLog::GetLogger();
  EXPECT_EQ(logger->name(), "orvikService");
  EXPECT_NE(CameraLog::GetCallbackSink(), oldSink);
  logger->info("new logger");
  EXPECT_TRUE(onOld.texts.empty());

  // A second logger of the same name is made again (no registry clash).
  CameraLog::CreateLogger("orvikService");
  // `logger` still keeps the earlier logger alive, so the new one cannot reuse its address and
  // pass for it.
  EXPECT_NE(CameraLog::GetLogger(), logger);
  // The callback refers to `onOld`, which dies with this test.
  oldSink->ClearCallback();
}

}  // namespace
}  // namespace orvikCamera::implementation
