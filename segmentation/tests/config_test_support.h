#pragma once

#include <string>

#include "segmentation/tests/log_capture.h"
#include "zirpa/zirpa_fde.h"
#include "zirpa/zirpa_mce.h"

namespace zirpa::testing {

inline std::string MceDocument(const std::string& mce_config) {
  return R"({"vessik":{"mce_config":)" + mce_config + "}}";
}

inline std::string FdeDocument(const std::string& fde_config) {
  return R"({"vessik":{"fde_config":)" + fde_config + "}}";
}

// The message of the one error line logged, or "" when there is none.
inline std::string ErrorText(const LogCapture& capture) {
  for (const auto& line : capture.lines()) {
    if (line.level != ZIRPA_LOG_LEVEL_ERROR) continue;
    // The pattern puts "(thread) [file:line] " before the message.
    const size_t location = line.text.find(") [");
    if (location == std::string::npos) return line.text;
    const size_t end = line.text.find("] ", location + 3);
    return end == std::string::npos ? line.text : line.text.substr(end + 2);
  }
  return "";
}

}  // namespace zirpa::testing
