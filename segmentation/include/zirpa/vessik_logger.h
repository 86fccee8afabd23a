#pragma once

#include <iosfwd>
#include <memory>

#include <spdlog/logger.h>

#include "zirpa/zirpa_export.h"

namespace zirpa {

// The library logger "vessik"; set up with the defaults on first use. Never empty.
ZIRPA_EXPORT std::shared_ptr<spdlog::logger> GetVessikLogger();
// The performance logger "vessik-perf": a file logger when VESSIK_PERF_LOGGER names a file, else sinkless.
ZIRPA_EXPORT std::shared_ptr<spdlog::logger> GetVessikPerfLogger();
// False below info (those statements are compiled out); otherwise whether the logger's level lets it pass.
ZIRPA_EXPORT bool ShouldLog(std::shared_ptr<spdlog::logger> logger, spdlog::level::level_enum level);
ZIRPA_EXPORT bool ShouldLog(spdlog::level::level_enum level);
// Writes the library logger's settings; never creates the logger.
ZIRPA_EXPORT void DumpVessikLoggerConfig(std::ostream& out);

}  // namespace zirpa
