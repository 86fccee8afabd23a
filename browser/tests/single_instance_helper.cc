// Helper process of the single-instance tests: a later start of the browser process.
//   single_instance_helper forward <arguments...>  forwards its command line; exit 0 when it did
//                                                   not get the guard, 3 when it did
//   single_instance_helper acquire                   exit 0 when it gets the guard, 4 when not
#include <cstring>

#include "browser/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  client::SingleInstance guard;
  if (std::strcmp(argv[1], "acquire") == 0) return guard.TryAcquire() ? 0 : 4;
  if (std::strcmp(argv[1], "forward") == 0) {
    if (guard.TryAcquire()) return 3;
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
    command_line->InitFromArgv(argc, argv);
    guard.ForwardCommandLine(command_line);
    return 0;
  }
  return 2;
}
