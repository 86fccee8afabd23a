/*
 * Escapes text in one byte-wise pass that both public functions share; they differ in the quote
 * they escape and in whether they add the surrounding quotes.
 */
#include "renderer/page_script.h"

#include <cstdio>

namespace client {

namespace {

void AppendEscaped(std::string& out, std::string_view text, char quote) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed a UTF-8 byte such as 0xE2 would be negative and pass
    // the test for control characters below.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == static_cast<unsigned char>(quote) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
      out += buffer;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // In UTF-8 the two separators are E2 80 A8 and E2 80 A9. Skipping two bytes here and one in
      // the loop header consumes all three.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

std::string JsonStringLiteral(std::string_view text) {
  std::string out = "\"";
  AppendEscaped(out, text, '"');
  out += '"';
  return out;
}

std::string SingleQuotedContent(std::string_view text) {
  std::string out;
  AppendEscaped(out, text, '\'');
  return out;
}

}  // namespace client
