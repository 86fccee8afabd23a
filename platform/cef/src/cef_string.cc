#include "include/internal/cef_string.h"

#include "utf_internal.h"

namespace cef_internal {
namespace {

constexpr char32_t kReplacement = orvik_win_internal::kReplacementCharacter;

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

bool IsScalar(char32_t cp) { return cp < 0xD800 || (cp > 0xDFFF && cp <= 0x10FFFF); }

// Decodes one code point of UTF-16 at `i`, advancing it; lone surrogates give U+FFFD.
char32_t NextUtf16(std::u16string_view s, std::size_t& i) {
  char16_t c = s[i++];
  if (c >= 0xD800 && c <= 0xDBFF) {
    if (i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
      char32_t cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i] - 0xDC00);
      ++i;
      return cp;
    }
    return kReplacement;
  }
  if (c >= 0xDC00 && c <= 0xDFFF) return kReplacement;
  return c;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t length = 0;
    if (!orvik_win_internal::DecodeUtf8(s, i, &cp, &length,
                                        orvik_win_internal::Utf8Leads::kWholeSequence)) {
      cp = kReplacement;
    }
    AppendUtf16(out, cp);
    i += length;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) orvik_win_internal::AppendUtf8(out, NextUtf16(s, i));
  return out;
}

std::u16string WideToUtf16(std::wstring_view w) {
  std::u16string out;
  out.reserve(w.size());
  if constexpr (sizeof(wchar_t) == 2) {
    for (wchar_t c : w) out.push_back(static_cast<char16_t>(c));
  } else {
    for (wchar_t c : w) {
      char32_t cp = static_cast<char32_t>(c);
      AppendUtf16(out, IsScalar(cp) ? cp : kReplacement);
    }
  }
  return out;
}

std::wstring Utf16ToWide(std::u16string_view s) {
  std::wstring out;
  out.reserve(s.size());
  if constexpr (sizeof(wchar_t) == 2) {
    for (char16_t c : s) out.push_back(static_cast<wchar_t>(c));
  } else {
    std::size_t i = 0;
    while (i < s.size()) out.push_back(static_cast<wchar_t>(NextUtf16(s, i)));
  }
  return out;
}

}  // namespace cef_internal

std::string CefString::ToString() const { return cef_internal::Utf16ToUtf8(str_); }
std::wstring CefString::ToWString() const { return cef_internal::Utf16ToWide(str_); }
void CefString::FromString(std::string_view utf8) { str_ = cef_internal::Utf8ToUtf16(utf8); }
void CefString::FromWString(std::wstring_view wide) { str_ = cef_internal::WideToUtf16(wide); }
