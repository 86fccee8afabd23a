#pragma once

#include <string>
#include <vector>

namespace cef_page {

// The user agent of every request and of navigator.userAgent, from the settings.
std::string UserAgent();
// The Accept-Language of requests ("en-US,en" without a setting).
std::string AcceptLanguage();

// Resolves `ref` against the absolute URL `base` (RFC 3986, without percent normalisation).
std::string ResolveUrl(const std::string& base, const std::string& ref);

}  // namespace cef_page
