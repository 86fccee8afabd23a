// UTF-8 and wide text conversions shared by the stand-ins (internal: the include dir of the
// target platform_win_internal).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvik_win_internal {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// How a lead byte that can only start an overlong form or a value above U+10FFFF (C0, C1,
// F5-F7) is read: as one invalid byte, as Windows does, or together with the continuation bytes
// that follow it as one invalid sequence.
enum class Utf8Leads { kStrict, kWholeSequence };

// What a conversion does with an invalid sequence: puts U+FFFD in its place, or fails.
enum class InvalidText { kReplace, kFail };

// Decodes one UTF-8 sequence at text[pos]; false for an invalid one (stray continuation byte,
// truncated sequence, overlong form, surrogate, value above U+10FFFF). `length` is the number of
// bytes consumed: the whole sequence, or the bytes of the invalid prefix.
bool DecodeUtf8(std::string_view text, std::size_t pos, char32_t* out, std::size_t* length,
                Utf8Leads leads = Utf8Leads::kStrict);

// Decodes the code point of UTF-16 or wide text at text[i] and moves `i` past it (a surrogate
// pair is joined); false for a lone surrogate or a value above U+10FFFF.
template <typename Char>
bool DecodeUnits(std::basic_string_view<Char> text, std::size_t& i, char32_t* out) {
  char32_t cp = static_cast<char32_t>(text[i++]);
  if (cp >= 0xD800 && cp <= 0xDBFF && i < text.size() &&
      static_cast<char32_t>(text[i]) >= 0xDC00 && static_cast<char32_t>(text[i]) <= 0xDFFF) {
    cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(text[i]) - 0xDC00);
    ++i;
  } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    return false;
  }
  *out = cp;
  return true;
}

// Appends a code point: a surrogate pair where the unit is 16 bits wide, one unit otherwise.
template <typename Char>
void AppendUnits(std::basic_string<Char>& out, char32_t cp) {
  if (sizeof(Char) == 2 && cp > 0xFFFF) {
    cp -= 0x10000;
    out.push_back(static_cast<Char>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<Char>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<Char>(cp));
  }
}

void AppendUtf8(std::string& out, char32_t cp);

// Converts between UTF-8 and UTF-16 or wide text; nullopt only with InvalidText::kFail and an
// invalid sequence in the text.
template <typename Char>
std::optional<std::basic_string<Char>> ConvertUtf8ToUnits(std::string_view utf8, InvalidText invalid,
                                                          Utf8Leads leads = Utf8Leads::kStrict) {
  std::basic_string<Char> out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    char32_t cp = 0;
    std::size_t length = 0;
    if (!DecodeUtf8(utf8, pos, &cp, &length, leads)) {
      if (invalid == InvalidText::kFail) return std::nullopt;
      cp = kReplacementCharacter;
    }
    AppendUnits(out, cp);
    pos += length;
  }
  return out;
}

template <typename Char>
std::optional<std::string> ConvertUnitsToUtf8(std::basic_string_view<Char> text, InvalidText invalid) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    if (!DecodeUnits(text, i, &cp)) {
      if (invalid == InvalidText::kFail) return std::nullopt;
      cp = kReplacementCharacter;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

inline std::optional<std::wstring> ConvertUtf8ToWide(std::string_view utf8, InvalidText invalid,
                                                     Utf8Leads leads = Utf8Leads::kStrict) {
  return ConvertUtf8ToUnits<wchar_t>(utf8, invalid, leads);
}
inline std::optional<std::string> ConvertWideToUtf8(std::wstring_view wide, InvalidText invalid) {
  return ConvertUnitsToUtf8(wide, invalid);
}

// U+FFFD for each invalid sequence; a lead byte with its continuation bytes counts as one.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);
// Null-terminated text; null gives "".
std::string WideToUtf8(const wchar_t* wide);

}  // namespace orvik_win_internal
