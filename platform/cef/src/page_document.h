#pragma once

#include <string>
#include <vector>

namespace cef_page {

// What the browser takes from a loaded HTML document: its title and, in document order, the
// scripts to run and the child frames to load.
struct PageItem {
  enum class Kind { kInlineScript, kExternalScript, kFrame };
  Kind kind = Kind::kInlineScript;
  std::string text;  // script source (inline) or the resolved URL (external script, frame)
  int line = 1;      // line of the script's first character in the document
  std::string name;  // frames: the name attribute
};

struct PageDocument {
  bool has_title = false;
  std::string title;
  std::vector<std::string> icon_urls;  // <link rel="icon"> in document order, resolved
  std::vector<PageItem> items;
};

// Parses `html` with an HTML5 parser; relative URLs are resolved against `base_url`.
PageDocument ParsePageDocument(const std::string& html, const std::string& base_url);

// The user agent of every request and of navigator.userAgent, from the settings.
std::string UserAgent();
// The Accept-Language of requests ("en-US,en" without a setting).
std::string AcceptLanguage();

// Resolves `ref` against the absolute URL `base` (RFC 3986, without percent normalisation).
std::string ResolveUrl(const std::string& base, const std::string& ref);

}  // namespace cef_page
