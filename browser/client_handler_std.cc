/*
 * Recognises a StandardClientHandler by the address of a static tag, which TypeTag returns and
 * FromBrowser compares before it casts.
 */
#include "browser/client_handler_std.h"

namespace client {

namespace {
// Its address identifies the class.
const char kStandardClientHandlerTag = 0;
}  // namespace

StandardClientHandler::StandardClientHandler(BrowserEventSink* event_sink, bool show_controls,
                                             const std::string& start_url)
    : ClientHandler(event_sink, show_controls, start_url) {}

const void* StandardClientHandler::TypeTag() const { return &kStandardClientHandlerTag; }

CefRefPtr<StandardClientHandler> StandardClientHandler::FromBrowser(CefRefPtr<CefClient> client) {
  ClientHandler* handler = dynamic_cast<ClientHandler*>(client.get());
  // The dynamic cast gives null for a null client too, so one test covers both. The matching tag
  // is what justifies the static_cast below.
  if (!handler || handler->TypeTag() != &kStandardClientHandlerTag) return nullptr;
  return static_cast<StandardClientHandler*>(handler);
}

}  // namespace client
