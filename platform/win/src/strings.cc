#include "win/strings.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <string>

#include "win/error.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr bool kWideIsUtf16 = WCHAR_MAX <= 0xFFFF;

bool IsUtf8CodePage(UINT code_page) {
  return code_page == CP_UTF8 || code_page == CP_ACP || code_page == CP_OEMCP ||
         code_page == CP_THREAD_ACP;
}

// Decodes one UTF-8 sequence at text[pos]; false for an invalid one (stray continuation byte,
// truncated sequence, overlong form, surrogate, value above U+10FFFF). `length` is the number of
// bytes consumed: the whole sequence, or the bytes of the invalid prefix.
bool DecodeUtf8(const unsigned char* text, std::size_t size, std::size_t pos, char32_t* out,
                std::size_t* length) {
  unsigned char lead = text[pos];
  *length = 1;
  if (lead < 0x80) {
    *out = lead;
    return true;
  }
  std::size_t extra;
  char32_t value;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  for (std::size_t i = 1; i <= extra; ++i) {
    if (pos + i >= size || (text[pos + i] & 0xC0) != 0x80) {
      *length = i;
      return false;
    }
    value = (value << 6) | (text[pos + i] & 0x3F);
  }
  *length = extra + 1;
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *out = value;
  return true;
}

void AppendWide(std::wstring& out, char32_t cp) {
  if (kWideIsUtf16 && cp > 0xFFFF) {
    cp -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<wchar_t>(cp));
  }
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

// Copies a converted text into the caller's buffer with the Windows size rules.
template <typename Char>
int Deliver(const std::basic_string<Char>& converted, Char* buffer, int buffer_count) {
  if (converted.size() > static_cast<std::size_t>(INT_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int needed = static_cast<int>(converted.size());
  if (buffer_count == 0) return needed;
  if (needed > buffer_count) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (needed) std::memcpy(buffer, converted.data(), converted.size() * sizeof(Char));
  return needed;
}

}  // namespace

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH multi_byte, int multi_byte_count,
                        LPWSTR wide, int wide_count) {
  if (!multi_byte || multi_byte_count == 0 || multi_byte_count < -1 || wide_count < 0 ||
      (wide_count > 0 && !wide)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!IsUtf8CodePage(code_page)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // -1: the text ends at its terminator, which is converted too.
  std::size_t size = multi_byte_count == -1 ? std::strlen(multi_byte) + 1
                                            : static_cast<std::size_t>(multi_byte_count);
  const auto* bytes = reinterpret_cast<const unsigned char*>(multi_byte);
  std::wstring converted;
  converted.reserve(size);
  for (std::size_t pos = 0; pos < size;) {
    char32_t cp = 0;
    std::size_t length = 0;
    if (!DecodeUtf8(bytes, size, pos, &cp, &length)) {
      if (flags & MB_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      cp = kReplacement;
    }
    AppendWide(converted, cp);
    pos += length;
  }
  return Deliver(converted, wide, wide_count);
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH wide, int wide_count, LPSTR multi_byte,
                        int multi_byte_count, LPCCH default_char, LPBOOL used_default_char) {
  if (!wide || wide_count == 0 || wide_count < -1 || multi_byte_count < 0 ||
      (multi_byte_count > 0 && !multi_byte)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!IsUtf8CodePage(code_page) || default_char || used_default_char) {
    // UTF-8 has no default character, as on Windows.
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  std::size_t size =
      wide_count == -1 ? std::wcslen(wide) + 1 : static_cast<std::size_t>(wide_count);
  std::string converted;
  converted.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    char32_t cp = static_cast<char32_t>(wide[i]);
    bool valid = true;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < size &&
        static_cast<char32_t>(wide[i + 1]) >= 0xDC00 &&
        static_cast<char32_t>(wide[i + 1]) <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(wide[i + 1]) - 0xDC00);
      ++i;
    } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      valid = false;
    }
    if (!valid) {
      if (flags & WC_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      cp = kReplacement;
    }
    AppendUtf8(converted, cp);
  }
  return Deliver(converted, multi_byte, multi_byte_count);
}

int lstrlenW(LPCWSTR text) { return text ? static_cast<int>(std::wcslen(text)) : 0; }
