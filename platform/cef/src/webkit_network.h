// The network service of the web engine: the proxy's requests go through the same path as the
// stand-in's own loads (scheme handler factories and the client's resource request handler chain
// on the IO thread, else libcurl), for the browser whose page asked.
#pragma once

#include <cstdint>
#include <string>

#include "include/cef_browser.h"
#include "webkit_proxy.h"

namespace cef_page::webkit {

// The page (the engine's page id) of a browser; a request marked with that page is the browser's.
void RegisterPage(uint64_t page_id, int browser_id);
void UnregisterPage(uint64_t page_id);

// The error of the last failed request of a browser's page (ERR_NONE when none), taken.
int TakeLastError(int browser_id);

// A navigation the engine let go (UI thread); its document's request asks OnBeforeBrowse, for
// the frame the page's web process names, when it reaches the network service.
void NoteNavigation(int browser_id, const std::string& url, bool user_gesture);
// True while such a navigation to `url` has not reached the network service.
bool NavigationNoted(int browser_id, const std::string& url);

// Answers a request of the engine (on the proxy's connection thread).
ProxyResponse AnswerRequest(const ProxyRequest& request);

// The engine is used unless ORVIK_PAGE_ENGINE names another ("builtin") or a test chose.
bool EngineChosen();
void ChooseEngine(bool webkit);

// Starts the proxy and the engine (at CefInitialize) and stops them (at CefShutdown).
bool StartEngine();
void StopEngine();

}  // namespace cef_page::webkit
