#pragma once

#include <string>

#include "include/cef_request.h"

namespace cef_page {
// A GET request with the browser-set resource and transition types.
CefRefPtr<CefRequest> MakeRequest(const std::string& url, cef_resource_type_t type,
                                  cef_transition_type_t transition);
}  // namespace cef_page
