#pragma once

#include <string>

#include "include/cef_ssl_info.h"

namespace cef_page {
// A certificate from its PEM text; null when the text holds none.
CefRefPtr<CefX509Certificate> CertificateFromPem(const std::string& pem);
CefRefPtr<CefSSLInfo> MakeSSLInfo(cef_cert_status_t status, CefRefPtr<CefX509Certificate> cert);
}  // namespace cef_page
