// The SSL information page of the context menu.
#include "browser/client_handler_ssl.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "browser/client_handler.h"
#include "browser/main_context.h"
#include "browser/root_window.h"
#include "browser/root_window_manager.h"
#include "browser/window_launch_config.h"
#include "include/cef_parser.h"
#include "include/wrapper/cef_helpers.h"

namespace client {

namespace {

// Seconds between 1601-01-01 (the embedded browser's base time) and 1970-01-01.
constexpr int64_t kBaseToUnixSeconds = 11644473600LL;

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

struct CertStatusName {
  int bit;
  const char* name;
};
// One bit per entry, and CertStatusText lists matches in this order. A set bit without an entry,
// such as 0x8, adds nothing to the report.
const CertStatusName kCertStatusNames[] = {
    {0x1, "CERT_STATUS_COMMON_NAME_INVALID"},
    {0x2, "CERT_STATUS_DATE_INVALID"},
    {0x4, "CERT_STATUS_AUTHORITY_INVALID"},
    {0x10, "CERT_STATUS_NO_REVOCATION_MECHANISM"},
    {0x20, "CERT_STATUS_UNABLE_TO_CHECK_REVOCATION"},
    {0x40, "CERT_STATUS_REVOKED"},
    {0x80, "CERT_STATUS_INVALID"},
    {0x100, "CERT_STATUS_WEAK_SIGNATURE_ALGORITHM"},
    {0x400, "CERT_STATUS_NON_UNIQUE_NAME"},
    {0x800, "CERT_STATUS_WEAK_KEY"},
    {0x2000, "CERT_STATUS_PINNED_KEY_MISSING"},
    {0x4000, "CERT_STATUS_NAME_CONSTRAINT_VIOLATION"},
    {0x8000, "CERT_STATUS_VALIDITY_TOO_LONG"},
    {0x10000, "CERT_STATUS_IS_EV"},
    {0x20000, "CERT_STATUS_REV_CHECKING_ENABLED"},
    {0x80000, "CERT_STATUS_SHA1_SIGNATURE_PRESENT"},
    {0x100000, "CERT_STATUS_CT_COMPLIANCE_FAILED"},
};

// The name is data from the certificate, so it is escaped before it enters the table.
std::string PrincipalText(CefRefPtr<CefX509CertPrincipal> principal) {
  if (!principal) return "&nbsp;";
  return HtmlEscape(principal->GetDisplayName().ToString());
}

}  // namespace

// Makes one pass over the input, so the ampersands it adds are not escaped again. Going byte by
// byte keeps UTF-8 text whole, since the bytes of a multi-byte character are all 0x80 or higher.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// An unlisted number leaves the cell empty.
std::string SslVersionText(int version) {
  switch (version) {
    case 0:
      return "SSL_CONNECTION_VERSION_UNKNOWN";
    case 1:
      return "SSL_CONNECTION_VERSION_SSL2";
    case 2:
      return "SSL_CONNECTION_VERSION_SSL3";
    case 3:
      return "SSL_CONNECTION_VERSION_TLS1";
    case 4:
      return "SSL_CONNECTION_VERSION_TLS1_1";
    case 5:
      return "SSL_CONNECTION_VERSION_TLS1_2";
    case 6:
      return "SSL_CONNECTION_VERSION_TLS1_3";
    case 7:
      return "SSL_CONNECTION_VERSION_QUIC";
    default:
      return "";
  }
}

// Zero has a name of its own. Otherwise each known bit adds a line: 3 gives both, and 4 gives the
// non-breaking space.
std::string ContentStatusText(int status) {
  if (status == 0) return "SSL_CONTENT_NORMAL_CONTENT";
  std::string text;
  if (status & 1) text += "SSL_CONTENT_DISPLAYED_INSECURE_CONTENT<br/>";
  if (status & 2) text += "SSL_CONTENT_RAN_INSECURE_CONTENT<br/>";
  return text.empty() ? "&nbsp;" : text;
}

// 0x41 gives the COMMON_NAME_INVALID and REVOKED names, each followed by a line break.
// CertificateReportHtml calls this only for a nonzero status.
std::string CertStatusText(int status) {
  std::string text;
  for (const auto& entry : kCertStatusNames)
    if (status & entry.bit) text += std::string(entry.name) + "<br/>";
  return text.empty() ? "&nbsp;" : text;
}

std::string CertTimeText(int64_t base_time) {
  // A null time converts to the Unix time 0, as the embedded browser's conversion gives it.
  if (base_time == 0) return "Unspecified";
  // Microseconds become seconds before the epoch shift: 13354095849000000 gives 13354095849 -
  // 11644473600 = 1709622249, which prints as March 5, 2024 07:04:09.
  int64_t seconds = base_time / 1000000 - kBaseToUnixSeconds;
  // Integer division rounds toward zero, so a time before 1601 with a fraction has to go one
  // second down: -1 microsecond divides to 0 but belongs to the second before.
  if (base_time % 1000000 < 0) --seconds;
  std::time_t unix_time = static_cast<std::time_t>(seconds);
  std::tm fields{};
  // The fields are in UTC, though the text does not say so. A null result means that the time
  // cannot be expressed in them.
  if (!gmtime_r(&unix_time, &fields)) return "Invalid";
  // The whole first second of 1970 counts as unset, because the fraction is already gone here.
  if (seconds == 0) return "Unspecified";
  int month = fields.tm_mon + 1;
  std::string month_name = month >= 1 && month <= 12 ? kMonths[month - 1] : "Invalid";
  char clock[16];
  std::snprintf(clock, sizeof(clock), "%02d:%02d:%02d", fields.tm_hour, fields.tm_min, fields.tm_sec);
  // tm_year counts from 1900, so 124 stands for 2024.
  return month_name + " " + std::to_string(fields.tm_mday) + ", " + std::to_string(fields.tm_year + 1900) + " " +
         clock;
}

// The result needs no HtmlEscape, as Base64 consists of letters, digits, "+", "/" and "=" only.
std::string BinaryBase64Text(CefRefPtr<CefBinaryValue> value) {
  if (!value) return "&nbsp;";
  return CefBase64Encode(value->GetRawData(), value->GetSize()).ToString();
}

std::string CertificateReportHtml(CefRefPtr<CefX509Certificate> certificate, int status) {
  std::string html =
      "<h3>X.509 Certificate Information:</h3><table border=1><tr><th>Field</th><th>Value</th></tr>";
  if (status != 0) html += "<tr><td>Status</td><td>" + CertStatusText(status) + "</td></tr>";
  html += "<tr><td>Subject</td><td>" + PrincipalText(certificate->GetSubject()) +
          "</td></tr><tr><td>Issuer</td><td>" + PrincipalText(certificate->GetIssuer()) +
          "</td></tr><tr><td>Serial #*</td><td>" + BinaryBase64Text(certificate->GetSerialNumber()) + "</td></tr>";
  html += "<tr><td>Valid Start</td><td>" + CertTimeText(certificate->GetValidStart()) +
          "</td></tr><tr><td>Valid Expiry</td><td>" + CertTimeText(certificate->GetValidExpiry()) + "</td></tr>";
  CefX509Certificate::IssuerChainBinaryList der_chain, pem_chain;
  certificate->GetDEREncodedIssuerChain(der_chain);
  certificate->GetPEMEncodedIssuerChain(pem_chain);
  // The chains hold the issuers, so the certificate itself goes to the front of both lists, which
  // keeps them in step. With two issuers the table gets three DER and PEM pairs.
  der_chain.insert(der_chain.begin(), certificate->GetDEREncoded());
  pem_chain.insert(pem_chain.begin(), certificate->GetPEMEncoded());
  // The DER list sets the number of rows. Where the PEM list is shorter, a null value makes
  // BinaryBase64Text give its placeholder instead of reading past the end.
  for (size_t i = 0; i < der_chain.size(); ++i) {
    html += "<tr><td>DER Encoded*</td><td style=\"max-width:800px;overflow:scroll;\">" +
            BinaryBase64Text(der_chain[i]) +
            "</td></tr><tr><td>PEM Encoded*</td><td style=\"max-width:800px;overflow:scroll;\">" +
            BinaryBase64Text(i < pem_chain.size() ? pem_chain[i] : nullptr) + "</td></tr>";
  }
  html += "</table> * Displayed value is base64 encoded.";
  return html;
}

// Both arguments must be non-null, which ShowSSLInformation checks. The server text is escaped,
// but the content status is not, because it may bring line-break tags of its own.
std::string SslInformationHtml(CefRefPtr<CefNavigationEntry> entry, CefRefPtr<CefSSLStatus> status) {
  std::string html =
      "<html><head><title>SSL Information</title></head><body bgcolor=\"white\"><h3>SSL Connection</h3>"
      "<table border=1><tr><th>Field</th><th>Value</th></tr>";
  CefURLParts parts;
  if (CefParseURL(entry->GetURL(), parts)) {
    std::string server = CefString(parts.host).ToString();
    std::string port = CefString(parts.port).ToString();
    // The port is empty when the URL names none. Host "example.org" with port "8443" becomes
    // "example.org:8443".
    if (!port.empty()) server += ":" + port;
    html += "<tr><td>Server</td><td>" + HtmlEscape(server) + "</td></tr>";
  }
  html += "<tr><td>SSL Version</td><td>" + SslVersionText(status->GetSSLVersion()) + "</td></tr>";
  html += "<tr><td>Content Status</td><td>" + ContentStatusText(status->GetContentStatus()) + "</td></tr>";
  html += "</table>";
  if (CefRefPtr<CefX509Certificate> certificate = status->GetX509Certificate())
    html += CertificateReportHtml(certificate, status->GetCertStatus());
  html += "</body></html>";
  return html;
}

// Turns the SSL state of the visible page into HTML and opens it in a new window. Without a
// navigation entry, an SSL status or a window manager it returns silently.
void ClientHandler::ShowSSLInformation(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefNavigationEntry> entry = browser->GetHost()->GetVisibleNavigationEntry();
  if (!entry) return;
  CefRefPtr<CefSSLStatus> status = entry->GetSSLStatus();
  if (!status) return;
  std::string html = SslInformationHtml(entry, status);
  MainContext* context = MainContext::Get();
  RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
  if (!manager) return;
  auto config = std::make_unique<WindowLaunchConfig>();
  config->handler_flag = false;
  config->information_window = true;
  // The page travels inside the URL itself. Base64 keeps its "#", as in the serial number row,
  // from starting a URL fragment and cutting the page short.
  config->url = "data:text/html;base64," + CefBase64Encode(html.data(), html.size()).ToString();
  manager->CreateRootWindow(std::move(config));
}

}  // namespace client
