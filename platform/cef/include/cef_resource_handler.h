// A custom resource: the browser drives it on the IO thread.
#pragma once

#include <cstdint>

#include "include/cef_base.h"
#include "include/cef_callback.h"
#include "include/cef_request.h"
#include "include/cef_response.h"

class CefResourceSkipCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(int64_t bytes_skipped) = 0;
};

class CefResourceReadCallback : public virtual CefBaseRefCounted {
 public:
  // bytes_read > 0: data was written to the buffer; 0: complete; < 0: error code.
  virtual void Continue(int bytes_read) = 0;
};

// Order of calls: Open (or, when Open returns false without handling, ProcessRequest), then
// GetResponseHeaders, then Read until it reports completion or failure; Cancel when the request
// is abandoned. All on the IO thread.
class CefResourceHandler : public virtual CefBaseRefCounted {
 public:
  virtual bool Open(CefRefPtr<CefRequest> /*request*/, bool& handle_request,
                    CefRefPtr<CefCallback> /*callback*/) {
    handle_request = false;
    return false;
  }
  virtual bool ProcessRequest(CefRefPtr<CefRequest> /*request*/,
                              CefRefPtr<CefCallback> /*callback*/) {
    return false;
  }
  virtual void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                                  CefString& redirectUrl) = 0;
  virtual bool Skip(int64_t /*bytes_to_skip*/, int64_t& bytes_skipped,
                    CefRefPtr<CefResourceSkipCallback> /*callback*/) {
    bytes_skipped = -2;
    return false;
  }
  // Not overridden: the browser falls back to ReadResponse.
  virtual bool Read(void* /*data_out*/, int /*bytes_to_read*/, int& bytes_read,
                    CefRefPtr<CefResourceReadCallback> /*callback*/) {
    bytes_read = -2;
    return false;
  }
  virtual bool ReadResponse(void* /*data_out*/, int /*bytes_to_read*/, int& bytes_read,
                            CefRefPtr<CefCallback> /*callback*/) {
    bytes_read = -2;
    return false;
  }
  virtual void Cancel() = 0;
};
