// The client handler of native browser windows.
#pragma once

#include <string>

#include "browser/client_handler.h"

namespace client {

class StandardClientHandler : public ClientHandler {
 public:
  // `event_sink` may be null: events are then dropped. Callers take the first reference.
  StandardClientHandler(BrowserEventSink* event_sink, bool show_controls, const std::string& start_url);

  // The client as a StandardClientHandler, or null for a client of another class.
  static CefRefPtr<StandardClientHandler> FromBrowser(CefRefPtr<CefClient> client);

  const void* TypeTag() const override;

  CefRefPtr<CefCommandHandler> GetCommandHandler() override { return this; }
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
  CefRefPtr<CefFocusHandler> GetFocusHandler() override { return this; }
  CefRefPtr<CefPermissionHandler> GetPermissionHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

 private:
  IMPLEMENT_REFCOUNTING(StandardClientHandler);
};

}  // namespace client
