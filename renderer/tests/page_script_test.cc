/*
 * Checks that text placed in a page script, as a JSON literal or between single quotes, comes out
 * escaped so that it cannot close the literal around it.
 */
#include <gtest/gtest.h>

#include "renderer/page_script.h"

namespace {

TEST(PageScriptTest, ValuesCannotEndTheirLiteral) {
  struct Case {
    const char* text;
    const char* json;
    // Unlike json, this form has no surrounding quotes and escapes the apostrophe instead of the
    // double quote: a'b gives a\'b.
    const char* single;
  } cases[] = {
      {"plain", "\"plain\"", "plain"},
      {"a\"b", "\"a\\\"b\"", "a\"b"},
      {"a'b", "\"a'b\"", "a\\'b"},
      {"back\\slash", "\"back\\\\slash\"", "back\\\\slash"},
      {"line\nbreak\r\t", "\"line\\nbreak\\r\\t\"", "line\\nbreak\\r\\t"},
      {"\x01", "\"\\u0001\"", "\\u0001"},
      {"sep\xE2\x80\xA8par\xE2\x80\xA9", "\"sep\\u2028par\\u2029\"", "sep\\u2028par\\u2029"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"", "\"\"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client::JsonStringLiteral(c.text), c.json) << c.text;
    EXPECT_EQ(client::SingleQuotedContent(c.text), c.single) << c.text;
  }
}

}  // namespace
