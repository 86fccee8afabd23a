/*
 * Supplies the user agent and language strings from the current CEF settings, read afresh on each
 * call, and hands URL resolution to cef_url.
 */
#include "page_document.h"

#include "include/cef_app.h"
#include "internal_hooks.h"
#include "url_util.h"

namespace cef_page {

std::string ResolveUrl(const std::string& base, const std::string& ref) {
  return cef_url::Resolve(base, ref);
}

std::string UserAgent() {
  CefSettings settings = cef_internal::CurrentSettings();
  // A full user_agent setting wins outright; the product setting below is then not looked at.
  if (!settings.user_agent.empty()) return settings.user_agent.ToString();
  // With neither setting, this product token lands between the "(KHTML, like Gecko)" part and the
  // Safari suffix.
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
