#include "testing/cef_page_test_control.h"

#include "browser_impl.h"
#include "page_hooks.h"

namespace cef_page_testing {

void SetRenderProcessHandler(CefRefPtr<CefRenderProcessHandler> handler) {
  cef_page::SetRenderProcessHandler(handler);
}

std::vector<std::string> TakeRecordedCommands(CefRefPtr<CefBrowser> browser) {
  if (!browser) return {};
  CefRefPtr<cef_page::BrowserImpl> impl = cef_page::FindBrowser(browser->GetIdentifier());
  if (!impl) impl = dynamic_cast<cef_page::BrowserImpl*>(browser.get());
  return impl ? impl->TakeRecordedCommands() : std::vector<std::string>();
}

void SetRecording(bool on) { cef_page::SetRecording(on); }
bool IsRecording() { return cef_page::IsRecording(); }

size_t OpenBrowserCount() { return cef_page::AllBrowsers().size(); }

}  // namespace cef_page_testing
