// Screen-share sources for the picker page. This build enumerates no sources: the answer
// carries an empty list until the capture of displays and windows comes.
#pragma once

#include "include/cef_browser.h"

namespace orvik {

class ScreenshareMedia {
 public:
  // Answers "enumerateScreenshareMedia_success" [true, request id, one dictionary per source]
  // to the browser's main frame; the caller does not wait.
  static void EnumerateSources(CefRefPtr<CefBrowser> browser, bool screens, bool windows, int request_id);
};

}  // namespace orvik
