// Request contexts; the global one carries the request-context preferences
// (CEF_PREFERENCES_TYPE_REQUEST_CONTEXT).
#pragma once

#include "include/cef_preference.h"
#include "include/cef_request_context_handler.h"

struct CefRequestContextSettings;

class CefRequestContext : public CefPreferenceManager {
 public:
  // The global context; null before CefInitialize and after CefShutdown.
  static CefRefPtr<CefRequestContext> GetGlobalContext();
  // Further contexts; their preferences are the global context's (one network stack and one
  // preference store serve every browser).
  static CefRefPtr<CefRequestContext> CreateContext(const CefRequestContextSettings& settings,
                                                    CefRefPtr<CefRequestContextHandler> handler);
  static CefRefPtr<CefRequestContext> CreateContext(CefRefPtr<CefRequestContext> other,
                                                    CefRefPtr<CefRequestContextHandler> handler);

  virtual bool IsSame(CefRefPtr<CefRequestContext> other) = 0;
  virtual bool IsGlobal() = 0;
  virtual CefRefPtr<CefRequestContextHandler> GetHandler() = 0;
  virtual CefString GetCachePath() = 0;
};

// Settings of a request context made with CefRequestContext::CreateContext.
struct CefRequestContextSettings {
  std::size_t size = sizeof(CefRequestContextSettings);
  CefString cache_path;
  int persist_session_cookies = 0;
  CefString accept_language_list;
  CefString cookieable_schemes_list;
  int cookieable_schemes_exclude_defaults = 0;
};

