#pragma once

#include <cstddef>
#include <cstdint>

#include "zirpa/zirpa_export.h"

// Levels of the library: the numbers of spdlog's levels.
enum zirpa_log_level : int32_t {
  ZIRPA_LOG_LEVEL_TRACE = 0,
  ZIRPA_LOG_LEVEL_DEBUG = 1,
  ZIRPA_LOG_LEVEL_INFO = 2,
  ZIRPA_LOG_LEVEL_WARN = 3,
  ZIRPA_LOG_LEVEL_ERROR = 4,
  ZIRPA_LOG_LEVEL_CRITICAL = 5,
  ZIRPA_LOG_LEVEL_OFF = 6,
};

// Receives one formatted line (no line break); the text is valid during the call only.
typedef void (*zirpa_log_function)(int32_t level, const char* text, void* user_data);
typedef void (*zirpa_flush_function)(void* user_data);

struct ZIRPA_EXPORT zirpa_log_config {
  zirpa_log_function log_function;      // null: no callback sink
  zirpa_flush_function flush_function;  // null: flushing does nothing
  int32_t log_function_level;
  void* user_data;
  int32_t thread_safe;  // exactly 1: the log function is called under the sink's mutex
  int32_t console_level;
};

static_assert(sizeof(zirpa_log_config) == 40);
static_assert(offsetof(zirpa_log_config, log_function) == 0);
static_assert(offsetof(zirpa_log_config, flush_function) == 8);
static_assert(offsetof(zirpa_log_config, log_function_level) == 16);
static_assert(offsetof(zirpa_log_config, user_data) == 24);
static_assert(offsetof(zirpa_log_config, thread_safe) == 32);
static_assert(offsetof(zirpa_log_config, console_level) == 36);

ZIRPA_EXTERN_C_BEGIN

ZIRPA_EXPORT zirpa_log_config* zirpa_create_default_logger_config(zirpa_log_config* config);
ZIRPA_EXPORT bool zirpa_setup_logger(const zirpa_log_config* config);
ZIRPA_EXPORT bool zirpa_setup_default_logger();
ZIRPA_EXPORT void zirpa_remove_logger();
ZIRPA_EXPORT void zirpa_adjust_logger_from_env_levels();
ZIRPA_EXPORT void zirpa_adjust_logger_from_argv_levels(int32_t argc, char** argv);
ZIRPA_EXPORT void zirpa_apply_user_adjustments(int32_t argc, char** argv);

ZIRPA_EXTERN_C_END
