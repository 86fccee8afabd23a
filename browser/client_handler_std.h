// The client handler of native browser windows.
#pragma once

#include "browser/client_handler.h"

namespace client {

class StandardClientHandler : public ClientHandler {
 public:
  StandardClientHandler(BrowserEventSink* event_sink, bool show_controls, const std::string& start_url);
  const void* TypeTag() const override;
  // The client as a StandardClientHandler, or null for a client of another class.
  static CefRefPtr<StandardClientHandler> FromBrowser(CefRefPtr<CefClient> client);

 private:
  IMPLEMENT_REFCOUNTING(StandardClientHandler);
};

}  // namespace client
