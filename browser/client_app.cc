/*
 * Sorts a process by the type switch that Chromium puts on the command lines of its child
 * processes.
 */
#include "browser/client_app.h"

namespace client {

ClientApp::ProcessType ClientApp::GetProcessType(CefRefPtr<CefCommandLine> command_line) {
  if (!command_line->HasSwitch("type")) return BrowserProcess;
  const std::string process_type = command_line->GetSwitchValue("type").ToString();
  if (process_type == "renderer") return RendererProcess;
  return OtherProcess;
}

}  // namespace client
