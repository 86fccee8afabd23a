/*
 * Pins down the grammar, the value tree and the output of the wide-character JSON code, including
 * where it departs from standard JSON. Parse answers a refused text with a null pointer, so tests
 * assert the pointer before they look inside. The tree is then read through raw child pointers or
 * through typed getters that report a miss in a bool. Later tests write trees back as text, build
 * and copy them by hand, and probe the limits on depth and length. ParseNarrow gets its own
 * checks, because it first converts bytes by the current locale.
 */
#include "browser/wide_json_value.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

namespace orvik {
namespace {

// The text is often a temporary that is gone before the tree is read, so the tree must not point
// into it.
std::unique_ptr<WideJsonValue> P(const std::wstring& text) { return WideJsonValue::Parse(text.c_str()); }

TEST(WideJsonValueTest, Literals) {
  // Letter case is ignored in literals, and blanks around them are skipped.
  for (const wchar_t* text : {L"TRUE", L"true", L" True "}) {
    auto v = P(text);
    ASSERT_TRUE(v) << text;
    EXPECT_TRUE(v->IsBool() && v->AsBool());
  }
  auto f = P(L"False");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->IsBool() && !f->AsBool());
  EXPECT_TRUE(P(L"NULL") && P(L"NULL")->IsNull());
  EXPECT_FALSE(P(L"nul"));
  // Inside an array the x is noticed, because a comma or a closing bracket has to follow the
  // literal.
  EXPECT_FALSE(P(L"[nullx]"));
  auto top = P(L"nullx");  // the character after a literal is not looked at
  ASSERT_TRUE(top);
  EXPECT_TRUE(top->IsNull());
  EXPECT_FALSE(P(L""));
  // Blanks and a byte order mark are skipped, which leaves no value to parse.
  EXPECT_FALSE(P(L" \t\r\n\uFEFF"));
  EXPECT_FALSE(WideJsonValue::Parse(nullptr));
  EXPECT_FALSE(P(L"x"));
}

TEST(WideJsonValueTest, Containers) {
  for (const wchar_t* text : {L"[]", L"[ \n ]", L"{}", L"{ \t }", L"\uFEFF{}"}) {
    auto v = P(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->CountChildren(), 0u);
  }
  for (const wchar_t* text :
       {L"[,1]", L"[1,]", L"[1 2]", L"[1", L"{,}", L"{a:1}", L"{\"a\" 1}", L"{\"a\":}",
        L"{\"a\":1,}", L"{\"a\":1", L"{\"a\":"}) {
    EXPECT_FALSE(P(text)) << text;
  }
  auto v = P(L"[1, [true, \"x\"], {\"k\": null}]");
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->IsArray());
  EXPECT_EQ(v->CountChildren(), 3u);
  EXPECT_TRUE(v->HasElement(2));
  EXPECT_FALSE(v->HasElement(3));
  // An index past the end gives null, so callers can test the pointer without asking HasElement
  // first.
  EXPECT_EQ(v->GetElement(3), nullptr);
  EXPECT_EQ(v->GetElement(1)->GetElement(1)->AsString(), L"x");
  EXPECT_TRUE(v->GetElement(2)->GetChild(L"k")->IsNull());
}

TEST(WideJsonValueTest, Numbers) {
  struct Case {
    const wchar_t* text;
    double value;
  };
  // The comparison is exact. 0.3 is expected as 3 * 0.1, which is 0.30000000000000004 and not the
  // double nearest to 0.3, so a different way of scaling digits would fail here. In 01 the number
  // ends after the zero and the rest goes unread, as with literals at the top level.
  const Case cases[] = {
      {L"01", 0},      {L"1e+2", 100},  {L"2.5E-1", 0.25},     {L"-12.5", -12.5},
      {L"0.3", 3 * 0.1}, {L"123456789", 123456789}, {L"1E2", 100}, {L"7e0", 7},
  };
  for (const Case& c : cases) {
    auto v = P(c.text);
    ASSERT_TRUE(v) << c.text;
    ASSERT_TRUE(v->IsNumber());
    EXPECT_EQ(v->AsNumber(), c.value) << c.text;
  }
  // [01] fails though 01 alone parses: after the zero the array expects a comma or a bracket and
  // finds a 1.
  for (const wchar_t* text : {L"[01]", L"1.", L".5", L"+1", L"-", L"1e", L"1e+", L"-a", L"1.e3"})
    EXPECT_FALSE(P(text)) << text;
  auto zero = P(L"-0");
  ASSERT_TRUE(zero);
  // -0.0 == 0.0 holds, so a plain comparison would miss a lost sign.
  EXPECT_TRUE(std::signbit(zero->AsNumber()));
  auto huge = P(L"1e999999999");
  ASSERT_TRUE(huge);
  EXPECT_TRUE(std::isinf(huge->AsNumber()) && huge->AsNumber() > 0);
  // This exponent does not fit in 64 bits; the result must still go to zero and not wrap round to
  // some other power.
  auto tiny = P(L"1e-99999999999999999999");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->AsNumber(), 0.0);
}

TEST(WideJsonValueTest, Strings) {
  auto e = P(L"\"\\u00e9\"");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->AsString(), L"\u00E9");
  auto escapes = P(L"\"\\\"\\/\\\\\\b\\f\\n\\r\\t\\u0000x\"");
  ASSERT_TRUE(escapes);
  // The length of 10 is passed because the string contains a zero, at which the constructor
  // without a length would stop.
  EXPECT_EQ(escapes->AsString(), std::wstring(L"\"/\\\b\f\n\r\t\0x", 10));
  auto halves = P(L"\"\\uD83D\\uDE00\"");  // taken one by one
  ASSERT_TRUE(halves);
  EXPECT_EQ(halves->AsString().size(), 2u);
  EXPECT_EQ(static_cast<unsigned>(halves->AsString()[0]), 0xD83Du);
  // A raw tab inside a string is accepted, whereas the raw line break in the list below is
  // refused.
  auto tab = P(L"\"a\tb\"");
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->AsString(), L"a\tb");
  for (const wchar_t* text : {L"\"\\u00\"", L"\"\\x\"", L"\"a\nb\"", L"\"abc", L"\"\\", L"\"\\u00g0\""})
    EXPECT_FALSE(P(text)) << text;
}

TEST(WideJsonValueTest, ObjectsSortNamesAndKeepTheLastDuplicate) {
  auto v = P(L"{\"b\": 1, \"a\": 2, \"a\": \"last\"}");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->CountChildren(), 2u);
  EXPECT_EQ(v->MemberNames(), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(v->GetChild(L"a")->AsString(), L"last");
  EXPECT_TRUE(v->HasChild(L"b"));
  // Member names are matched by exact case, unlike the literals.
  EXPECT_FALSE(v->HasChild(L"B"));
  EXPECT_EQ(v->GetChild(L"c"), nullptr);
  EXPECT_TRUE(P(L"[1]")->MemberNames().empty());
}

TEST(WideJsonValueTest, TypedGetters) {
  auto v = P(L"{\"f\":3.9, \"n\":-3.9, \"big\":1e10, \"s\":\"text\", \"b\":true, "
             L"\"o\":{\"x\":1}, \"a\":[1,2]}");
  ASSERT_TRUE(v);
  bool found = false;
  EXPECT_EQ(v->GetInt(L"f", found), 3);
  EXPECT_TRUE(found);
  EXPECT_EQ(v->GetInt(L"n", found), -3);
  // 1e10 does not fit in an int and comes back as INT32_MIN, yet found stays true: the flag tells
  // that a number was there, not that it was in range.
  EXPECT_EQ(v->GetInt(L"big", found), INT32_MIN);
  EXPECT_TRUE(found);
  EXPECT_FLOAT_EQ(v->GetFloat(L"f", found), 3.9f);
  EXPECT_TRUE(v->GetBool(L"b", found));
  EXPECT_TRUE(found);
  ASSERT_NE(v->GetObject(L"o", found), nullptr);
  EXPECT_EQ(v->GetObject(L"o", found)->CountChildren(), 1u);
  ASSERT_NE(v->GetArray(L"a", found), nullptr);
  EXPECT_EQ(v->GetArray(L"a", found)->size(), 2u);

  // GetString returns a separate buffer that the caller must release with free, hence the deleter.
  std::unique_ptr<wchar_t, decltype(&std::free)> s(v->GetString(L"s", found), &std::free);
  ASSERT_TRUE(found);
  EXPECT_EQ(std::wstring(s.get()), L"text");

  // Set to true before each miss, so the test passes only if the getter itself writes false. A
  // member of the wrong type counts as a miss just like an absent one.
  found = true;
  EXPECT_EQ(v->GetString(L"f", found), nullptr);
  EXPECT_FALSE(found);
  found = true;
  EXPECT_EQ(v->GetInt(L"s", found), 0);
  EXPECT_FALSE(found);
  found = true;
  EXPECT_EQ(v->GetArray(L"missing", found), nullptr);
  EXPECT_FALSE(found);

  auto array = P(L"[1]");
  found = true;
  // The name "0" is not taken as an index: an array has no named members, so the lookup misses.
  EXPECT_EQ(array->GetInt(L"0", found), 0);
  EXPECT_FALSE(found);
}

TEST(WideJsonValueTest, StringifyCompact) {
  auto v = P(L"{\"s\":\"x/y\\u00e9\\u0001\\t\", \"n\":[3, 0.1, 1e20, 0.00001, -2.5, -0], "
             L"\"t\":true, \"z\":null}");
  ASSERT_TRUE(v);
  // Members come out sorted by name. The slash and the non-ASCII letter are escaped, with capital
  // hex digits, and numbers take the shorter exponent form, so 0.00001 becomes 1e-05.
  EXPECT_EQ(v->Stringify(false),
            L"{\"n\":[3,0.1,1e+20,1e-05,-2.5,-0],\"s\":\"x\\/y\\u00E9\\u0001\\t\",\"t\":true,"
            L"\"z\":null}");
  // JSON has no notation for NaN or infinity, so both are written as null to keep the output
  // parseable.
  WideJsonValue nan(std::nan(""));
  EXPECT_EQ(nan.Stringify(false), L"null");
  EXPECT_EQ(WideJsonValue(HUGE_VAL).Stringify(false), L"null");
  EXPECT_EQ(StringifyWideJson(nullptr), L"");
  EXPECT_EQ(StringifyWideJson(v->GetChild(L"t")), L"true");
  // A code point outside the BMP is written as its two UTF-16 units.
  WideJsonValue emoji(std::wstring(1, static_cast<wchar_t>(sizeof(wchar_t) == 2 ? 0xD83D : 0x1F600)));
  // With a 32-bit wchar_t one unit holds the whole code point and must be split: 0x1F600 - 0x10000
  // = 0xF600, whose upper bits give D83D and lower ten bits DE00. With 16 bits the string holds
  // half a pair, and this check is skipped.
  if (sizeof(wchar_t) == 4) {
    EXPECT_EQ(emoji.Stringify(false), L"\"\\uD83D\\uDE00\"");
    // A unit above U+10FFFF is no code point: it is written as the replacement character.
    WideJsonValue beyond(std::wstring{static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-2), L'a'});
    EXPECT_EQ(beyond.Stringify(false), L"\"\\uFFFD\\uFFFDa\"");
  }
}

TEST(WideJsonValueTest, StringifyIndented) {
  auto v = P(L"{\"b\":3,\"a\":[1,2]}");
  ASSERT_TRUE(v);
  // Line breaks come after an opening and before a closing bracket; elements and members are
  // separated by a bare comma on the same line.
  EXPECT_EQ(v->Stringify(true), L"{\n  \"a\":[\n    1,2\n  ],\"b\":3\n}");
  auto round = P(v->Stringify(true));
  ASSERT_TRUE(round);
  EXPECT_EQ(round->Stringify(false), v->Stringify(false));
}

TEST(WideJsonValueTest, BuildAndDeepCopy) {
  WideJsonValue::MemberMap members;
  // The new children are handed to their parent by raw pointer, and the test does not delete them
  // itself.
  members[L"list"] = new WideJsonValue(WideJsonValue::ElementList{new WideJsonValue(1.0),
                                                                  new WideJsonValue(L"two")});
  members[L"flag"] = new WideJsonValue(false);
  WideJsonValue root(std::move(members));
  WideJsonValue copy(root);
  EXPECT_NE(copy.GetChild(L"list"), root.GetChild(L"list"));
  // Changes the original after copying; the copy must still read "two", which shows that the
  // nested levels were duplicated and not shared.
  root.GetChild(L"list")->GetElement(1)->text = L"changed";
  EXPECT_EQ(copy.GetChild(L"list")->GetElement(1)->AsString(), L"two");
  EXPECT_EQ(copy.Stringify(false), L"{\"flag\":false,\"list\":[1,\"two\"]}");
  WideJsonValue assigned;
  assigned = copy;
  EXPECT_EQ(assigned.Stringify(false), copy.Stringify(false));
}

TEST(WideJsonValueTest, DeepNestingIsRefusedWithoutACrash) {
  // Without a depth limit, a parser that calls itself for each bracket could run out of stack
  // here. The same is tried with objects, which nest through their member values.
  std::wstring deep(100000, L'[');
  EXPECT_FALSE(P(deep));
  std::wstring objects;
  for (int i = 0; i < 100000; ++i) objects += L"{\"a\":";
  EXPECT_FALSE(P(objects));
  // The limit itself is still accepted; one more pair of brackets is refused.
  std::wstring ok = std::wstring(WideJsonValue::kMaxDepth, L'[') +
                    std::wstring(WideJsonValue::kMaxDepth, L']');
  EXPECT_TRUE(P(ok));
  std::wstring over = L"[" + ok + L"]";
  EXPECT_FALSE(P(over));
}

TEST(WideJsonValueTest, HugeInputParses) {
  std::wstring big = L"[";
  for (int i = 0; i < 200000; ++i) big += L"\"item\",";
  // The closing number avoids a comma before the bracket, which would be refused, and makes the
  // count 200001.
  big += L"1]";
  auto v = P(big);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->CountChildren(), 200001u);
  // The two quotes bring the text to two characters over the limit; the narrow text below is one
  // byte over.
  std::wstring too_big = L"\"" + std::wstring(WideJsonValue::kMaxTextLength, L'x') + L"\"";
  EXPECT_FALSE(P(too_big));
  std::string narrow_too_big(WideJsonValue::kMaxTextLength + 1, ' ');
  EXPECT_FALSE(WideJsonValue::ParseNarrow(narrow_too_big.data(), narrow_too_big.size()));
}

TEST(WideJsonValueTest, ParseNarrowUsesTheLocale) {
  // The text after the closing brace is ignored, as it is after a top-level literal.
  const std::string text = "{\"version\": 12, \"file\": \"setup.exe\"} trailing";
  auto v = WideJsonValue::ParseNarrow(text.data(), text.size());
  ASSERT_TRUE(v);
  bool found = false;
  EXPECT_EQ(v->GetInt(L"version", found), 12);
  EXPECT_TRUE(found);
  // The length bounds the text; no terminator is needed.
  const char unterminated[] = {'[', '1', ']', 'x'};
  EXPECT_TRUE(WideJsonValue::ParseNarrow(unterminated, 3));
  // In the "C" locale a byte above 0x7F is no character: the conversion fails as a whole.
  const std::string invalid = "\"\xC3\xA9\"";
  EXPECT_FALSE(WideJsonValue::ParseNarrow(invalid.data(), invalid.size()));
}

}  // namespace
}  // namespace orvik
