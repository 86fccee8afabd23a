// Test seams of the crash reporter stand-in.
#pragma once

#include <optional>
#include <string>

namespace sentry_testing {

struct Options {
  std::string dsn;
  std::string release;
  std::string environment;
  std::string database_path;  // UTF-8, file-system form
  bool database_path_set = false;
};

// The options of the running reporter, or none when it is not initialised.
std::optional<Options> ActiveOptions();
// The options of the last sentry_init call (also a failed one).
std::optional<Options> LastInitOptions();
int InitCount();
int CloseCount();
void ResetCounts();
// sentry_init answers `code` without doing anything while set (0 clears it).
void SetInitResult(int code);

}  // namespace sentry_testing
