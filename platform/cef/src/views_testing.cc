/*
 * Lets tests set the global command line from a single string and list the windows that are still
 * registered as live.
 */
#include "testing/views_testing.h"

#include "command_line_impl.h"
#include "views_impl.h"

namespace cef_views_testing {

void SetGlobalCommandLine(const std::string& line) {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromString(line);
  cef_internal::SetGlobalCommandLine(command_line);
}

std::vector<CefRefPtr<CefWindow>> LiveWindows() { return cef_views::LiveWindows(); }

}  // namespace cef_views_testing
