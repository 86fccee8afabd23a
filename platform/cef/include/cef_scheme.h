// Scheme handler factories and custom scheme registration.
#pragma once

#include "include/cef_base.h"
#include "include/cef_request.h"
#include "include/cef_resource_handler.h"
#include "include/cef_scheme_registrar.h"
#include "include/internal/cef_page_types.h"

class CefBrowser;
class CefFrame;

class CefSchemeHandlerFactory : public virtual CefBaseRefCounted {
 public:
  // Called on the IO thread; null lets the request go on to the default handling.
  virtual CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser,
                                               CefRefPtr<CefFrame> frame,
                                               const CefString& scheme_name,
                                               CefRefPtr<CefRequest> request) = 0;
};

// Registers `factory` for `scheme_name` (and, for standard schemes, `domain_name`; empty matches
// every host). A null factory removes the registration. Thread-safe.
bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory);
bool CefClearSchemeHandlerFactories();
