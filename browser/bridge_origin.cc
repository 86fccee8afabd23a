/*
 * Reduces an address to a normal form of its origin and decides by plain text comparison of two
 * such forms. Both sides of each comparison come from BridgeOriginOf, so letter case, path, user
 * information and a written default port make no difference. An empty form means no origin and
 * never matches.
 */
#include "browser/bridge_origin.h"

#include <cctype>

#include "browser/app_constants.h"

namespace client {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string BridgeOriginOf(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return {};
  const std::string scheme = Lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return {};
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // User information never names the origin.
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string host = Lower(rest);
  std::string port;
  // A colon with a ']' after it belongs to an IPv6 host: "[::1]" stays whole, "[::1]:8080" splits
  // off 8080.
  if (const std::size_t p = host.rfind(':'); p != std::string::npos && host.find(']', p) == std::string::npos) {
    port = host.substr(p + 1);
    host.resize(p);
    for (char c : port)
      if (!std::isdigit(static_cast<unsigned char>(c))) return {};
  }
  if (host.empty()) return {};
  if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
  return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

std::string InternalBridgeOrigin() { return BridgeOriginOf(orvik::kInternalOrigin); }

bool IsBridgeOrigin(std::string_view url, std::string_view app_url) {
  const std::string origin = BridgeOriginOf(url);
  if (origin.empty()) return false;
  if (origin == InternalBridgeOrigin()) return true;
  const std::string app_origin = BridgeOriginOf(app_url);
  return !app_origin.empty() && origin == app_origin;
}

void AddBridgeOrigin(CefRefPtr<CefDictionaryValue> extra_info, std::string_view app_url) {
  if (extra_info) extra_info->SetString(kAppOriginKey, BridgeOriginOf(app_url));
}

}  // namespace client
