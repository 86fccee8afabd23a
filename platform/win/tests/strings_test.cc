/*
 * Checks conversion between UTF-8 and wide text in both directions, and then debugger output,
 * which converts wide text to UTF-8 on its way to an observer. The conversion tests cover the
 * returned sizes, the last error after a refusal, and what replaces malformed input. Expectations
 * that depend on the width of wchar_t branch on one constant, so the same tests hold for 16-bit
 * and 32-bit units.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "win/testing/debug_testing.h"

namespace {

// True where wchar_t holds UTF-16 units, as on Windows; false where one unit holds a whole code
// point.
constexpr bool kWide16 = sizeof(wchar_t) == 2;

// Calls the conversion twice: first without a buffer to learn the size, then to fill a string of
// exactly that size. The explicit length keeps a terminator out of the result. Empty or refused
// input gives 0 and so an empty string.
std::wstring ToWide(const std::string& text, DWORD flags = 0) {
  int n = MultiByteToWideChar(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (n) MultiByteToWideChar(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

TEST(StringsTest, SizesAndTerminators) {
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);  // with the terminator
  wchar_t buffer[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, buffer, 8), 4);
  EXPECT_EQ(std::wstring(buffer), L"abc");
  // Cleared so that the code read below must come from the next call.
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcdef", 6, buffer, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // A length of 0 is an error, not an empty conversion.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, buffer, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0x1, "abc", 3, buffer, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));

  char narrow[8];
  // The character takes two bytes in UTF-8, and a length of -1 adds the terminator: 3.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00E9", -1, narrow, 8, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(narrow), "\xC3\xA9");
  BOOL used = FALSE;
  // UTF-8 can express every character, so a default character and a "used" flag are refused as
  // parameters.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"x", 1, narrow, 8, "?", &used), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(StringsTest, InvalidUtf8) {
  SetLastError(0);
  // C3 opens a two-byte sequence, but the input ends before the second byte.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xC3", 2, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  // Without the flag each invalid sequence becomes U+FFFD.
  EXPECT_EQ(ToWide("a\xC3(b"), L"a\uFFFD(b");
  // A sequence cut short is replaced as a whole, so its two bytes give one U+FFFD.
  EXPECT_EQ(ToWide("\xE2\x82"), L"\uFFFD");
  // C0 can never start a valid sequence, so each byte is replaced on its own.
  EXPECT_EQ(ToWide("\xC0\xAF"), L"\uFFFD\uFFFD");
}

TEST(StringsTest, CodePointsOutsideTheBmp) {
  std::wstring wide = ToWide("\xF0\x9F\x98\x80");
  if (kWide16) {
    ASSERT_EQ(wide.size(), 2u);
    // U+1F600 lies above FFFF and needs a surrogate pair in UTF-16; D83D is its first half.
    EXPECT_EQ(static_cast<unsigned>(wide[0]), 0xD83Du);
  } else {
    ASSERT_EQ(wide.size(), 1u);  // one code point per unit for 32-bit wchar_t
    EXPECT_EQ(static_cast<unsigned>(wide[0]), 0x1F600u);
  }
  char narrow[8] = {};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), narrow, 8,
                                nullptr, nullptr),
            4);
  EXPECT_EQ(std::string(narrow, 4), "\xF0\x9F\x98\x80");
  // A lone surrogate is refused with WC_ERR_INVALID_CHARS, replaced without it.
  wchar_t lone[] = {static_cast<wchar_t>(0xDC00), 0};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 1, narrow, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  // U+FFFD takes three bytes in UTF-8, hence the count.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 1, narrow, 8, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(narrow, 3), "\xEF\xBF\xBD");
}

// Debugger output is UTF-8: what wide text cannot hold as a character arrives as U+FFFD.
TEST(DebugOutputTest, InvalidWideTextArrivesAsReplacementCharacters) {
  std::string received;
  winstub::testing::SetDebugOutputObserver([&](const std::string& text) { received = text; });
  // The last unit is invalid for either width: a high surrogate with nothing after it, or 110000,
  // one past the last code point.
  const wchar_t text[] = {L'a', static_cast<wchar_t>(0xDC00), L'b',
                          static_cast<wchar_t>(kWide16 ? 0xD800 : 0x110000), 0};
  OutputDebugStringW(text);
  // The observer refers to the local `received`, so it has to be removed before the test returns.
  winstub::testing::SetDebugOutputObserver(nullptr);
  // The literal is split because a "b" right after \xBD would be read as another hex digit.
  EXPECT_EQ(received, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

}  // namespace
