#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <spdlog/common.h>
#include <spdlog/logger.h>

namespace zirpa {

inline constexpr const char* kVessikLoggerName = "vessik";
inline constexpr const char* kVessikPerfLoggerName = "vessik-perf";
inline constexpr const char* kCallbackSinkPattern = "[%n] %Y-%m-%d %T:%e (%t) [%s:%#] %v";
inline constexpr const char* kPerfLoggerPattern = "[%Y-%m-%d %H:%M:%S.%e] [%s:%#] %v";

// 0 to 6 unchanged, anything else info.
spdlog::level::level_enum ToSpdlogLevel(int32_t level);

// A registered logger of that name without sinks; throws spdlog::spdlog_ex when the name is taken.
std::shared_ptr<spdlog::logger> CreateSinklessLogger(const std::string& name);

// Builds the performance logger from VESSIK_PERF_LOGGER; never fails.
std::shared_ptr<spdlog::logger> SetupPerfLogger();

}  // namespace zirpa
