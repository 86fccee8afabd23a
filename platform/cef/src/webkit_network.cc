#include "webkit_network.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "browser_impl.h"
#include "include/base/cef_logging.h"
#include "include/wrapper/cef_closure_task.h"
#include "request_impl.h"
#include "resource_loader.h"
#include "webkit_engine.h"
#include "webkit_tls.h"

namespace cef_page::webkit {
namespace {

std::mutex g_mutex;
std::map<uint64_t, int> g_pages;     // page id -> browser id
std::map<int, int> g_last_errors;    // browser id -> error
std::unique_ptr<NetworkProxy> g_proxy;
std::unique_ptr<LocalAuthority> g_authority;
std::mutex g_trust_mutex;
std::set<std::string> g_trusted;  // hosts whose certificate the engine trusts

// A tunnel to a secure host ends here with a certificate of the run's own authority.
std::string TunnelTo(const std::string& host) {
  std::string pem;
  std::string credentials = g_authority ? g_authority->ServerCredentials(host, &pem) : "";
  if (credentials.empty()) return "";
  std::lock_guard<std::mutex> lock(g_trust_mutex);
  if (!g_trusted.count(host)) {
    if (!TrustCertificate(host, pem)) return "";
    g_trusted.insert(host);
  }
  return credentials;
}
// Whether a response header goes on to the engine: not what the network service sets itself (type,
// length, encoding of the decoded body, caching, redirects), not the connection's own, not
// challenges (the client answers them here) and not cookies (they stay in the client's store).
bool PassedToEngine(const std::string& name) {
  static const char* const kKept[] = {
      "content-type", "content-length", "content-encoding", "content-disposition", "transfer-encoding",
      "connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "proxy-connection", "te",
      "trailer", "upgrade", "www-authenticate", "cache-control", "expires", "pragma", "location", "set-cookie", "set-cookie2"};
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.empty() || lower.find_first_of(" \t\r\n:") != std::string::npos) return false;
  for (const char* kept : kKept)
    if (lower == kept) return false;
  return true;
}

std::atomic<bool> g_stopping{false};
// The key the web processes add to each page's mark (X-Orvik-Page: "<page id> <key>"); set while
// the engine runs.
std::string g_page_key;

// 32 random hexadecimal digits.
std::string RandomKey() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The page a request is marked with; 0 when the mark is missing or does not carry the key (a
// page's own header, or one from outside the engine's web processes).
uint64_t MarkedPage(const std::string& mark) {
  const size_t space = mark.find(' ');
  const std::string key = space == std::string::npos ? std::string() : mark.substr(space + 1);
  if (g_page_key.empty() || key.size() != g_page_key.size() ||
      CRYPTO_memcmp(key.data(), g_page_key.data(), key.size()) != 0)
    return 0;
  return std::strtoull(mark.substr(0, space).c_str(), nullptr, 10);
}

// Headers that belong to the hop to the proxy, or that the extension added for it.
bool IsHopHeader(const std::string& lower) {
  return lower == "proxy-connection" || lower == "connection" || lower == "keep-alive" ||
         lower == "x-orvik-page" || lower == "x-orvik-frame" || lower == "x-orvik-frame-id" ||
         lower == "x-orvik-frame-new" || lower == "host" || lower == "content-length" || lower == "te" ||
         lower == "upgrade" || lower == "proxy-authorization";
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Navigations let go and not yet asked for, per browser: address (without its fragment) and
// user gesture, oldest first.
constexpr size_t kMaxNotedNavigations = 64;
std::map<int, std::deque<std::pair<std::string, bool>>> g_navigations;
// Navigations taken from those and not yet answered by OnBeforeBrowse: their load's start waits
// for the answer too.
std::multimap<int, std::string> g_asking;

std::string WithoutFragment(const std::string& url) { return url.substr(0, url.find('#')); }

// A document OnBeforeBrowse cancelled, per browser: the engine's network stack sends a request
// whose connection closed unanswered again, and those are refused too, until the page navigates
// there anew or kRefusalKept has passed.
constexpr auto kRefusalKept = std::chrono::seconds(10);
struct Refusal {
  std::string url;
  std::chrono::steady_clock::time_point until;
};
std::map<int, Refusal> g_refused;

// Redirects the network service answered, per browser: target address -> redirects of the load
// that leads there. The engine follows each one through here, so a load's count goes on at its
// target; a target served without redirecting ends its load's count.
struct RedirectCount {
  int redirects = 0;
  std::chrono::steady_clock::time_point until;
};
constexpr size_t kMaxRedirectTargets = 64;
std::map<int, std::map<std::string, RedirectCount>> g_redirects;

// Redirects that led to `url` (0 for a load that starts there).
int RedirectsTo(int browser_id, const std::string& url) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto browser = g_redirects.find(browser_id);
  if (browser == g_redirects.end()) return 0;
  auto it = browser->second.find(WithoutFragment(url));
  if (it == browser->second.end()) return 0;
  if (std::chrono::steady_clock::now() >= it->second.until) {
    browser->second.erase(it);
    return 0;
  }
  return it->second.redirects;
}

// Counts a redirect to `target` (redirects > 0), or ends the count at `url` (0).
void NoteRedirects(int browser_id, const std::string& url, int redirects) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto& targets = g_redirects[browser_id];
  if (redirects == 0) {
    targets.erase(WithoutFragment(url));
    if (targets.empty()) g_redirects.erase(browser_id);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  for (auto it = targets.begin(); it != targets.end();) it = it->second.until <= now ? targets.erase(it) : std::next(it);
  if (targets.size() >= kMaxRedirectTargets) targets.erase(targets.begin());
  targets[WithoutFragment(url)] = {redirects, now + kRefusalKept};
}

bool TakeRefusal(int browser_id, const std::string& url) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_refused.find(browser_id);
  if (it == g_refused.end()) return false;
  if (std::chrono::steady_clock::now() >= it->second.until) {
    g_refused.erase(it);
    return false;
  }
  return it->second.url == url;
}

bool TakeNavigation(int browser_id, const std::string& url, bool* user_gesture) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_navigations.find(browser_id);
  if (it == g_navigations.end()) return false;
  std::string wanted = WithoutFragment(url);
  for (auto n = it->second.begin(); n != it->second.end(); ++n) {
    if (n->first != wanted) continue;
    *user_gesture = n->second;
    it->second.erase(n);
    if (it->second.empty()) g_navigations.erase(it);
    g_asking.emplace(browser_id, wanted);
    return true;
  }
  return false;
}

void AnsweredNavigation(int browser_id, const std::string& url) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string wanted = WithoutFragment(url);
  auto [first, last] = g_asking.equal_range(browser_id);
  for (auto it = first; it != last; ++it) {
    if (it->second != wanted) continue;
    g_asking.erase(it);
    return;
  }
}

}  // namespace

bool NavigationNoted(int browser_id, const std::string& url) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string wanted = WithoutFragment(url);
  auto [first, last] = g_asking.equal_range(browser_id);
  for (auto a = first; a != last; ++a)
    if (a->second == wanted) return true;
  auto it = g_navigations.find(browser_id);
  if (it == g_navigations.end()) return false;
  for (auto& n : it->second)
    if (n.first == wanted) return true;
  return false;
}

void NoteNavigation(int browser_id, const std::string& url, bool user_gesture) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto refused = g_refused.find(browser_id);
  if (refused != g_refused.end() && refused->second.url == WithoutFragment(url)) g_refused.erase(refused);
  auto& noted = g_navigations[browser_id];
  noted.emplace_back(WithoutFragment(url), user_gesture);
  if (noted.size() > kMaxNotedNavigations) noted.pop_front();
}

void RegisterPage(uint64_t page_id, int browser_id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_pages[page_id] = browser_id;
}

void UnregisterPage(uint64_t page_id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_pages.find(page_id);
  if (it == g_pages.end()) return;
  g_last_errors.erase(it->second);
  g_navigations.erase(it->second);
  g_asking.erase(it->second);
  g_refused.erase(it->second);
  g_redirects.erase(it->second);
  g_pages.erase(it);
}

int TakeLastError(int browser_id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_last_errors.find(browser_id);
  if (it == g_last_errors.end()) return ERR_NONE;
  int error = it->second;
  g_last_errors.erase(it);
  return error;
}

ProxyResponse AnswerRequest(const ProxyRequest& in) {
  int browser_id = 0;
  {
    const uint64_t page = MarkedPage(in.Header("X-Orvik-Page"));
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = page ? g_pages.find(page) : g_pages.end();
    if (it != g_pages.end()) browser_id = it->second;
  }
  CefRefPtr<BrowserImpl> browser = browser_id ? FindBrowser(browser_id) : nullptr;
  // Documents are asked for as HTML first; everything else is a sub-resource.
  bool navigation = Lower(in.Header("Accept")).rfind("text/html", 0) == 0;
  // A frame's document: as the page's web process marked it, else as the engine names it in its
  // fetch metadata (trustworthy origins only).
  std::string dest = Lower(in.Header("Sec-Fetch-Dest"));
  std::string mark = in.Header("X-Orvik-Frame");
  bool subframe = navigation && (mark == "sub" || (mark.empty() && (dest == "iframe" || dest == "frame")));
  if (navigation && browser_id && TakeRefusal(browser_id, in.url)) {
    ProxyResponse refused;
    refused.drop = true;
    return refused;
  }
  if (navigation && !subframe && browser_id) {
    // A new main document: an error of an earlier load is not this one's.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_last_errors.erase(browser_id);
  }
  // A navigation the engine let go asks OnBeforeBrowse now, for the frame that navigates: the main
  // frame, a frame inside the page that leaves its document, or a new one.
  bool user_gesture = false;
  bool asks = navigation && browser && TakeNavigation(browser_id, in.url, &user_gesture);
  CefRefPtr<BrowserFrame> subframe_target;
  if (subframe && browser) subframe_target = browser->ViewRequestFrame(in.Header("X-Orvik-Frame-Id"), in.Header("X-Orvik-Frame-New"),
                                                      in.Header("Referer"));
  CefRefPtr<CefRequest> request = MakeRequest(
      in.url, subframe ? RT_SUB_FRAME : navigation ? RT_MAIN_FRAME : RT_SUB_RESOURCE,
      navigation ? (subframe ? (user_gesture ? TT_MANUAL_SUBFRAME : TT_AUTO_SUBFRAME) : TT_EXPLICIT) : TT_LINK);
  request->SetMethod(in.method);
  CefRequest::HeaderMap headers;
  for (auto& [k, v] : in.headers)
    if (!IsHopHeader(Lower(k))) headers.insert({k, v});
  request->SetHeaderMap(headers);
  if (!in.body.empty()) {
    CefRefPtr<CefPostData> post = CefPostData::Create();
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(in.body.size(), in.body.data());
    post->AddElement(element);
    request->SetPostData(post);
  }
  // A document is its frame's; a sub-resource is the frame's whose document asked for it.
  CefRefPtr<CefFrame> frame;
  if (subframe_target)
    frame = subframe_target.get();
  else if (browser)
    frame = navigation ? browser->GetMainFrame() : CefRefPtr<CefFrame>(browser->ViewResourceFrame(in.Header("Referer")).get());
  CefRefPtr<CefClient> client = browser ? browser->GetClient() : nullptr;
  FetchResult r;
  if (asks && client) {
    CefRefPtr<CefRequestHandler> rh = client->GetRequestHandler();
    bool cancel = false;
    std::string url = in.url;
    auto ask = [&] {
      cancel = !browser->closed() && rh && rh->OnBeforeBrowse(browser.get(), frame, request, user_gesture, false);
      AnsweredNavigation(browser_id, url);
      if (!subframe) browser->OnViewMainBrowseAsked(url, cancel);
    };
    if (!RunOnUiThread(ask, [] { return g_stopping.load(); })) {
      cancel = true;
      AnsweredNavigation(browser_id, url);
    }
    if (cancel) {
      r.error = ERR_ABORTED;
      std::lock_guard<std::mutex> lock(g_mutex);
      g_refused[browser_id] = {in.url, std::chrono::steady_clock::now() + kRefusalKept};
    }
  } else if (asks) {
    AnsweredNavigation(browser_id, in.url);
  }
  // Redirects go back to the engine, which asks for the new address through here again.
  if (r.error == ERR_NONE)
    // A load of a browser that closes is cancelled (its handler's Cancel runs on the IO thread).
    r = Fetch(browser.get(), frame, client, request, navigation,
              [browser] { return g_stopping.load() || (browser && browser->closed()); }, true);
  if (browser_id && r.error == ERR_NONE) {
    // The engine follows each redirect through here: the load's redirects are counted across them.
    const int redirects = r.redirect_url.empty() ? 0 : RedirectsTo(browser_id, in.url) + 1;
    if (redirects > kMaxRedirects) {
      // Kept at the limit for a while: the engine's retry of the address fails the same way.
      r = FetchResult();
      r.error = ERR_TOO_MANY_REDIRECTS;
    } else {
      NoteRedirects(browser_id, redirects ? r.redirect_url : in.url, redirects);
    }
  }
  ProxyResponse out;
  // A new frame's object stands for it until its document arrives (then it is the page's own).
  if (r.error == ERR_NONE && subframe_target && !browser->FindFrame(subframe_target->id())) subframe_target->Detach();
  if (r.error != ERR_NONE) {
    if (subframe && browser) {
      // Not the main frame's error: the frame's own, told apart.
      int error = r.error;
      std::string url = in.url;
      CefPostTask(TID_UI, base::OnceClosure([browser, url, error, subframe_target] {
                    browser->OnViewSubframeFailed(url, error, subframe_target);
                  }));
    } else if (browser_id) {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_last_errors[browser_id] = r.error;
    }
    out.drop = true;
    return out;
  }
  if (!r.redirect_url.empty()) {
    out.status = r.status;
    out.headers.emplace_back("Location", r.redirect_url);
    out.headers.emplace_back("Cache-Control", "no-store");
    return out;
  }
  out.status = r.status ? r.status : 200;
  out.status_text = r.status_text;
  std::string type = r.mime_type.empty() ? "text/html" : r.mime_type;
  if (!r.charset.empty()) type += "; charset=" + r.charset;
  out.headers.emplace_back("Content-Type", type);
  // The engine names a download after it.
  if (!r.content_disposition.empty() && r.content_disposition.find_first_of("\r\n") == std::string::npos)
    out.headers.emplace_back("Content-Disposition", r.content_disposition);
  // The response's own policy headers (CSP, frame options, CORS, referrer policy...) are the
  // engine's to enforce.
  for (auto& [name, value] : r.headers)
    if (PassedToEngine(name) && value.find_first_of("\r\n") == std::string::npos) out.headers.emplace_back(name, value);
  // Every load comes back to the network service.
  out.headers.emplace_back("Cache-Control", "no-store");
  out.body = std::move(r.body);
  return out;
}

// ORVIK_RENDERER_MODULE, else "orvik_renderer_app.so" beside the running executable when it is
// there, else none.
static std::string RendererModule() {
  if (const char* module = std::getenv("ORVIK_RENDERER_MODULE")) return module;
  std::error_code error;
  const std::filesystem::path beside =
      std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "orvik_renderer_app.so";
  return !error && std::filesystem::exists(beside, error) ? beside.string() : std::string();
}

bool StartEngine() {
  g_stopping = false;
  g_authority = std::make_unique<LocalAuthority>();
  // Only this process's engine may use the proxy, and only its web processes name a page.
  EngineOptions options{"", "", {}, RendererModule(), "engine", RandomKey(), RandomKey()};
  if (options.proxy_password.empty() || options.page_key.empty()) {
    LOG(ERROR) << "No random key for the network service";
    return false;
  }
  g_page_key = options.page_key;
  g_proxy = std::make_unique<NetworkProxy>(AnswerRequest, TunnelTo);
  g_proxy->RequireCredentials(options.proxy_user, options.proxy_password);
  if (!g_proxy->Start()) {
    LOG(ERROR) << "The network service could not listen on the loopback address";
    g_proxy.reset();
    return false;
  }
  options.proxy_url = g_proxy->url();
  if (!Start(options)) {
    g_proxy->Stop();
    g_proxy.reset();
    return false;
  }
  return true;
}

uint16_t ProxyPort() { return g_proxy ? g_proxy->port() : 0; }

void StopEngine() {
  g_stopping = true;
  Stop();
  if (g_proxy) g_proxy->Stop();
  g_proxy.reset();
  g_authority.reset();
  g_page_key.clear();
  {
    std::lock_guard<std::mutex> lock(g_trust_mutex);
    g_trusted.clear();
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_pages.clear();
  g_last_errors.clear();
  g_navigations.clear();
  g_asking.clear();
  g_refused.clear();
  g_redirects.clear();
}

}  // namespace cef_page::webkit
