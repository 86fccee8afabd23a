/*
 * Converts text between UTF-8, UTF-16 and wchar_t for CefString, which keeps its text as UTF-16 in
 * str_. The From methods replace str_ with converted input, and the To methods build a new string
 * from it. No conversion here reports an error: undecodable input turns into replacement
 * characters.
 */
#include "include/internal/cef_string.h"

#include "utf_internal.h"

namespace cef_internal {
namespace {

using orvik_win_internal::InvalidText;

// UTF-16 and wide text hold the same code points; where wchar_t is 16 bits they are the same units.
template <typename To, typename From>
std::basic_string<To> Reencode(std::basic_string_view<From> text) {
  std::basic_string<To> out;
  out.reserve(text.size());
  // DecodeUnits moves i past what it read, so the loop has no step of its own; a failed decode
  // still yields one replacement character.
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    if (!orvik_win_internal::DecodeUnits(text, i, &cp)) cp = orvik_win_internal::kReplacementCharacter;
    orvik_win_internal::AppendUnits(out, cp);
  }
  return out;
}

}  // namespace

// Invalid sequences and lone surrogates become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s) {
  // Dereferenced unchecked, which relies on kReplace yielding text even for bad input.
  return *orvik_win_internal::ConvertUtf8ToUnits<char16_t>(s, InvalidText::kReplace,
                                                           orvik_win_internal::Utf8Leads::kWholeSequence);
}

std::string Utf16ToUtf8(std::u16string_view s) {
  return *orvik_win_internal::ConvertUnitsToUtf8(s, InvalidText::kReplace);
}

std::u16string WideToUtf16(std::wstring_view w) { return Reencode<char16_t>(w); }

std::wstring Utf16ToWide(std::u16string_view s) { return Reencode<wchar_t>(s); }

}  // namespace cef_internal

std::string CefString::ToString() const { return cef_internal::Utf16ToUtf8(str_); }
std::wstring CefString::ToWString() const { return cef_internal::Utf16ToWide(str_); }
void CefString::FromString(std::string_view utf8) { str_ = cef_internal::Utf8ToUtf16(utf8); }
void CefString::FromWString(std::wstring_view wide) { str_ = cef_internal::WideToUtf16(wide); }
