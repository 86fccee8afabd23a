#include "zirpa/vessik_logger.h"

#include <iostream>
#include <mutex>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include <spdlog/cfg/argv.h>
#include <spdlog/cfg/env.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "segmentation/impl/get_env_string.h"
#include "segmentation/impl/vessik_logger_internal.h"
#include "zirpa/zirpa_log.h"

namespace zirpa {
namespace {

// Delivers every formatted record to the host's log function.
template <typename Mutex>
class ExternalLogFunctionSink final : public spdlog::sinks::base_sink<Mutex> {
 public:
  ExternalLogFunctionSink(zirpa_log_function log_function, zirpa_flush_function flush_function, void* user_data)
      : log_function_(log_function), flush_function_(flush_function), user_data_(user_data) {}
  ~ExternalLogFunctionSink() override = default;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if constexpr (std::is_same_v<Mutex, spdlog::details::null_mutex>) {
      // No lock serialises the calls here, so each record gets its own buffer; only the formatter,
      // which keeps a time cache, is guarded.
      spdlog::memory_buf_t buffer;
      {
        std::lock_guard<std::mutex> lock(format_mutex_);
        this->formatter_->format(msg, buffer);
      }
      Deliver(msg.level, buffer);
    } else {
      this->formatter_->format(msg, buffer_);
      Deliver(msg.level, buffer_);
      buffer_.clear();
    }
  }

  void flush_() override {
    if (flush_function_ != nullptr) flush_function_(user_data_);
  }

 private:
  void Deliver(spdlog::level::level_enum level, const spdlog::memory_buf_t& buffer) {
    const std::string text(buffer.data(), buffer.size());
    log_function_(static_cast<int32_t>(ToSpdlogLevel(static_cast<int32_t>(level))), text.c_str(), user_data_);
  }

  zirpa_log_function log_function_;
  zirpa_flush_function flush_function_;
  void* user_data_;
  spdlog::memory_buf_t buffer_;
  std::mutex format_mutex_;
};

std::shared_ptr<spdlog::logger> UnregisteredSinklessLogger(const std::string& name) {
  return std::make_shared<spdlog::logger>(name);
}

}  // namespace

spdlog::level::level_enum ToSpdlogLevel(int32_t level) {
  if (level < 0 || level > 6) return spdlog::level::info;
  return static_cast<spdlog::level::level_enum>(level);
}

std::shared_ptr<spdlog::logger> CreateSinklessLogger(const std::string& name) {
  auto logger = std::make_shared<spdlog::logger>(name);
  spdlog::register_logger(logger);
  return logger;
}

std::shared_ptr<spdlog::logger> SetupPerfLogger() {
  try {
    const std::string path = GetEnvString("VESSIK_PERF_LOGGER");
    if (!path.empty()) {
      auto logger = spdlog::basic_logger_mt(kVessikPerfLoggerName, path, true);
      logger->set_level(spdlog::level::info);
      logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
          kPerfLoggerPattern, spdlog::pattern_time_type::local, std::string("\r\n")));
      return logger;
    }
    return CreateSinklessLogger(kVessikPerfLoggerName);
  } catch (const spdlog::spdlog_ex& e) {
    std::cerr << "spdlog exception in SetupPerfLogger: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "unknown exception in SetupPerfLogger" << std::endl;
  }
  try {
    return CreateSinklessLogger(kVessikPerfLoggerName);
  } catch (...) {
    // Another thread registered it meanwhile.
    if (auto existing = spdlog::get(kVessikPerfLoggerName)) return existing;
    return UnregisteredSinklessLogger(kVessikPerfLoggerName);
  }
}

std::shared_ptr<spdlog::logger> GetVessikLogger() {
  try {
    if (auto logger = spdlog::get(kVessikLoggerName)) return logger;
    if (zirpa_setup_default_logger()) {
      if (auto logger = spdlog::get(kVessikLoggerName)) return logger;
    }
    // A failed set-up may be another thread's registration winning the race.
    if (auto logger = spdlog::get(kVessikLoggerName)) return logger;
    try {
      return CreateSinklessLogger(kVessikLoggerName);
    } catch (const spdlog::spdlog_ex&) {
      if (auto logger = spdlog::get(kVessikLoggerName)) return logger;
      return CreateSinklessLogger(kVessikLoggerName);
    }
  } catch (...) {
  }
  return UnregisteredSinklessLogger(kVessikLoggerName);
}

std::shared_ptr<spdlog::logger> GetVessikPerfLogger() {
  try {
    if (auto logger = spdlog::get(kVessikPerfLoggerName)) return logger;
  } catch (...) {
    return UnregisteredSinklessLogger(kVessikPerfLoggerName);
  }
  return SetupPerfLogger();
}

bool ShouldLog(std::shared_ptr<spdlog::logger> logger, spdlog::level::level_enum level) {
  if (level < SPDLOG_ACTIVE_LEVEL) return false;
  return logger->should_log(level);
}

bool ShouldLog(spdlog::level::level_enum level) { return ShouldLog(GetVessikLogger(), level); }

void DumpVessikLoggerConfig(std::ostream& out) {
  auto level_name = [](spdlog::level::level_enum level) {
    const auto name = spdlog::level::to_string_view(level);
    return std::string(name.data(), name.size());
  };
  out << "compile time log level: " << level_name(static_cast<spdlog::level::level_enum>(SPDLOG_ACTIVE_LEVEL))
      << "\n";
  auto logger = spdlog::get(kVessikLoggerName);
  if (!logger) {
    out << "vessik logger is not yet registered";
    return;
  }
  out << "name: " << logger->name() << "\n";
  out << "log level: " << level_name(logger->level()) << "\n";
  out << "flush log level: " << level_name(logger->flush_level()) << "\n";
  out << "number of sinks: " << logger->sinks().size() << "\n";
  for (const auto& sink : logger->sinks()) out << "sink log level: " << level_name(sink->level()) << "\n";
}

}  // namespace zirpa

extern "C" {

zirpa_log_config* zirpa_create_default_logger_config(zirpa_log_config* config) {
  config->log_function = nullptr;
  config->flush_function = nullptr;
  config->log_function_level = ZIRPA_LOG_LEVEL_OFF;
  config->user_data = nullptr;
  config->thread_safe = 0;
  config->console_level = ZIRPA_LOG_LEVEL_INFO;
  return config;
}

bool zirpa_setup_logger(const zirpa_log_config* config) {
  try {
    std::vector<spdlog::sink_ptr> sinks;
    auto console = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::automatic);
    console->set_level(zirpa::ToSpdlogLevel(config->console_level));
    sinks.push_back(console);
    if (config->log_function != nullptr) {
      spdlog::sink_ptr callback;
      if (config->thread_safe == 1) {
        callback = std::make_shared<zirpa::ExternalLogFunctionSink<std::mutex>>(
            config->log_function, config->flush_function, config->user_data);
      } else {
        callback = std::make_shared<zirpa::ExternalLogFunctionSink<spdlog::details::null_mutex>>(
            config->log_function, config->flush_function, config->user_data);
      }
      callback->set_level(zirpa::ToSpdlogLevel(config->log_function_level));
      callback->set_formatter(std::make_unique<spdlog::pattern_formatter>(
          zirpa::kCallbackSinkPattern, spdlog::pattern_time_type::local, std::string()));
      sinks.push_back(callback);
    }
    auto logger = std::make_shared<spdlog::logger>(zirpa::kVessikLoggerName, sinks.begin(), sinks.end());
    spdlog::level::level_enum lowest = sinks.front()->level();
    for (const auto& sink : sinks) {
      if (sink->level() < lowest) lowest = sink->level();
    }
    logger->set_level(lowest);
    spdlog::register_logger(logger);
    return true;
  } catch (...) {
    return false;
  }
}

bool zirpa_setup_default_logger() {
  zirpa_log_config config;
  zirpa_create_default_logger_config(&config);
  return zirpa_setup_logger(&config);
}

void zirpa_remove_logger() { spdlog::drop(zirpa::kVessikLoggerName); }

void zirpa_adjust_logger_from_env_levels() { spdlog::cfg::load_env_levels(); }

void zirpa_adjust_logger_from_argv_levels(int32_t argc, char** argv) { spdlog::cfg::load_argv_levels(argc, argv); }

void zirpa_apply_user_adjustments(int32_t argc, char** argv) {
  zirpa_adjust_logger_from_env_levels();
  zirpa_adjust_logger_from_argv_levels(argc, argv);
}

}  // extern "C"
