#include "page_document.h"

#include "include/cef_app.h"
#include "internal_hooks.h"

#include <algorithm>
#include <cctype>

namespace cef_page {
namespace {

std::string RemoveDotSegments(const std::string& path) {
  std::vector<std::string> out;
  size_t pos = 0;
  bool absolute = !path.empty() && path[0] == '/';
  bool trailing = false;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    std::string seg = path.substr(pos, next - pos);
    trailing = false;
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else if (seg == ".") {
      trailing = true;
    } else if (!seg.empty() || (next == path.size() && pos != 0)) {
      out.push_back(seg);
    }
    pos = next + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) result += '/';
    result += out[i];
  }
  if (trailing && !out.empty() && result.back() != '/') result += '/';
  return result;
}

}  // namespace

std::string ResolveUrl(const std::string& base, const std::string& ref) {
  // A reference with a scheme is absolute.
  size_t colon = ref.find(':');
  if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(ref[0]))) {
    bool scheme = true;
    for (size_t i = 0; i < colon; ++i) {
      char c = ref[i];
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
        scheme = false;
        break;
      }
    }
    if (scheme) return ref;
  }
  size_t scheme_end = base.find(':');
  if (scheme_end == std::string::npos) return ref;
  std::string scheme = base.substr(0, scheme_end + 1);
  if (ref.rfind("//", 0) == 0) return scheme + ref;

  std::string rest = base.substr(scheme_end + 1);
  std::string authority;
  std::string path_query = rest;
  if (rest.rfind("//", 0) == 0) {
    size_t end = rest.find_first_of("/?#", 2);
    authority = rest.substr(0, end);
    path_query = end == std::string::npos ? "" : rest.substr(end);
  }
  std::string base_path = path_query.substr(0, path_query.find_first_of("?#"));
  std::string base_query;
  if (size_t q = path_query.find('?'); q != std::string::npos) {
    base_query = path_query.substr(q, path_query.find('#', q) - q);
  }
  if (ref.empty()) return scheme + authority + base_path + base_query;
  if (ref[0] == '#') return scheme + authority + base_path + base_query + ref;
  if (ref[0] == '?') return scheme + authority + base_path + ref;

  std::string ref_path = ref.substr(0, ref.find_first_of("?#"));
  std::string ref_tail = ref.substr(ref_path.size());
  std::string merged;
  if (!ref_path.empty() && ref_path[0] == '/') {
    merged = ref_path;
  } else {
    size_t slash = base_path.rfind('/');
    merged = (slash == std::string::npos ? (authority.empty() ? "" : "/")
                                         : base_path.substr(0, slash + 1)) +
             ref_path;
  }
  return scheme + authority + RemoveDotSegments(merged) + ref_tail;
}

std::string UserAgent() {
  CefSettings settings = cef_internal::CurrentSettings();
  if (!settings.user_agent.empty()) return settings.user_agent.ToString();
  std::string product = settings.user_agent_product.empty() ? std::string("Chrome/131.0.0.0")
                                                            : settings.user_agent_product.ToString();
  return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) " + product +
         " Safari/537.36";
}

std::string AcceptLanguage() {
  CefSettings settings = cef_internal::CurrentSettings();
  return settings.accept_language_list.empty() ? std::string("en-US,en")
                                               : settings.accept_language_list.ToString();
}

}  // namespace cef_page
