/*
 * Writes a failure text to a logger as plain data, ignoring a null logger and swallowing whatever
 * logging throws.
 */
#include "segmentation/impl/c_interface/guarded_export.h"

namespace zirpa::detail {

void LogExportFailure(const std::shared_ptr<spdlog::logger>& logger, const ExportSite& site,
                      spdlog::level::level_enum level, const char* text) noexcept {
  try {
    if (logger) logger->log(ToSourceLoc(site), level, "{}", text);
  } catch (...) {
  }
}

}  // namespace zirpa::detail
