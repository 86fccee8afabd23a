/*
 * Checks how the perf logger treats the path in VESSIK_PERF_LOGGER, with ZIRPA_PERF_CASE choosing
 * the expectations. Whatever starts the process must set up both variables to agree before the
 * logger is first fetched; a case name that matches no branch fails the test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <spdlog/spdlog.h>

#include "testing/temp_dir.h"
#include "zirpa/vessik_logger.h"

// One case per process (the variable is read once): ZIRPA_PERF_CASE names it.
namespace {

// Maps an unset variable to an empty string, because building a std::string from a null pointer is
// undefined.
std::string Case() {
  const char* value = std::getenv("ZIRPA_PERF_CASE");
  return value != nullptr ? value : "";
}

std::string PerfPath() {
  const char* value = std::getenv("VESSIK_PERF_LOGGER");
  return value != nullptr ? value : "";
}

TEST(PerfLogger, FollowsTheEnvironmentOfThisProcess) {
  const std::string which = Case();
  if (which == "unset" || which == "empty") {
    auto logger = zirpa::GetVessikPerfLogger();
    ASSERT_NE(nullptr, logger);
    EXPECT_EQ("vessik-perf", logger->name());
    EXPECT_TRUE(logger->sinks().empty());
    logger->info("dropped");
    EXPECT_EQ(logger, spdlog::get("vessik-perf"));
  } else if (which == "unwritable") {
    ::testing::internal::CaptureStderr();
    auto logger = zirpa::GetVessikPerfLogger();
    auto again = zirpa::GetVessikPerfLogger();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, errors.find("spdlog exception in SetupPerfLogger: ")) << errors;
    EXPECT_EQ(errors.find("spdlog exception"), errors.rfind("spdlog exception")) << "one attempt only";
    ASSERT_NE(nullptr, logger);
    EXPECT_TRUE(logger->sinks().empty());
    EXPECT_EQ(logger, again);
    EXPECT_FALSE(std::filesystem::exists(PerfPath()));
  } else if (which == "file") {
    const std::filesystem::path path = PerfPath();
    // Seeds the file, so the empty read after the logger is made shows that opening truncates it.
    orvik::testing::WriteFile(path, "old contents that must go\n");
    auto logger = zirpa::GetVessikPerfLogger();
    ASSERT_EQ(1u, logger->sinks().size());
    EXPECT_EQ(spdlog::level::info, logger->level());
    EXPECT_EQ("", orvik::testing::ReadFile(path));
    logger->log(spdlog::source_loc{"segmentation/impl/combined_mask_calc_engine.cc", 12, "Run"}, spdlog::level::info,
                "Process next frame duration took {} [ms]", 5);
    // The message may still sit in a buffer, so it is flushed before the file is read.
    logger->flush();
    const std::string contents = orvik::testing::ReadFile(path);
    // The source path is cut to its file name, and the line ends in \r\n.
    EXPECT_TRUE(contents.find("] [combined_mask_calc_engine.cc:12] Process next frame duration took 5 [ms]\r\n") !=
                std::string::npos)
        << contents;
    EXPECT_EQ('[', contents.front());
  } else {
    FAIL() << "unknown case " << which;
  }
}

}  // namespace
