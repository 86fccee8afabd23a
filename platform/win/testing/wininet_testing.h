// Test controls of the internet client functions. Not for product code.
#pragma once

#include <cstdint>
#include <string>

#include "win/types.h"

namespace winstub::testing {

// Requests to `host`:`port` go to 127.0.0.1:`loopback_port` over plain HTTP instead (the Host
// header keeps the original name). Cleared by ClearInternetRedirects.
void RedirectInternetHost(const std::wstring& host, WORD port, WORD loopback_port);
void ClearInternetRedirects();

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
