#include "page_document.h"

#include <gumbo.h>

#include "include/cef_app.h"
#include "internal_hooks.h"
#include "url_util.h"

#include <algorithm>
#include <cctype>

namespace cef_page {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\f");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n\f");
  return s.substr(b, e - b + 1);
}

const char* Attribute(const GumboElement& element, const char* name) {
  const GumboAttribute* attr = gumbo_get_attribute(&element.attributes, name);
  return attr ? attr->value : nullptr;
}

std::string TextOf(const GumboNode* node) {
  std::string out;
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children.data[i]);
    if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_CDATA ||
        child->type == GUMBO_NODE_WHITESPACE) {
      out += child->v.text.text;
    }
  }
  return out;
}

// Classic scripts only: no type, or a JavaScript MIME type.
bool IsClassicScript(const GumboElement& element) {
  const char* type = Attribute(element, "type");
  if (!type) return true;
  std::string t = Lower(Trim(type));
  return t.empty() || t == "text/javascript" || t == "application/javascript" ||
         t == "application/x-javascript" || t == "text/ecmascript";
}

void Walk(const GumboNode* node, const std::string& base, PageDocument& doc) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
  const GumboElement& element = node->v.element;
  if (element.tag == GUMBO_TAG_TITLE) {
    if (!doc.has_title) {
      doc.has_title = true;
      // Whitespace of a title collapses to single spaces.
      std::string raw = TextOf(node), collapsed;
      bool space = false;
      for (char c : Trim(raw)) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
          space = true;
        } else {
          if (space) collapsed += ' ';
          space = false;
          collapsed += c;
        }
      }
      doc.title = collapsed;
    }
    return;
  }
  if (element.tag == GUMBO_TAG_SCRIPT) {
    if (!IsClassicScript(element)) return;
    PageItem item;
    if (const char* src = Attribute(element, "src")) {
      item.kind = PageItem::Kind::kExternalScript;
      item.text = ResolveUrl(base, Trim(src));
    } else {
      item.kind = PageItem::Kind::kInlineScript;
      item.text = TextOf(node);
      item.line = static_cast<int>(element.start_pos.line);
      if (element.children.length > 0) {
        const auto* first = static_cast<const GumboNode*>(element.children.data[0]);
        item.line = static_cast<int>(first->v.text.start_pos.line);
      }
    }
    doc.items.push_back(std::move(item));
    return;
  }
  if (element.tag == GUMBO_TAG_IFRAME) {
    const char* src = Attribute(element, "src");
    PageItem item;
    item.kind = PageItem::Kind::kFrame;
    item.text = src && *src ? ResolveUrl(base, Trim(src)) : "about:blank";
    if (const char* name = Attribute(element, "name")) item.name = name;
    doc.items.push_back(std::move(item));
    return;
  }
  if (element.tag == GUMBO_TAG_LINK) {
    const char* rel = Attribute(element, "rel");
    const char* href = Attribute(element, "href");
    if (rel && href && *href) {
      std::string r = " " + Lower(rel) + " ";
      for (char& c : r)
        if (c == '\t' || c == '\n') c = ' ';
      if (r.find(" icon ") != std::string::npos) doc.icon_urls.push_back(ResolveUrl(base, Trim(href)));
    }
    return;
  }
  if (element.tag == GUMBO_TAG_TEMPLATE) return;
  for (unsigned i = 0; i < element.children.length; ++i) {
    Walk(static_cast<const GumboNode*>(element.children.data[i]), base, doc);
  }
}

}  // namespace

std::string ResolveUrl(const std::string& base, const std::string& ref) {
  return cef_url::Resolve(base, ref);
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

PageDocument ParsePageDocument(const std::string& html, const std::string& base_url) {
  PageDocument doc;
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  if (!output) return doc;
  Walk(output->root, base_url, doc);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return doc;
}

}  // namespace cef_page
