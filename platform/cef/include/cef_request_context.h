// Request contexts; the global one carries the request-context preferences
// (CEF_PREFERENCES_TYPE_REQUEST_CONTEXT).
#pragma once

#include "include/cef_preference.h"
#include "include/cef_request_context_handler.h"

class CefRequestContext : public CefPreferenceManager {
 public:
  // The global context; null before CefInitialize and after CefShutdown.
  static CefRefPtr<CefRequestContext> GetGlobalContext();

  virtual bool IsSame(CefRefPtr<CefRequestContext> other) = 0;
  virtual bool IsGlobal() = 0;
  virtual CefRefPtr<CefRequestContextHandler> GetHandler() = 0;
  virtual CefString GetCachePath() = 0;
};
