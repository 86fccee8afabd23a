/*
 * Gives tests a view into the page code: recorded commands, open browsers and windows, the network
 * port, and pictures of what a browser shows. Calls that take a CefBrowser first map it by
 * identifier to the BrowserImpl behind it, and the picture and process calls go on from there to
 * its engine view. A null browser or a missing view gives an empty, false or zero result.
 */
#include "testing/cef_page_test_control.h"

#include "browser_impl.h"
#include "page_hooks.h"
#include "webkit_engine.h"
#include "webkit_network.h"

namespace cef_page_testing {

std::vector<std::string> TakeRecordedCommands(CefRefPtr<CefBrowser> browser) {
  if (!browser) return {};
  CefRefPtr<cef_page::BrowserImpl> impl = cef_page::FindBrowser(browser->GetIdentifier());
  // With no match by identifier, the passed object itself is used if it is a BrowserImpl. ViewOf
  // has no such second try.
  if (!impl) impl = dynamic_cast<cef_page::BrowserImpl*>(browser.get());
  return impl ? impl->TakeRecordedCommands() : std::vector<std::string>();
}

void SetRecording(bool on) { cef_page::SetRecording(on); }
bool IsRecording() { return cef_page::IsRecording(); }

size_t OpenBrowserCount() { return cef_page::AllBrowsers().size(); }

uint16_t NetworkServicePort() { return cef_page::webkit::ProxyPort(); }

namespace {
// Null covers three cases alike: no browser, none found under its identifier, and a browser
// without a view.
std::shared_ptr<cef_page::webkit::View> ViewOf(CefRefPtr<CefBrowser> browser) {
  if (!browser) return nullptr;
  CefRefPtr<cef_page::BrowserImpl> impl = cef_page::FindBrowser(browser->GetIdentifier());
  return impl ? impl->view() : nullptr;
}
}  // namespace

bool BrowserPicture(CefRefPtr<CefBrowser> browser, Picture* picture) {
  std::shared_ptr<cef_page::webkit::View> view = ViewOf(browser);
  cef_page::webkit::Picture p;
  // The snapshot goes into a local first, so the caller's picture is unchanged when this returns
  // false.
  if (!view || !view->Snapshot(&p)) return false;
  picture->width = p.width;
  picture->height = p.height;
  picture->pixels = std::move(p.pixels);
  return true;
}

bool WriteBrowserPicture(CefRefPtr<CefBrowser> browser, const std::string& png_path) {
  std::shared_ptr<cef_page::webkit::View> view = ViewOf(browser);
  cef_page::webkit::Picture p;
  // The order matters: the file is written only after a snapshot has succeeded.
  return view && view->Snapshot(&p) && cef_page::webkit::WritePng(p, png_path);
}

size_t EngineWindowCount() { return cef_page::webkit::OpenWindowCount(); }

int WebProcessId(CefRefPtr<CefBrowser> browser) {
  std::shared_ptr<cef_page::webkit::View> view = ViewOf(browser);
  // 0 stands for a browser that has no view.
  return view ? static_cast<int>(view->WebProcessId()) : 0;
}

}  // namespace cef_page_testing
