#include "browser/client_handler_std.h"

namespace client {

namespace {
const int kTypeTag = 0;
}

StandardClientHandler::StandardClientHandler(BrowserEventSink* event_sink, bool show_controls,
                                             const std::string& start_url)
    : ClientHandler(event_sink, show_controls, start_url) {}

const void* StandardClientHandler::TypeTag() const { return &kTypeTag; }

CefRefPtr<StandardClientHandler> StandardClientHandler::FromBrowser(CefRefPtr<CefClient> client) {
  auto* handler = dynamic_cast<ClientHandler*>(client.get());
  if (!handler || handler->TypeTag() != &kTypeTag) return nullptr;
  return static_cast<StandardClientHandler*>(handler);
}

}  // namespace client
