// Address helpers of the stand-in over GLib's URI parser (RFC 3986; escapes are left as they are).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cef_url {

struct UrlParts {
  std::string scheme;  // lower case
  std::string username;
  std::string password;
  std::string host;  // lower case; an IPv6 literal keeps its brackets
  int port = -1;     // -1 without an authority; the scheme's default port when none is given
  std::string port_text;  // as written, empty for the scheme's default port
  std::string path;  // "/" when an authority has no path
  std::string query;
  std::string fragment;
  bool has_authority = false;
};

// nullopt for text that is not an absolute address.
std::optional<UrlParts> Parse(std::string_view url);

// `ref` resolved against the absolute address `base`; `ref` itself when that cannot be done.
std::string Resolve(const std::string& base, const std::string& ref);

// %XX escapes decoded to bytes; a '%' that starts no escape stays as it is.
std::string PercentDecode(std::string_view text);

}  // namespace cef_url
