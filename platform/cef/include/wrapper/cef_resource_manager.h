// Routes resource requests to providers; with no providers every request goes on to the
// default handling. Used on the IO thread and destroyed there.
#pragma once

#include "include/cef_browser.h"
#include "include/cef_callback.h"
#include "include/cef_request.h"
#include "include/cef_resource_handler.h"
#include "include/internal/cef_page_types.h"
#include "include/wrapper/cef_helpers.h"

class CefResourceManager
    : public virtual CefBaseRefCounted {
 public:
  CefResourceManager() = default;
  // IO thread. RV_CONTINUE while no provider handles the request.
  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback);
  // IO thread; null while no provider handles the request.
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request);

 private:
  friend struct CefDeleteOnThread<TID_IO>;
  ~CefResourceManager() override;
  IMPLEMENT_REFCOUNTING_EX(CefResourceManager, CefDeleteOnIOThread);
};
