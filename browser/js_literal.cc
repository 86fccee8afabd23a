/*
 * Builds a script string literal in one pass over the bytes; UTF-8 sequences other than the two
 * line separators pass through unchanged.
 */
#include "browser/js_literal.h"

#include <cstdio>

namespace orvik {

std::string JsStringLiteral(std::string_view text, char quote) {
  std::string out(1, quote);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Only the chosen quote is escaped: between double quotes, a"b becomes a\"b while a'b stays as
    // it is.
    if (c == static_cast<unsigned char>(quote) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      // Always two hex digits, as \x requires: a tab becomes \x09.
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      out += escaped;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 is E2 80 A8 in UTF-8 and U+2029 is E2 80 A9.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (c == '<' && i + 1 < text.size() && text[i + 1] == '/') {
      out += "<\\/";
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += quote;
  return out;
}

}  // namespace orvik
