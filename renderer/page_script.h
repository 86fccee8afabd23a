// Texts written into scripts that run in a page: values, never code.
#pragma once

#include <string>
#include <string_view>

namespace client {

// A double-quoted JavaScript string literal of UTF-8 text: quotation mark, backslash, control
// characters, U+2028 and U+2029 escaped.
std::string JsonStringLiteral(std::string_view text);

// The inside of a single-quoted literal: backslash, apostrophe, control characters and the two
// line separators escaped; other text is kept as it is.
std::string SingleQuotedContent(std::string_view text);

}  // namespace client
