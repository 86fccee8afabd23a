// Text of the embedded browser's interfaces: stored as UTF-16, converted to and from UTF-8 and
// wide text (wchar_t of either width).
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

class CefString {
 public:
  using char_type = char16_t;
  using string_type = std::u16string;

  CefString() = default;
  CefString(const std::u16string& s) : str_(s) {}
  CefString(std::u16string&& s) : str_(std::move(s)) {}
  CefString(const char16_t* s) : str_(s ? s : u"") {}
  CefString(const char16_t* s, std::size_t length) : str_(s ? std::u16string(s, length) : u"") {}
  CefString(const std::string& utf8) { FromString(utf8); }
  CefString(const char* utf8) { FromString(utf8 ? std::string_view(utf8) : std::string_view()); }
  CefString(std::string_view utf8) { FromString(utf8); }
  CefString(const std::wstring& wide) { FromWString(wide); }
  CefString(const wchar_t* wide) { FromWString(wide ? std::wstring_view(wide) : std::wstring_view()); }

  // UTF-8 form; invalid UTF-16 becomes U+FFFD.
  std::string ToString() const;
  // Wide form: one unit per code point where wchar_t is 32-bit, UTF-16 otherwise.
  std::wstring ToWString() const;
  const std::u16string& ToString16() const { return str_; }

  // Replace the contents; invalid input sequences become U+FFFD.
  void FromString(std::string_view utf8);
  void FromWString(std::wstring_view wide);
  void FromString16(std::u16string_view s) { str_.assign(s); }
  void FromASCII(const char* ascii) { FromString(ascii ? ascii : ""); }

  operator std::string() const { return ToString(); }
  operator std::wstring() const { return ToWString(); }
  operator std::u16string() const { return str_; }

  const char16_t* c_str() const { return str_.c_str(); }
  // Length in UTF-16 units.
  std::size_t length() const { return str_.size(); }
  std::size_t size() const { return str_.size(); }
  bool empty() const { return str_.empty(); }
  void clear() { str_.clear(); }
  int compare(const CefString& other) const { return str_.compare(other.str_); }

  bool operator==(const CefString& other) const { return str_ == other.str_; }
  std::strong_ordering operator<=>(const CefString& other) const { return str_ <=> other.str_; }

 private:
  std::u16string str_;
};

inline bool operator==(const CefString& a, const char* b) { return a == CefString(b); }
inline bool operator==(const CefString& a, const std::string& b) { return a == CefString(b); }
inline bool operator==(const CefString& a, const wchar_t* b) { return a == CefString(b); }
inline bool operator==(const CefString& a, const std::wstring& b) { return a == CefString(b); }
inline bool operator==(const CefString& a, const char16_t* b) { return a == CefString(b); }

inline std::ostream& operator<<(std::ostream& os, const CefString& s) { return os << s.ToString(); }

template <>
struct std::hash<CefString> {
  std::size_t operator()(const CefString& s) const { return std::hash<std::u16string>()(s.ToString16()); }
};

// UTF conversions shared by the stand-in.
namespace cef_internal {
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
std::u16string WideToUtf16(std::wstring_view wide);
std::wstring Utf16ToWide(std::u16string_view utf16);
}  // namespace cef_internal
