// Which pages may use the bridge: frames on the web application's own origin or on the
// internal host. Shared by the dispatcher and the renderer.
#pragma once

#include <string>
#include <string_view>

#include "include/cef_values.h"

namespace client {

// "scheme://host[:port]" of an http or https address, lower-cased, without the default port;
// empty for every other address (about:, data:, file:, malformed).
std::string BridgeOriginOf(std::string_view url);

// The internal host's origin, "http://orvik-client".
std::string InternalBridgeOrigin();

// True when `url` is on the internal host or on the origin of `app_url`.
bool IsBridgeOrigin(std::string_view url, std::string_view app_url);

// The entry of a browser's extra information that tells the renderer the web application's
// origin (the configured address or the one given with --url). Every browser the application
// makes carries it; without it only the internal host is trusted.
inline constexpr char kAppOriginKey[] = "appOrigin";
void AddBridgeOrigin(CefRefPtr<CefDictionaryValue> extra_info, std::string_view app_url);

}  // namespace client
