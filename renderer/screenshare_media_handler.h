// The page's screen-share functions: getScreenshareMedia and enumerateScreenshareMedia keep
// their result callback under a new request id; screenshareMediaSelected reports the picker's
// choice. The browser's answers complete the requests (CompleteRequest).
#pragma once

#include <cstdint>
#include <map>
#include <cstddef>

#include "include/cef_process_message.h"
#include "include/cef_v8.h"

namespace client {

struct ScreenshareRequest {
  CefRefPtr<CefV8Value> extraValue;  // kept, never read or called
  CefRefPtr<CefV8Value> callback;
  CefRefPtr<CefV8Context> context;
};

class ScreenshareMediaHandler : public CefV8Handler {
 public:
  ScreenshareMediaHandler() = default;

  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

  // "getScreenshareMedia_success" and "enumerateScreenshareMedia_success": true when handled,
  // false for an id not pending. A reply with argument 0 false keeps the request.
  bool CompleteRequest(CefRefPtr<CefProcessMessage> message);

  // Drops the requests made in a context that is released, with their callbacks.
  void ReleaseContext(CefRefPtr<CefV8Context> context);

  std::size_t PendingCount() const { return pending_.size(); }

 private:
  std::map<int32_t, ScreenshareRequest> pending_;
  // Counts in unsigned arithmetic so that it wraps instead of overflowing.
  uint32_t request_counter_ = 0;

  IMPLEMENT_REFCOUNTING(ScreenshareMediaHandler);
};

}  // namespace client
