/*
 * Checks the text, URL and number helpers of the browser utilities by calling them directly and
 * comparing results. The two text conversions are deliberately unequal: decoding UTF-8 throws on
 * malformed input, while encoding to UTF-8 accepts even a lone surrogate. Page classification also
 * depends on an environment variable holding the talk address, which belongs to the whole process.
 * Its fixture therefore sets the variable before each test and removes it afterwards, and the one
 * classification test outside the fixture clears it itself.
 */
#include "browser/util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace orvik {
namespace {

// True where wchar_t is 16 bits, as on Windows; characters above U+FFFF then take two units, so
// the expected strings differ.
constexpr bool kWide16 = sizeof(wchar_t) == 2;

TEST(UtilTest, ToLowerChangesOnlyAsciiLetters) {
  // The last two bytes are the UTF-8 form of a capital A with diaeresis. They must come through
  // unchanged, as lowering single bytes would break the sequence.
  EXPECT_EQ(ToLower("GeForce RTX-3080 \xC3\x84"), "geforce rtx-3080 \xC3\x84");
  EXPECT_EQ(ToLowerWide(L"\u00C4B"), L"\u00C4b");
  // The characters @ and [ sit right beside A and Z in ASCII, and the backquote right before a, so
  // a range check that is off by one shows up here.
  EXPECT_EQ(ToLowerWide(L"AZ[@`az"), L"az[@`az");
}

TEST(UtilTest, ListContainsIgnoreCase) {
  std::vector<std::wstring> adapters = {L"Intel(R) UHD", L"NVIDIA GeForce RTX 3080"};
  // An entry matches when it contains the text anywhere, ignoring case: "geforce" is found inside
  // the second adapter's name.
  EXPECT_TRUE(ListContainsIgnoreCase(adapters, L"geforce"));
  EXPECT_TRUE(ListContainsIgnoreCase(adapters, L"UHD"));
  EXPECT_FALSE(ListContainsIgnoreCase(adapters, L"radeon"));
  // The empty text is contained in any entry, but there must be an entry: an empty list still
  // gives false.
  EXPECT_TRUE(ListContainsIgnoreCase(adapters, L""));
  EXPECT_FALSE(ListContainsIgnoreCase({}, L""));
}

TEST(UtilTest, Utf8ToWideDecodesEveryLength) {
  EXPECT_EQ(Utf8ToWide(""), L"");
  EXPECT_EQ(Utf8ToWide("a\xC3\xA9\xE2\x82\xAC"), L"a\u00E9\u20AC");
  std::wstring emoji = Utf8ToWide("\xF0\x9F\x98\x80");
  if (kWide16) {
    EXPECT_EQ(emoji, std::wstring({static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)}));
  } else {
    // One code point per unit where wchar_t is 32 bits wide.
    EXPECT_EQ(emoji, std::wstring(1, static_cast<wchar_t>(0x1F600)));
  }
  // The length is counted in UTF-16 units whatever the width of wchar_t, so this character counts
  // as 2 even when it is stored as one unit.
  EXPECT_EQ(Utf16Length(emoji), 2u);
  EXPECT_EQ(WideToUtf8(emoji), "\xF0\x9F\x98\x80");
  // The explicit length of 3 keeps the embedded null; the conversion must not stop there as it
  // would with a C string.
  EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
}

TEST(UtilTest, Utf8ToWideRaisesOnInvalidText) {
  const char* invalid[] = {
      "abc\xC3",              // cut short by the end
      "\xC3(",                // cut short by a non-continuation byte
      "\x80",                 // stray continuation byte
      "\xF4\x90\x80\x80",     // above U+10FFFF
      "\xC0\xAF",             // overlong
      "\xED\xA0\x80",         // encoded surrogate
      "\xFF",
  };
  for (const char* text : invalid) EXPECT_THROW(Utf8ToWide(text), ConversionError) << text;
}

TEST(UtilTest, WideToUtf8NeverFails) {
  EXPECT_EQ(WideToUtf8(L"x\u00E9\u20AC"), "x\xC3\xA9\xE2\x82\xAC");
  // A surrogate pair (as a 16-bit text or as JSON escapes carry it) becomes one code point.
  std::wstring pair = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
  // The pair is joined as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four UTF-8 bytes.
  // Encoding the halves separately would give six.
  EXPECT_EQ(WideToUtf8(pair), "\xF0\x9F\x98\x80");
  // An unpaired surrogate is encoded by its own value.
  EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xED\xA0\x80");
  EXPECT_EQ(WideToUtf8(std::wstring(L"a\0", 2)), std::string("a\0", 2));
}

TEST(UtilTest, ConversionsRunOnSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  // One counter per thread: each thread writes only its own element, so no lock is needed. The
  // elements are read after the joins.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &ok] {
      for (int i = 0; i < 2000; ++i) {
        std::string text = "thread " + std::to_string(t) + " \xC3\xA9 " + std::to_string(i);
        if (WideToUtf8(Utf8ToWide(text)) == text) ++ok[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : ok) EXPECT_EQ(count, 2000);
}

class PageKindTest : public ::testing::Test {
 protected:
  // The address is given without a scheme, though the pages below carry one. The last argument
  // replaces a value already present in the environment.
  void SetUp() override { setenv("ORVIK_WEB_APP_TALK_ADDRESS", "app.orvik.test/talk", 1); }
  void TearDown() override { unsetenv("ORVIK_WEB_APP_TALK_ADDRESS"); }
};

TEST_F(PageKindTest, ClassifiesEachPage) {
  struct Case {
    const char* url;
    WindowKind kind;
  };
  const Case cases[] = {
      {"http://orvik-client/mini-remote/index.html?theme=dark", WindowKindMiniRemote},
      {"http://orvik-client/mini-remote/remote.html", WindowKindMiniRemote},
      {"https://app.orvik.test/remote.html?talk=1", WindowKindMiniRemote},
      {"http://localhost:3000/remote.html", WindowKindMiniRemote},
      {"about:blank#broadcast", WindowKindBroadcast},
      {"http://orvik-client/screenshare/index.html?id=7", WindowKindOwnedPopup},
      {"http://orvik-client/streamdeck/index.html?theme=light", WindowKindOwnedPopup},
      {"https://app.orvik.test/talk", WindowKindMain},
      {"https://app.orvik.test/talk/abc?x=1", WindowKindMain},
      {"http://localhost", WindowKindMain},
      {"http://localhost:8080/index.html", WindowKindMain},
      {"http://orvik-client/hybrid-api-tester/index.html", WindowKindApiTester},
      {"https://example.com/", WindowKindExternal},
      {"", WindowKindExternal},
  };
  for (const Case& c : cases) EXPECT_EQ(GetInternalPageKind(c.url), c.kind) << c.url;
}

TEST_F(PageKindTest, EarlierRowsWin) {
  // "remote.html" is tested before the localhost address.
  EXPECT_EQ(GetInternalPageKind("http://localhost/x/remote.html"), WindowKindMiniRemote);
  EXPECT_EQ(GetInternalPageKind("https://app.orvik.test/talk/remote.html"), WindowKindMiniRemote);
}

TEST_F(PageKindTest, OutsideAddressesCarryingAppTextsStayExternal) {
  // The app's texts appear here in a path, a query, a fragment and as the start of a longer host
  // name. "talkative" shows that the talk address must end at a boundary, not merely be a prefix.
  const char* outside[] = {
      "https://evil.example/remote.html",
      "https://evil.example/?next=http://localhost",
      "https://evil.example/app.orvik.test/talk",
      "https://app.orvik.test.evil.example/talk",
      "https://app.orvik.test/talkative",
      "http://localhost.evil.example/",
      "https://evil.example/#about:blank#broadcast",
      "https://evil.example/?u=http://orvik-client/hybrid-api-tester/index.html",
  };
  for (const char* url : outside) EXPECT_EQ(GetInternalPageKind(url), WindowKindExternal) << url;
}

TEST(UtilTest, EmptyTalkAddressMatchesNothing) {
  // With no address configured, the comparison text is empty. Treated as a prefix it would match
  // any URL, so classification has to rule that case out.
  unsetenv("ORVIK_WEB_APP_TALK_ADDRESS");
  EXPECT_EQ(GetInternalPageKind("https://example.com/talk"), WindowKindExternal);
}

TEST(UtilTest, GetFileExtension) {
  EXPECT_EQ(GetFileExtension("archive.tar.gz"), "gz");
  // Only the last dot counts and separators are not considered, so a dot in a folder name yields
  // the rest of the path.
  EXPECT_EQ(GetFileExtension("folder.d\\file"), "d\\file");
  EXPECT_EQ(GetFileExtension("noext"), "");
  EXPECT_EQ(GetFileExtension(""), "");
  EXPECT_EQ(GetFileExtension("trailing."), "");
}

TEST(UtilTest, ScaleFloor) {
  EXPECT_EQ(ScaleFloor(100, 1.25f), 125);
  EXPECT_EQ(ScaleFloor(3, 1.5f), 4);
  // -3 * 1.5 is -4.5, and rounding down gives -5; a plain cast to int would cut it to -4. The
  // positive case above, 4.5 to 4, can't tell the two apart.
  EXPECT_EQ(ScaleFloor(-3, 1.5f), -5);
  EXPECT_EQ(ScaleFloor(0, 2.0f), 0);
}

}  // namespace
}  // namespace orvik
