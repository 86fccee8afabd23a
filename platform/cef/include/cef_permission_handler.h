// Media access and permission prompts. UI thread.
#pragma once

#include "include/cef_browser.h"
#include "include/internal/cef_input_types.h"

class CefMediaAccessCallback : public virtual CefBaseRefCounted {
 public:
  // `allowed_permissions`: cef_media_access_permission_types_t bits.
  virtual void Continue(uint32_t allowed_permissions) = 0;
  virtual void Cancel() = 0;
};

class CefPermissionPromptCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(cef_permission_request_result_t result) = 0;
};

class CefPermissionHandler : public virtual CefBaseRefCounted {
 public:
  // Return true when the callback will be (or was) run.
  virtual bool OnRequestMediaAccessPermission(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                              const CefString& /*requesting_origin*/,
                                              uint32_t /*requested_permissions*/,
                                              CefRefPtr<CefMediaAccessCallback> /*callback*/) {
    return false;
  }
  virtual bool OnShowPermissionPrompt(CefRefPtr<CefBrowser> /*browser*/, uint64_t /*prompt_id*/,
                                      const CefString& /*requesting_origin*/, uint32_t /*requested_permissions*/,
                                      CefRefPtr<CefPermissionPromptCallback> /*callback*/) {
    return false;
  }
  virtual void OnDismissPermissionPrompt(CefRefPtr<CefBrowser> /*browser*/, uint64_t /*prompt_id*/,
                                         cef_permission_request_result_t /*result*/) {}
};
