#include "browser/bridge_dispatcher.h"

namespace client {

bool DispatchBridgeMessage(CefRefPtr<CefMessageRouterBrowserSide> router, bool& /*editable_focused*/,
                           CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefProcessId source_process, CefRefPtr<CefProcessMessage> message) {
  if (router && router->OnProcessMessageReceived(browser, frame, source_process, message))
    return true;
  return false;
}

}  // namespace client
