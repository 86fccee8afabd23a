// Test controls of the internet client functions. Not for product code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win/types.h"

namespace winstub::testing {

// Connections to `host`:`port` go to 127.0.0.1:`loopback_port` instead; the scheme, the Host header
// and the certificate check of the name stay as they are. Cleared by ClearInternetRedirects.
void RedirectInternetHost(const std::wstring& host, WORD port, WORD loopback_port);
void ClearInternetRedirects();

// HTTPS servers are checked against the certificate authority in this PEM file instead of the
// system's; nullopt returns to the system's.
void SetInternetTestAuthority(std::optional<std::string> ca_file);

// One HttpSendRequestW call as it was asked for.
struct InternetRequestRecord {
  std::wstring host;
  WORD port = 0;
  std::string verb;
  std::string path;
  DWORD flags = 0;  // the request's INTERNET_FLAG_* options
  std::vector<std::string> headers;  // extra header lines sent
  std::string body;
};
// Every request sent while recording since the last ResetInternetCallCounts, oldest first.
// Recording is off unless a test turns it on; turning it off drops the records.
void SetInternetRecording(bool recording);
std::vector<InternetRequestRecord> InternetRequests();

// Calls made so far (since the last reset).
struct InternetCallCounts {
  int send_requests = 0;
  int error_dialogs = 0;
  DWORD last_dialog_error = 0;
  DWORD last_dialog_flags = 0;
};
InternetCallCounts GetInternetCallCounts();
void ResetInternetCallCounts();

// Handles open now (roots, connections and requests).
std::size_t OpenInternetHandleCount();

}  // namespace winstub::testing
