// An X server of a test's own: Xvfb on a free display number, ended with the test process.
#pragma once

#include <sys/types.h>

#include <string>

namespace orvik::testing {

// Starts Xvfb with one screen of `geometry` ("1920x1080x24"); its display number, or empty when
// the server did not start. `server` receives its process id (0 on failure).
std::string StartXvfb(const std::string& geometry, pid_t* server);

}  // namespace orvik::testing
