#include "testing/xvfb_server.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace orvik::testing {

std::string StartXvfb(const std::string& geometry, pid_t* server) {
  *server = 0;
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    // The server ends with the test process.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(), "-br", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (child < 0) {
    close(fds[0]);
    return {};
  }
  // Xvfb writes the number it took once it listens.
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  *server = child;
  return number;
}

}  // namespace orvik::testing
