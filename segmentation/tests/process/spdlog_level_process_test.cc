#include <gtest/gtest.h>

#include <string>

#include <spdlog/spdlog.h>

#include "zirpa/vessik_logger.h"
#include "zirpa/zirpa_log.h"

// Runs with SPDLOG_LEVEL=vessik=warn,vessik-perf=error.
namespace {

TEST(SpdlogLevelEnvironment, ReachesOnlyLoggersRegisteredAtTheCall) {
  auto logger = zirpa::GetVessikLogger();
  EXPECT_EQ(spdlog::level::info, logger->level());  // the environment is not applied by itself

  zirpa_adjust_logger_from_env_levels();
  EXPECT_EQ(spdlog::level::warn, logger->level());

  // Created after the call: set to info after its creation.
  EXPECT_EQ(spdlog::level::info, zirpa::GetVessikPerfLogger()->level());

  // An argument wins over the environment for the logger both name.
  std::string program = "host";
  std::string argument = "SPDLOG_LEVEL=vessik=critical";
  char* argv[] = {program.data(), argument.data()};
  zirpa_apply_user_adjustments(2, argv);
  EXPECT_EQ(spdlog::level::critical, logger->level());
  EXPECT_EQ(spdlog::level::err, zirpa::GetVessikPerfLogger()->level());
}

}  // namespace
