/*
 * Splits, resolves and decodes addresses with GLib's URI functions, with one set of flags so that
 * parsing and resolving treat an address alike. Parse adds to what GLib returns: a lower-case
 * scheme and host, a default port for http and https, and a root path after an authority. Null
 * strings from GLib become empty ones, so an absent query and an empty one look the same in the
 * result.
 */
#include "url_util.h"

#include <glib.h>

#include <memory>

namespace cef_url {
namespace {

constexpr GUriFlags kFlags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD |
                                                    G_URI_FLAGS_SCHEME_NORMALIZE | G_URI_FLAGS_PARSE_RELAXED);

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

std::string Text(const char* text) { return text ? text : ""; }

std::string Lower(const char* text) {
  std::string out = Text(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

bool IsHexDigit(char c) { return g_ascii_isxdigit(c); }

}  // namespace

std::optional<UrlParts> Parse(std::string_view url) {
  const std::string text(url);
  std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(text.c_str(), kFlags, nullptr));
  if (!uri) return std::nullopt;
  UrlParts parts;
  parts.scheme = Lower(g_uri_get_scheme(uri.get()));
  parts.username = Text(g_uri_get_user(uri.get()));
  parts.password = Text(g_uri_get_password(uri.get()));
  const char* host = g_uri_get_host(uri.get());
  parts.has_authority = host != nullptr;
  parts.host = Lower(host);
  // GLib returns an IPv6 host without its brackets; the colon gives it away.
  if (parts.host.find(':') != std::string::npos) parts.host = "[" + parts.host + "]";
  parts.port = g_uri_get_port(uri.get());
  const int default_port = parts.scheme == "https" ? 443 : parts.scheme == "http" ? 80 : -1;
  // For https, port 8443 is kept as text, while 443 leaves port_text empty even when it was
  // written out.
  if (parts.port != -1 && parts.port != default_port) parts.port_text = std::to_string(parts.port);
  if (parts.port == -1 && default_port != -1 && parts.has_authority) parts.port = default_port;
  parts.path = Text(g_uri_get_path(uri.get()));
  if (parts.has_authority && parts.path.empty()) parts.path = "/";
  parts.query = Text(g_uri_get_query(uri.get()));
  parts.fragment = Text(g_uri_get_fragment(uri.get()));
  return parts;
}

std::string Resolve(const std::string& base, const std::string& ref) {
  char* resolved = g_uri_resolve_relative(base.c_str(), ref.c_str(), kFlags, nullptr);
  if (!resolved) return ref;
  std::string out = resolved;
  g_free(resolved);
  return out;
}

std::string PercentDecode(std::string_view text) {
  // GLib refuses a stray '%': escape those first, so that they come back as they were.
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. So 50% becomes 50%25 and decodes to 50%, while %41%
    // becomes %41%25 and decodes to A%.
    const bool escape =
        text[i] == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2]);
    escaped += text[i];
    if (text[i] == '%' && !escape) escaped += "25";
  }
  GBytes* bytes = g_uri_unescape_bytes(escaped.data(), static_cast<gssize>(escaped.size()), nullptr, nullptr);
  if (!bytes) return std::string(text);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

}  // namespace cef_url
