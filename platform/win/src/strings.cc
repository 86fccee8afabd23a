/*
 * Converts text between UTF-8 and wide characters under the calling rules of the Windows
 * functions. Both directions check pointers and counts, then the code page, then the flags,
 * convert the whole text into a temporary string, and let Deliver size or copy it. Failures return
 * 0 with the last error set. A caller can therefore ask for the size with a zero count first and
 * call again with a buffer of that size.
 */
#include "win/strings.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>

#include "win/error.h"

#include "utf_internal.h"

namespace {

// The system's default code pages are treated as UTF-8 too; other pages are refused by both
// converters.
bool IsUtf8CodePage(UINT code_page) {
  return code_page == CP_UTF8 || code_page == CP_ACP || code_page == CP_OEMCP ||
         code_page == CP_THREAD_ACP;
}

// Copies a converted text into the caller's buffer with the Windows size rules; none: the text
// held an invalid sequence and the caller asked to fail on one.
template <typename Char>
int Deliver(const std::optional<std::basic_string<Char>>& text, Char* buffer, int buffer_count) {
  if (!text) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  const std::basic_string<Char>& converted = *text;
  // The length is returned as an int, so a longer result could not be reported.
  if (converted.size() > static_cast<std::size_t>(INT_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int needed = static_cast<int>(converted.size());
  // Size query: the buffer is not touched and may be null.
  if (buffer_count == 0) return needed;
  // An exact fit is accepted. A buffer that is too small is left unwritten, not partly filled.
  if (needed > buffer_count) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Counts are in characters, memcpy takes bytes. No terminator is added here; it is present only
  // if it was part of the converted input.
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
  // Any bit other than MB_ERR_INVALID_CHARS is refused rather than ignored.
  if (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // -1: the text ends at its terminator, which is converted too.
  std::size_t size = multi_byte_count == -1 ? std::strlen(multi_byte) + 1
                                            : static_cast<std::size_t>(multi_byte_count);
  std::optional<std::wstring> converted = orvik_win_internal::ConvertUtf8ToWide(
      std::string_view(multi_byte, size), (flags & MB_ERR_INVALID_CHARS)
                                              ? orvik_win_internal::InvalidText::kFail
                                              : orvik_win_internal::InvalidText::kReplace);
  return Deliver(converted, wide, wide_count);
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH wide, int wide_count, LPSTR multi_byte,
                        int multi_byte_count, LPCCH default_char, LPBOOL used_default_char) {
  // -1 is the only negative length allowed, and an empty input is an error, not an empty result.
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
  // With -1, a one-letter é is two wide characters counting its terminator and becomes three
  // bytes: two for the letter, one for the terminator.
  std::size_t size =
      wide_count == -1 ? std::wcslen(wide) + 1 : static_cast<std::size_t>(wide_count);
  std::optional<std::string> converted = orvik_win_internal::ConvertWideToUtf8(
      std::wstring_view(wide, size), (flags & WC_ERR_INVALID_CHARS)
                                         ? orvik_win_internal::InvalidText::kFail
                                         : orvik_win_internal::InvalidText::kReplace);
  return Deliver(converted, multi_byte, multi_byte_count);
}

// Null counts as length 0, and the terminator is not counted.
int lstrlenW(LPCWSTR text) { return text ? static_cast<int>(std::wcslen(text)) : 0; }
