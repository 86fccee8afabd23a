/*
 * Provides text conversion, the mapping from page addresses to window kinds, and two small helpers
 * for file extensions and scaling. Case folding covers ASCII only and does not depend on the
 * locale. UTF-8 input is checked strictly and raises ConversionError when malformed. Address
 * checks combine a prefix comparison with a look at the following character, so that a longer host
 * name sharing the prefix does not match.
 */
#include "browser/util.h"

#include <cmath>

#include "browser/app_constants.h"
#include "win/error.h"
#include "win/strings.h"

namespace orvik {

std::string ToLower(std::string_view text) {
  std::string out(text);
  // Bytes of multi-byte UTF-8 characters lie outside A to Z and pass unchanged.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::wstring ToLowerWide(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return out;
}

// Looks for the text inside each element, not for an equal element: "cam" matches "My Camera". An
// empty text matches as soon as the list has one element.
bool ListContainsIgnoreCase(const std::vector<std::wstring>& list, const std::wstring& text) {
  const std::wstring needle = ToLowerWide(text);
  for (const std::wstring& element : list) {
    if (ToLowerWide(element).find(needle) != std::wstring::npos) return true;
  }
  return false;
}

std::wstring Utf8ToWide(std::string_view text) {
  // MultiByteToWideChar fails on a length of 0, which would be reported below as invalid text.
  if (text.empty()) return {};
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw ConversionError("text too long to convert");
  const int size = static_cast<int>(text.size());
  // The first call only measures. The flag makes malformed bytes an error where they would
  // otherwise be replaced, and the explicit length keeps a terminator out of the count.
  int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (needed == 0) throw ConversionError("invalid UTF-8 text");
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), needed) !=
      needed)
    throw ConversionError("invalid UTF-8 text");
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = static_cast<char32_t>(text[i]);
    // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600, written below as F0 9F 98 80. The extra increment skips the second half.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
      char32_t next = static_cast<char32_t>(text[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    if (cp > 0x10FFFF) cp = 0xFFFD;  // only possible with 32-bit wchar_t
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
  return out;
}

std::size_t Utf16Length(std::wstring_view text) {
  std::size_t units = 0;
  // With a 16-bit wchar_t this equals the number of elements, as a pair already takes two; only a
  // 32-bit wchar_t needs the 2.
  for (wchar_t c : text) units += static_cast<char32_t>(c) > 0xFFFF ? 2 : 1;
  return units;
}

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr shortens the count to the text's length, so a text shorter than the prefix simply
  // compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

// True when `rest` is empty or begins where a host or path segment ends.
bool AtBoundary(std::string_view rest, std::string_view boundaries) {
  return rest.empty() || boundaries.find(rest.front()) != std::string_view::npos;
}

bool IsLocalhost(std::string_view url) {
  // A port, path, query or fragment may follow, but a further letter or dot means another host.
  // The second substr is reached only when the prefix matched, so its offset is within the text.
  return StartsWith(url, kLocalhostUrl) &&
         AtBoundary(url.substr(std::string_view(kLocalhostUrl).size()), ":/?#");
}

// The address without its "http://" or "https://" scheme; empty for any other scheme.
std::string_view WithoutHttpScheme(std::string_view url) {
  for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
    if (StartsWith(url, scheme)) return url.substr(scheme.size());
  }
  return {};
}

bool IsWebAppTalkAddress(std::string_view url, const std::string& talk_address) {
  // An empty prefix would match any address, so a missing setting has to be refused here.
  if (talk_address.empty()) return false;
  std::string_view rest = WithoutHttpScheme(url);
  return StartsWith(rest, talk_address) && AtBoundary(rest.substr(talk_address.size()), "/?#");
}

bool IsOnWebAppHost(std::string_view url, const std::string& talk_address) {
  // The part before the first slash, or the whole text if there is none. Unlike the talk address
  // check, a port may follow it.
  std::string_view host = std::string_view(talk_address).substr(0, talk_address.find('/'));
  if (host.empty()) return false;
  std::string_view rest = WithoutHttpScheme(url);
  return StartsWith(rest, host) && AtBoundary(rest.substr(host.size()), ":/?#");
}

}  // namespace

// Each address must begin with its page's address (the talk address right after the scheme),
// and "remote.html" counts only on the application's own hosts, so that an outside address
// cannot make itself an application window by carrying one of these texts elsewhere.
WindowKind GetInternalPageKind(std::string_view url) {
  const std::string talk_address = kWebAppTalkAddress.value();
  // The first match decides. The remote page is tested before the general localhost rule, which
  // would otherwise make a locally served remote page a main window.
  if (StartsWith(url, kMiniRemoteUrlPrefix)) return WindowKindMiniRemote;
  if (url.find(kRemotePageName) != std::string_view::npos &&
      (StartsWith(url, kInternalOrigin) || IsLocalhost(url) || IsOnWebAppHost(url, talk_address)))
    return WindowKindMiniRemote;
  if (StartsWith(url, kBroadcastWindowUrl)) return WindowKindBroadcast;
  if (StartsWith(url, kScreenSharePickerUrlPrefix)) return WindowKindOwnedPopup;
  if (StartsWith(url, kStreamDeckPromptUrlPrefix)) return WindowKindOwnedPopup;
  if (IsWebAppTalkAddress(url, talk_address)) return WindowKindMain;
  if (IsLocalhost(url)) return WindowKindMain;
  if (StartsWith(url, kApiTesterUrl)) return WindowKindApiTester;
  // Anything not recognized is treated as an outside page.
  return WindowKindExternal;
}

std::string GetFileExtension(std::string_view path) {
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  // The dot is left out: "a.tar.gz" gives "gz". A trailing dot gives an empty text, the same as no
  // dot.
  return std::string(path.substr(dot + 1));
}

int ScaleFloor(int value, float factor) {
  // Rounds toward negative infinity, which differs from a plain cast below zero: -3 * 1.5 = -4.5
  // becomes -5, not -4.
  return static_cast<int>(std::floor(static_cast<float>(value) * factor));
}

}  // namespace orvik
