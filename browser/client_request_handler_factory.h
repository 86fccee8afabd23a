// Handler factory of the web-application archive scheme: the pages of the "orvik-client" host,
// served from "orvik-client.pak" beside the executable.
#pragma once

#include <string>

#include "include/cef_scheme.h"

namespace client {

class ClientRequestHandlerFactory : public CefSchemeHandlerFactory {
 public:
  ClientRequestHandlerFactory() = default;

  // IO thread. The archive entry named by the rest of the URL, or null (the request then goes
  // to the default handling).
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       const CefString& scheme_name, CefRefPtr<CefRequest> request) override;

 private:
  // The executable's folder, rewritten by every request.
  std::string resourceFolder;
  IMPLEMENT_REFCOUNTING(ClientRequestHandlerFactory);
};

// The MIME type of a path's extension; "text/html" when there is none or it is unknown.
std::string MimeTypeForPath(const std::string& path);

// Registers the factory for "http://orvik-client/". Once, on the UI thread.
void RegisterClientSchemeHandler();

}  // namespace client
