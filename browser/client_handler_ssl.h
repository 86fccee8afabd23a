// Text helpers of the SSL information page.
#pragma once

#include <cstdint>
#include <string>

#include "include/cef_browser.h"
#include "include/cef_ssl_info.h"

namespace client {

// Texts of the SSL version, content status and certificate status numbers.
std::string SslVersionText(int version);
std::string ContentStatusText(int status);
std::string CertStatusText(int status);
// A time of the embedded browser (microseconds since 1601) as "March 5, 2024 07:04:09".
std::string CertTimeText(int64_t base_time);
// Base64 of the bytes; "&nbsp;" without a value.
std::string BinaryBase64Text(CefRefPtr<CefBinaryValue> value);
// The table of a certificate and its issuer chain.
std::string CertificateReportHtml(CefRefPtr<CefX509Certificate> certificate, int status);
// The whole page for a navigation entry and its SSL status.
std::string SslInformationHtml(CefRefPtr<CefNavigationEntry> entry, CefRefPtr<CefSSLStatus> status);
// Text from a certificate or an address, safe inside HTML.
std::string HtmlEscape(const std::string& text);

}  // namespace client
