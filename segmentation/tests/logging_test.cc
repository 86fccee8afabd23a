/*
 * Checks the vessik logger from setup to removal: defaults, sink levels, line format, threading,
 * the config dump and level arguments. Callback tests build a config with CallbackConfig, set the
 * logger up, log through GetVessikLogger and inspect the Received object that the callback filled.
 * The logger sits in spdlog's process-wide registry under one name, so a setup succeeds only once
 * the former logger is removed, which the fixture does around each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "segmentation/impl/vessik_logger_internal.h"
#include "segmentation/tests/log_capture.h"
#include "zirpa/vessik_logger.h"
#include "zirpa/zirpa_log.h"

namespace {

using zirpa::testing::LogCapture;

// Removing on both sides keeps a logger created elsewhere, or left behind by a failed assertion,
// out of the next test.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override { zirpa_remove_logger(); }
  void TearDown() override { zirpa_remove_logger(); }
};

struct Received {
  std::mutex mutex;
  std::vector<std::pair<int32_t, std::string>> lines;
  // Counted without the mutex, unlike lines, so a test that checks it should flush from one
  // thread.
  int flushes = 0;
};

void Receive(int32_t level, const char* text, void* user_data) {
  auto* received = static_cast<Received*>(user_data);
  std::lock_guard<std::mutex> lock(received->mutex);
  received->lines.emplace_back(level, text);
}

void Flush(void* user_data) { ++static_cast<Received*>(user_data)->flushes; }

zirpa_log_config CallbackConfig(Received* received, int32_t callback_level, int32_t console_level,
                                int32_t thread_safe = 1) {
  zirpa_log_config config;
  zirpa_create_default_logger_config(&config);
  config.log_function = &Receive;
  config.flush_function = &Flush;
  config.log_function_level = callback_level;
  config.user_data = received;
  config.thread_safe = thread_safe;
  config.console_level = console_level;
  return config;
}

TEST_F(LoggingTest, DefaultConfigValues) {
  zirpa_log_config config;
  // A non-zero fill exposes any field the function leaves unwritten; on a zeroed record the null
  // and 0 expectations could pass by accident.
  std::memset(&config, 0x5a, sizeof(config));
  EXPECT_EQ(&config, zirpa_create_default_logger_config(&config));
  EXPECT_EQ(nullptr, config.log_function);
  EXPECT_EQ(nullptr, config.flush_function);
  EXPECT_EQ(6, config.log_function_level);
  EXPECT_EQ(nullptr, config.user_data);
  EXPECT_EQ(0, config.thread_safe);
  EXPECT_EQ(2, config.console_level);
}

TEST_F(LoggingTest, CallbackLineHasPatternWithoutLineBreakAndRecordLevel) {
  Received received;
  const zirpa_log_config config = CallbackConfig(&received, ZIRPA_LOG_LEVEL_INFO, ZIRPA_LOG_LEVEL_OFF);
  ASSERT_TRUE(zirpa_setup_logger(&config));
  auto logger = zirpa::GetVessikLogger();
  // The path has directories and no extension, and the expected [zirpa_mce:42] shows that just its
  // last component is printed. Warn and error reach the callback as 3 and 4.
  logger->log(spdlog::source_loc{"segmentation/impl/c_interface/zirpa_mce", 42, "fn"}, spdlog::level::warn,
              "hello {}", 7);
  logger->error("second");
  logger->flush();
  ASSERT_EQ(2u, received.lines.size());
  EXPECT_EQ(3, received.lines[0].first);
  EXPECT_TRUE(std::regex_match(received.lines[0].second,
                               std::regex(R"(\[vessik\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \(\d+\) )"
                                          R"(\[zirpa_mce:42\] hello 7)")))
      << received.lines[0].second;
  EXPECT_EQ(4, received.lines[1].first);
  EXPECT_EQ(std::string::npos, received.lines[1].second.find('\n'));
  EXPECT_EQ(1, received.flushes);
}

TEST_F(LoggingTest, LoggerLevelIsLowestSinkLevelButDebugStaysOut) {
  Received received;
  const zirpa_log_config config = CallbackConfig(&received, ZIRPA_LOG_LEVEL_TRACE, ZIRPA_LOG_LEVEL_OFF);
  ASSERT_TRUE(zirpa_setup_logger(&config));
  auto logger = zirpa::GetVessikLogger();
  // The sinks stand at trace and off, so the logger takes trace. ShouldLog still refuses trace and
  // debug because the compile-time level is info, and SPDLOG_LOGGER_DEBUG leaves no call behind,
  // so one line arrives instead of two.
  EXPECT_EQ(spdlog::level::trace, logger->level());
  EXPECT_FALSE(zirpa::ShouldLog(spdlog::level::trace));
  EXPECT_FALSE(zirpa::ShouldLog(logger, spdlog::level::debug));
  EXPECT_TRUE(zirpa::ShouldLog(spdlog::level::info));
  SPDLOG_LOGGER_DEBUG(logger, "compiled out");
  SPDLOG_LOGGER_INFO(logger, "kept");
  ASSERT_EQ(1u, received.lines.size());
  EXPECT_THAT(received.lines[0].second, ::testing::EndsWith("kept"));
}

TEST_F(LoggingTest, OutOfRangeLevelsActAsInfo) {
  // Both values lie just past the ends of the range, whose top value 6 means off.
  for (int32_t level : {7, -1}) {
    SCOPED_TRACE(level);
    // Without this, setup in the second round would return false, as the first round's logger is
    // still registered.
    zirpa_remove_logger();
    Received received;
    const zirpa_log_config config = CallbackConfig(&received, level, level);
    ASSERT_TRUE(zirpa_setup_logger(&config));
    auto logger = spdlog::get("vessik");
    ASSERT_EQ(2u, logger->sinks().size());
    EXPECT_EQ(spdlog::level::info, logger->sinks()[0]->level());
    EXPECT_EQ(spdlog::level::info, logger->sinks()[1]->level());
    EXPECT_EQ(spdlog::level::info, logger->level());
  }
  EXPECT_EQ(spdlog::level::info, zirpa::ToSpdlogLevel(100));
  EXPECT_EQ(spdlog::level::off, zirpa::ToSpdlogLevel(6));
}

TEST_F(LoggingTest, NullLogFunctionGivesConsoleOnly) {
  zirpa_log_config config;
  zirpa_create_default_logger_config(&config);
  // A flush function alone adds no sink: the callback sink depends on log_function, so the console
  // sink is the single one.
  config.flush_function = &Flush;
  config.log_function_level = 0;
  config.thread_safe = 1;
  ASSERT_TRUE(zirpa_setup_logger(&config));
  EXPECT_EQ(1u, spdlog::get("vessik")->sinks().size());
}

TEST_F(LoggingTest, SecondSetupFailsAndFirstStays) {
  Received first;
  Received second;
  const zirpa_log_config a = CallbackConfig(&first, 2, 6);
  const zirpa_log_config b = CallbackConfig(&second, 2, 6);
  ASSERT_TRUE(zirpa_setup_logger(&a));
  EXPECT_FALSE(zirpa_setup_logger(&b));
  zirpa::GetVessikLogger()->info("line");
  EXPECT_EQ(1u, first.lines.size());
  EXPECT_TRUE(second.lines.empty());
}

TEST_F(LoggingTest, HoldersKeepTheLoggerTheyReceivedAfterRemove) {
  Received old_received;
  Received new_received;
  const zirpa_log_config old_config = CallbackConfig(&old_received, 2, 6);
  ASSERT_TRUE(zirpa_setup_logger(&old_config));
  // held shares ownership, so removal takes the logger out of the registry without destroying it.
  // Its sink goes on writing to old_received even after another logger has taken the name.
  auto held = zirpa::GetVessikLogger();
  zirpa_remove_logger();
  EXPECT_EQ(nullptr, spdlog::get("vessik"));
  const zirpa_log_config new_config = CallbackConfig(&new_received, 2, 6);
  ASSERT_TRUE(zirpa_setup_logger(&new_config));
  held->info("to the old one");
  zirpa::GetVessikLogger()->info("to the new one");
  ASSERT_EQ(1u, old_received.lines.size());
  EXPECT_THAT(old_received.lines[0].second, ::testing::EndsWith("to the old one"));
  ASSERT_EQ(1u, new_received.lines.size());
  EXPECT_THAT(new_received.lines[0].second, ::testing::EndsWith("to the new one"));
}

TEST_F(LoggingTest, RemoveClearsTheDefaultLoggerSlotOfThatName) {
  ASSERT_TRUE(zirpa_setup_default_logger());
  // Kept so the slot can be refilled at the end. Removal empties it because the default logger
  // then carries the vessik name, and spdlog's free logging functions need a default logger in
  // place.
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(zirpa::GetVessikLogger());
  zirpa_remove_logger();
  EXPECT_EQ(nullptr, spdlog::default_logger());
  spdlog::set_default_logger(previous);
}

TEST_F(LoggingTest, UnlockedSinkKeepsLinesWholeWhenThreadsLogAtOnce) {
  Received received;  // its own mutex stands for a host that serialises nothing but its list
  const zirpa_log_config config = CallbackConfig(&received, 2, 6, /*thread_safe=*/2);
  ASSERT_TRUE(zirpa_setup_logger(&config));
  auto logger = zirpa::GetVessikLogger();
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The long tail makes interleaved output visible, since the pattern below must match the
      // entire text. One digit is enough for the thread number, which runs from 0 to 7; 8 threads
      // with 200 lines give 1600 entries.
      for (int i = 0; i < kLines; ++i) logger->info("thread {} line {} {}", t, i, std::string(300, 'x'));
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(static_cast<size_t>(kThreads * kLines), received.lines.size());
  const std::regex whole(R"(\[vessik\] .* thread \d line \d+ x{300})");
  for (const auto& [level, text] : received.lines) ASSERT_TRUE(std::regex_match(text, whole)) << text;
}

TEST_F(LoggingTest, DumpBeforeAnyUseAndWithDefaults) {
  std::ostringstream before;
  zirpa::DumpVessikLoggerConfig(before);
  EXPECT_EQ("compile time log level: info\nvessik logger is not yet registered", before.str());
  EXPECT_EQ(nullptr, spdlog::get("vessik"));  // the dump creates nothing

  // First use creates the logger by itself, with one sink at info and automatic flushing off. The
  // dump ends in a line break once a logger exists, but not before.
  zirpa::GetVessikLogger();
  std::ostringstream after;
  zirpa::DumpVessikLoggerConfig(after);
  EXPECT_EQ(
      "compile time log level: info\nname: vessik\nlog level: info\nflush log level: off\n"
      "number of sinks: 1\nsink log level: info\n",
      after.str());
}

TEST_F(LoggingTest, ArgumentLevelsApplyToRegisteredLoggers) {
  ASSERT_TRUE(zirpa_setup_default_logger());
  std::string program = "host";
  std::string unrelated = "--verbose";
  // The argument is a SPDLOG_LEVEL= prefix followed by a name=level pair; unrelated arguments such
  // as --verbose are passed over.
  std::string level = "SPDLOG_LEVEL=vessik=error";
  char* argv[] = {program.data(), unrelated.data(), level.data()};
  zirpa_adjust_logger_from_argv_levels(3, argv);
  EXPECT_EQ(spdlog::level::err, zirpa::GetVessikLogger()->level());
}

TEST_F(LoggingTest, GetVessikLoggerNeverReturnsEmptyUnderConcurrentFirstUse) {
  std::vector<std::thread> threads;
  // SetUp has removed the logger, so the eight threads may race to create it. They count failures
  // here and the main thread checks the total after joining them.
  std::atomic<int> empty{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (!zirpa::GetVessikLogger()) ++empty;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, empty.load());
  EXPECT_NE(nullptr, spdlog::get("vessik"));
}

}  // namespace
