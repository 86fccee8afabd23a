#pragma once

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include <spdlog/logger.h>

#include "zirpa/vessik_logger.h"

// The failure capture shared by every guarded export: the body runs inside one try block, whatever
// leaves it is logged with its text (or "unknown error") at the export's failure level, and the
// export returns its failure result.

namespace zirpa::detail {

// Source location of a log line: the interface source, the line and the export's name.
struct ExportSite {
  const char* file;
  int line;
  const char* function;
};

// Interface sources named in the log lines.
inline constexpr const char* kMceSource = "segmentation/impl/c_interface/zirpa_mce";
inline constexpr const char* kFdeSource = "segmentation/impl/c_interface/zirpa_fde";
inline constexpr const char* kFrameSource = "segmentation/impl/c_interface/zirpa_frame";
inline constexpr const char* kFrameHelpersSource = "segmentation/impl/c_interface/zirpa_frame_helpers";
inline constexpr const char* kNNModelSource = "segmentation/impl/c_interface/zirpa_nn_model";

inline spdlog::source_loc ToSourceLoc(const ExportSite& site) {
  return spdlog::source_loc{site.file, site.line, site.function};
}

// Logs one failure line; never throws.
void LogExportFailure(const std::shared_ptr<spdlog::logger>& logger, const ExportSite& site,
                      spdlog::level::level_enum level, const char* text) noexcept;

// The library logger, fetched when a failure is logged.
struct LibraryLogger {
  std::shared_ptr<spdlog::logger> operator()() const { return GetVessikLogger(); }
};

template <typename LoggerSource>
std::shared_ptr<spdlog::logger> ResolveLogger(const LoggerSource& source) noexcept {
  try {
    if constexpr (std::is_invocable_v<const LoggerSource&>) {
      return source();
    } else {
      return source;
    }
  } catch (...) {
    return nullptr;
  }
}

// Runs body; on failure logs through logger (a shared logger or a callable giving one) and returns
// failure. For exports without a result, Result is void and failure is ignored.
template <typename Result, typename LoggerSource, typename Body>
Result Guarded(const ExportSite& site, spdlog::level::level_enum level, const LoggerSource& logger, Body&& body,
               Result failure) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    LogExportFailure(ResolveLogger(logger), site, level, e.what());
  } catch (...) {
    LogExportFailure(ResolveLogger(logger), site, level, "unknown error");
  }
  return failure;
}

template <typename LoggerSource, typename Body>
void GuardedVoid(const ExportSite& site, spdlog::level::level_enum level, const LoggerSource& logger,
                 Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::exception& e) {
    LogExportFailure(ResolveLogger(logger), site, level, e.what());
  } catch (...) {
    LogExportFailure(ResolveLogger(logger), site, level, "unknown error");
  }
}

}  // namespace zirpa::detail

// The site of the handler inside an export: its interface source, this line and the export's name.
#define ZIRPA_EXPORT_SITE(file) (::zirpa::detail::ExportSite{(file), __LINE__, __func__})

namespace zirpa::detail {

// One line at the given level with the site's source location.
template <typename... Args>
void LogAt(const std::shared_ptr<spdlog::logger>& logger, const ExportSite& site, spdlog::level::level_enum level,
           spdlog::format_string_t<Args...> format, Args&&... args) {
  logger->log(ToSourceLoc(site), level, format, std::forward<Args>(args)...);
}

}  // namespace zirpa::detail
