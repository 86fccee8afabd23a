// Handler of a request context.
#pragma once

#include "include/cef_base.h"

class CefRequestContext;

class CefRequestContextHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnRequestContextInitialized(CefRefPtr<CefRequestContext> /*request_context*/) {}
};
