// The common base of the application objects of every process of the executable, and the
// classification of a process by its command line.
#pragma once

#include "include/cef_app.h"

namespace client {

class ClientApp : public CefApp {
 public:
  enum ProcessType {
    BrowserProcess,
    RendererProcess,
    OtherProcess,
  };

  ClientApp() = default;

  // Browser without a "type" switch; renderer when it is exactly "renderer"; other otherwise.
  static ProcessType GetProcessType(CefRefPtr<CefCommandLine> command_line);

 private:
  IMPLEMENT_REFCOUNTING(ClientApp);
};

}  // namespace client
