#pragma once
// Log statements of the engines; levels below info are compiled out.

#include <spdlog/spdlog.h>

#define ZIRPA_LOG_INFO(logger, ...) SPDLOG_LOGGER_INFO(logger, __VA_ARGS__)
#define ZIRPA_LOG_WARN(logger, ...) SPDLOG_LOGGER_WARN(logger, __VA_ARGS__)
#define ZIRPA_LOG_ERROR(logger, ...) SPDLOG_LOGGER_ERROR(logger, __VA_ARGS__)
