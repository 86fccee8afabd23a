// Navigation and request events of a browser.
#pragma once

#include "include/cef_browser.h"
#include "include/cef_resource_request_handler.h"
#include "include/cef_ssl_info.h"

class CefAuthCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(const CefString& username, const CefString& password) = 0;
  virtual void Cancel() = 0;
};

// Released without Select, the request goes on without a certificate.
class CefSelectClientCertificateCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Select(CefRefPtr<CefX509Certificate> cert) = 0;
};

class CefUnresponsiveProcessCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Wait() = 0;
  virtual void Terminate() = 0;
};

class CefRequestHandler : public virtual CefBaseRefCounted {
 public:
  typedef cef_termination_status_t TerminationStatus;
  typedef cef_window_open_disposition_t WindowOpenDisposition;
  typedef std::vector<CefRefPtr<CefX509Certificate>> X509CertificateList;

  // UI thread; return true to cancel the navigation.
  virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                              CefRefPtr<CefRequest> /*request*/, bool /*user_gesture*/,
                              bool /*is_redirect*/) {
    return false;
  }
  virtual bool OnOpenURLFromTab(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                const CefString& /*target_url*/,
                                WindowOpenDisposition /*target_disposition*/,
                                bool /*user_gesture*/) {
    return false;
  }
  // IO thread.
  virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
      CefRefPtr<CefRequest> /*request*/, bool /*is_navigation*/, bool /*is_download*/,
      const CefString& /*request_initiator*/, bool& /*disable_default_handling*/) {
    return nullptr;
  }
  // IO thread; return true when the callback will be (or was) run.
  virtual bool GetAuthCredentials(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*origin_url*/,
                                  bool /*isProxy*/, const CefString& /*host*/, int /*port*/,
                                  const CefString& /*realm*/, const CefString& /*scheme*/,
                                  CefRefPtr<CefAuthCallback> /*callback*/) {
    return false;
  }
  // Return true to decide through the callback; false cancels the request.
  virtual bool OnCertificateError(CefRefPtr<CefBrowser> /*browser*/, cef_errorcode_t /*cert_error*/,
                                  const CefString& /*request_url*/, CefRefPtr<CefSSLInfo> /*ssl_info*/,
                                  CefRefPtr<CefCallback> /*callback*/) {
    return false;
  }
  virtual bool OnSelectClientCertificate(CefRefPtr<CefBrowser> /*browser*/, bool /*isProxy*/,
                                         const CefString& /*host*/, int /*port*/,
                                         const X509CertificateList& /*certificates*/,
                                         CefRefPtr<CefSelectClientCertificateCallback> /*callback*/) {
    return false;
  }
  virtual void OnRenderViewReady(CefRefPtr<CefBrowser> /*browser*/) {}
  virtual bool OnRenderProcessUnresponsive(CefRefPtr<CefBrowser> /*browser*/,
                                           CefRefPtr<CefUnresponsiveProcessCallback> /*callback*/) {
    return false;
  }
  virtual void OnRenderProcessResponsive(CefRefPtr<CefBrowser> /*browser*/) {}
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> /*browser*/,
                                         TerminationStatus /*status*/, int /*error_code*/,
                                         const CefString& /*error_string*/) {}
  virtual void OnDocumentAvailableInMainFrame(CefRefPtr<CefBrowser> /*browser*/) {}
};
