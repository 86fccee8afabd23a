// Fetching a resource as the browser does: the client's resource request handler chain and
// scheme handler factories on the IO thread, else HTTP(S) with libcurl.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_request.h"
#include "include/cef_response.h"

namespace cef_page {

struct FetchResult {
  int error = ERR_NONE;  // cef_errorcode_t
  int status = 0;
  std::string status_text;
  std::string mime_type;
  std::string charset;
  std::string body;
  std::string url;  // final URL after redirects
  std::string redirect_url;  // a redirect's resolved target
  std::string content_disposition;  // the response's header, for a download's name
  // Every header of the response as it came (the server's or the client handler's).
  std::vector<std::pair<std::string, std::string>> headers;
  // An external scheme the client let go to the operating system (OnProtocolExecution).
  bool os_execution_allowed = false;
};

// Redirects one load follows at most; one more fails it with ERR_TOO_MANY_REDIRECTS.
constexpr int kMaxRedirects = 10;

// Blocking; call it from a loader thread (never from TID_UI or TID_IO). `cancelled` is asked
// while waiting; a cancelled fetch ends with ERR_ABORTED and the handler's Cancel.
// With `return_redirects`, a redirect the handlers let go ends the fetch: the result has the
// redirect's status and `redirect_url` (its final target), for a caller that loads it itself.
FetchResult Fetch(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                  CefRefPtr<CefClient> client, CefRefPtr<CefRequest> request, bool is_navigation,
                  const std::function<bool()>& cancelled, bool return_redirects = false);

// Network emulation of a browser (the developer-tools protocol's network conditions): while
// offline, every request the network would answer fails as disconnected; what the client's
// handlers serve still loads. Any thread.
void SetNetworkOffline(int browser_id, bool offline);
bool NetworkOffline(int browser_id);

// Runs `fn` on the UI thread and waits (from a loader thread); false when the UI thread is gone
// or `cancelled` says so first.
bool RunOnUiThread(std::function<void()> fn, const std::function<bool()>& cancelled);

// The text of a network error code ("net::ERR_ABORTED"...).
std::string ErrorText(int error);

// Scheme and lower-cased host of an absolute URL.
void SplitSchemeHost(const std::string& url, std::string* scheme, std::string* host);

// Drops every registered factory (at shut-down).
void ClearSchemeFactories();

}  // namespace cef_page
