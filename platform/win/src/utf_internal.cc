/*
 * Decodes and encodes single UTF-8 sequences, the step that the conversion templates in the header
 * repeat over a whole text. The decoder reports how many bytes it consumed even when it fails, so
 * a caller can substitute a replacement character and carry on from there. The plain wrappers at
 * the end choose replacement over failure.
 */
#include "utf_internal.h"

#include <climits>

namespace orvik_win_internal {

bool DecodeUtf8(std::string_view text, std::size_t pos, char32_t* out, std::size_t* length,
                Utf8Leads leads) {
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  *length = 1;
  if (lead < 0x80) {
    *out = lead;
    return true;
  }
  const bool whole = leads == Utf8Leads::kWholeSequence;
  std::size_t extra;
  char32_t value;
  char32_t minimum;
  // With kWholeSequence, C0 80 is consumed as two bytes and then fails the minimum check; with
  // kStrict, C0 alone is rejected with length 1.
  if (lead >= (whole ? 0xC0 : 0xC2) && lead <= 0xDF) {
    extra = 1, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= (whole ? 0xF7 : 0xF4)) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  for (std::size_t i = 1; i <= extra; ++i) {
    // The offending byte is not consumed: E2 82 41 fails with length 2, so the next call still
    // decodes the 41.
    if (pos + i >= text.size() || (static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) {
      *length = i;
      return false;
    }
    // Each step appends six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  }
  *length = extra + 1;
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *out = value;
  return true;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::wstring Utf8ToWide(std::string_view utf8) {
  // With kReplace the conversion never returns nullopt, so the dereference always has a value.
  return *ConvertUtf8ToWide(utf8, InvalidText::kReplace, Utf8Leads::kWholeSequence);
}

std::string WideToUtf8(std::wstring_view wide) {
  return *ConvertWideToUtf8(wide, InvalidText::kReplace);
}

std::string WideToUtf8(const wchar_t* wide) {
  return wide ? WideToUtf8(std::wstring_view(wide)) : std::string();
}

}  // namespace orvik_win_internal
