/*
 * Percent-escapes URL text for narrow and wide callers. Both entry points reduce the text to
 * bytes, escape it one byte at a time, and pass the result to a shared routine that checks the
 * caller's buffer. The wide one goes through UTF-8 first, so a single character outside ASCII can
 * become several escapes.
 */
#include "win/url_escape.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "win/error.h"
#include "win/strings.h"

namespace {

bool MustEscape(unsigned char c, DWORD flags) {
  if (flags & URL_ESCAPE_SPACES_ONLY) return c == ' ';
  // Catches NUL before the strchr calls below, which would match it against their own terminator.
  if (c <= 0x20 || c >= 0x7F) return true;
  // "%" too: a literal percent sign left as it is would read back as an escape.
  if (std::strchr("\"<>%\\^[]`{|}", c)) return true;
  if ((flags & URL_ESCAPE_SEGMENT_ONLY) && std::strchr("#?/", c)) return true;
  return false;
}

std::string Escape(const std::string& bytes, DWORD flags) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (MustEscape(c, flags)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

template <typename Char>
HRESULT Deliver(const std::basic_string<Char>& escaped, Char* out, DWORD* length) {
  // The size needed counts the terminator, the size reported on success does not: "a b" becomes
  // "a%20b", so a length of 5 fails and is set to 6, while 6 succeeds and is set to 5.
  if (escaped.size() + 1 > *length) {
    *length = static_cast<DWORD>(escaped.size() + 1);
    return E_POINTER;
  }
  std::memcpy(out, escaped.c_str(), (escaped.size() + 1) * sizeof(Char));
  *length = static_cast<DWORD>(escaped.size());
  return S_OK;
}

}  // namespace

HRESULT UrlEscapeA(LPCSTR url, LPSTR escaped, DWORD* length, DWORD flags) {
  if (!url || !escaped || !length) return E_INVALIDARG;
  return Deliver(Escape(url, flags), escaped, length);
}

HRESULT UrlEscapeW(PCWSTR url, PWSTR escaped, DWORD* length, DWORD flags) {
  if (!url || !escaped || !length) return E_INVALIDARG;
  std::size_t size = std::wcslen(url);
  std::string bytes;
  // Empty text skips the conversion, and Deliver then writes just a terminator.
  if (size) {
    int n = WideCharToMultiByte(CP_UTF8, 0, url, static_cast<int>(size), nullptr, 0, nullptr,
                                nullptr);
    bytes.resize(static_cast<std::size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, url, static_cast<int>(size), bytes.data(), n, nullptr, nullptr);
  }
  std::string ascii = Escape(bytes, flags);  // plain ASCII after escaping
  return Deliver(std::wstring(ascii.begin(), ascii.end()), escaped, length);
}
