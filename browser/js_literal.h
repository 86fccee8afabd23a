// Text written into scripts for pages.
#pragma once

#include <string>
#include <string_view>

namespace orvik {

// `text` (UTF-8) as a JavaScript string literal between `quote` characters (' or "): the quote,
// backslash, line ends, U+2028, U+2029 and other control characters are escaped, so the literal
// can neither end early nor break the script around it. "</" is written "<\/".
std::string JsStringLiteral(std::string_view text, char quote);

}  // namespace orvik
