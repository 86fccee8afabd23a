/*
 * Turns a request into a FetchResult by letting the client's handlers act first and falling back
 * to curl, inline data or a blank page. Fetch loops with one address per pass: it asks the client,
 * picks a source, and starts over when FollowRedirect accepts a new address. Handler calls are
 * posted to the IO or UI thread while the loading thread blocks, so Fetch must not run on the IO
 * thread. Later answers arrive through small wait objects that poll a cancellation predicate.
 * Scheme factories, certificate exceptions and offline browser ids are process-wide, each set
 * behind its own mutex.
 */
#include "resource_loader.h"

#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <shellapi.h>

#include "include/base/cef_logging.h"
#include "include/cef_request_handler.h"
#include "include/cef_scheme.h"
#include "include/wrapper/cef_closure_task.h"
#include "page_document.h"
#include "url_util.h"
#include "x509_impl.h"

namespace cef_page {
namespace {

// 256 * 1,048,576 = 268,435,456 bytes, applied to the body held in memory whether it comes from
// curl or from a resource handler. Passing it ends the load with ERR_FILE_TOO_BIG.
constexpr size_t kMaxBody = 256u << 20;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::mutex g_schemes_mutex;
std::map<std::pair<std::string, std::string>, CefRefPtr<CefSchemeHandlerFactory>> g_schemes;

// An entry for the exact scheme and host wins over the scheme's general entry; null means that
// neither exists. The returned reference keeps the factory alive once the lock is released, so
// Create can be called without holding it.
CefRefPtr<CefSchemeHandlerFactory> FindFactory(const std::string& scheme, const std::string& host) {
  std::lock_guard<std::mutex> lock(g_schemes_mutex);
  auto it = g_schemes.find({scheme, host});
  if (it != g_schemes.end()) return it->second;
  it = g_schemes.find({scheme, ""});
  return it != g_schemes.end() ? it->second : nullptr;
}

// Runs `fn` on a thread and waits for it; false when that thread is gone.
bool RunOnThread(CefThreadId thread, std::function<void()> fn) {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  bool posted = CefPostTask(thread, base::OnceClosure([state, fn = std::move(fn)]() mutable {
                              fn();
                              std::lock_guard<std::mutex> lock(state->mutex);
                              state->done = true;
                              state->cv.notify_all();
                            }));
  if (!posted) return false;
  std::unique_lock<std::mutex> lock(state->mutex);
  // The predicate covers a task that finished before the wait began. There is no timeout, so the
  // caller must not be on `thread` itself: the posted task could not run while its own thread is
  // blocked here.
  state->cv.wait(lock, [&] { return state->done; });
  return true;
}

// The predicate is ignored and the wait lasts until `fn` has run. Callers depend on that, since
// their lambdas write to locals captured by reference.
bool RunOnIo(std::function<void()> fn, const std::function<bool()>&) { return RunOnThread(TID_IO, std::move(fn)); }

// Runs `fn` on the UI thread and waits for it; false when the UI thread is gone or the load is
// cancelled first (the UI thread may be the one waiting for this loader at shut-down).
bool RunOnUi(std::function<void()> fn, const std::function<bool()>& cancelled) {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  bool posted = CefPostTask(TID_UI, base::OnceClosure([state, fn = std::move(fn)]() mutable {
                              fn();
                              std::lock_guard<std::mutex> lock(state->mutex);
                              state->done = true;
                              state->cv.notify_all();
                            }));
  if (!posted) return false;
  std::unique_lock<std::mutex> lock(state->mutex);
  // Cancelling does not notify the condition variable, so the predicate is polled about every 50
  // ms. `done` is tested first, so finished work counts as done even if the load was cancelled
  // meanwhile.
  while (!state->done) {
    if (cancelled && cancelled()) return false;
    state->cv.wait_for(lock, std::chrono::milliseconds(50));
  }
  return true;
}

// A callback the handler continues or cancels from any thread.
class Signal : public CefCallback {
 public:
  enum class State { kPending, kContinued, kCancelled };
  void Continue() override { Set(State::kContinued); }
  void Cancel() override { Set(State::kCancelled); }
  // An answer given before this call is kept in state_ and returned at once. The state then goes
  // back to kPending so that the object can serve another wait. Of several answers before a wait,
  // the first one stands.
  State Wait(const std::function<bool()>& cancelled) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (state_ == State::kPending) {
      if (cancelled && cancelled()) return State::kCancelled;
      cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
    State s = state_;
    state_ = State::kPending;
    return s;
  }

 private:
  void Set(State s) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kPending) state_ = s;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  State state_ = State::kPending;
  IMPLEMENT_REFCOUNTING(Signal);
};

class ReadSignal : public CefResourceReadCallback {
 public:
  // Keeps the first value until Wait takes it; a second call before that changes nothing. The
  // separate flag is needed because zero and negative numbers are possible values too, so value_
  // alone cannot show whether an answer came.
  void Continue(int bytes_read) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!set_) {
      set_ = true;
      value_ = bytes_read;
    }
    cv_.notify_all();
  }
  // The value given to Continue, or ERR_ABORTED when cancelled.
  int Wait(const std::function<bool()>& cancelled) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!set_) {
      if (cancelled && cancelled()) return ERR_ABORTED;
      cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
    set_ = false;
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
  int value_ = 0;
  IMPLEMENT_REFCOUNTING(ReadSignal);
};

struct CefURLPartsLite {
  std::string origin;
  std::string host;  // lower-cased
  int port = 0;
};

// The origin ("scheme://host[:port]/"), host and port of an http(s) URL, default ports filled in.
CefURLPartsLite SplitPort(const std::string& url) {
  CefURLPartsLite out;
  std::optional<cef_url::UrlParts> parts = cef_url::Parse(url);
  if (!parts || !parts->has_authority) return out;
  out.host = parts->host;
  out.port = parts->port;
  // The port appears in the origin only if the URL spelled it out: host h with port text 8443
  // gives h:8443, while a default port is found in `port` alone.
  out.origin = parts->scheme + "://" + parts->host +
               (parts->port_text.empty() ? "" : ":" + parts->port_text) + "/";
  return out;
}

// A status of 0 is what a response starts with, so a handler that sets none counts as having
// answered 200. The header list is replaced, not extended.
void FillFromResponse(CefRefPtr<CefResponse> response, FetchResult& result) {
  result.status = response->GetStatus();
  if (result.status == 0) result.status = 200;
  result.status_text = response->GetStatusText().ToString();
  result.mime_type = Lower(response->GetMimeType().ToString());
  result.charset = response->GetCharset().ToString();
  result.content_disposition = response->GetHeaderByName("Content-Disposition").ToString();
  CefResponse::HeaderMap map;
  response->GetHeaderMap(map);
  result.headers.clear();
  for (auto& [name, value] : map) result.headers.emplace_back(name.ToString(), value.ToString());
}

// Drives a resource handler on the IO thread. Sets `redirect` when the handler redirects.
void DriveHandler(CefRefPtr<CefResourceHandler> handler, CefRefPtr<CefRequest> request,
                  CefRefPtr<CefResponse> response, FetchResult& result, std::string& redirect,
                  const std::function<bool()>& cancelled) {
  auto cancel = [&](int error) {
    RunOnIo([handler] { handler->Cancel(); }, nullptr);
    result.error = error;
  };
  CefRefPtr<Signal> open_cb = new Signal();
  bool handle = false, opened = false;
  RunOnIo([&] { opened = handler->Open(request, handle, open_cb.get()); }, nullptr);
  // Open has four outcomes. True with `handle` set goes straight on, true without it waits for
  // open_cb, and false with it cancels. False without it falls back to the older ProcessRequest,
  // which has a callback of its own.
  if (opened && !handle) {
    if (open_cb->Wait(cancelled) != Signal::State::kContinued) return cancel(ERR_ABORTED);
  } else if (!opened && handle) {
    return cancel(ERR_ABORTED);
  } else if (!opened && !handle) {
    CefRefPtr<Signal> process_cb = new Signal();
    bool processing = false;
    RunOnIo([&] { processing = handler->ProcessRequest(request, process_cb.get()); }, nullptr);
    if (!processing) return cancel(ERR_ABORTED);
    if (process_cb->Wait(cancelled) != Signal::State::kContinued) return cancel(ERR_ABORTED);
  }
  if (cancelled && cancelled()) return cancel(ERR_ABORTED);

  int64_t length = -1;
  CefString redirect_url;
  RunOnIo([&] { handler->GetResponseHeaders(response, length, redirect_url); }, nullptr);
  // A redirect leaves before the result is filled, so Fetch can begin its next pass without
  // clearing anything.
  if (!redirect_url.empty()) {
    redirect = redirect_url.ToString();
    return;
  }
  if (response->GetError() != ERR_NONE) {
    result.error = response->GetError();
    RunOnIo([handler] { handler->Cancel(); }, nullptr);
    return;
  }
  FillFromResponse(response, result);
  if (length == 0) return;

  std::vector<char> buffer(64 * 1024);
  CefRefPtr<ReadSignal> read_cb = new ReadSignal();
  bool legacy = false, first = true;
  for (;;) {
    if (cancelled && cancelled()) return cancel(ERR_ABORTED);
    int want = static_cast<int>(buffer.size());
    // A known length bounds the reads. For 100,000 bytes, full reads ask for 65,536 and then
    // 34,464, after which nothing is left and the loop returns. A negative length reads until the
    // handler reports the end.
    if (length > 0) {
      int64_t left = length - static_cast<int64_t>(result.body.size());
      if (left <= 0) return;
      want = static_cast<int>(std::min<int64_t>(want, left));
    }
    int n = 0;
    bool more = false;
    if (!legacy) {
      RunOnIo([&] { more = handler->Read(buffer.data(), want, n, read_cb.get()); }, nullptr);
      if (first && !more && n == -2) {
        legacy = true;  // Read not implemented: the legacy ReadResponse serves the body
        first = false;
        continue;
      }
      first = false;
      // True with no bytes means that the data comes later: the handler then passes the count, or
      // a negative error, to read_cb.
      if (more && n == 0) n = read_cb->Wait(cancelled);
      if (!more && n >= 0) return;  // complete
      if (n < 0) return cancel(n == ERR_ABORTED ? ERR_ABORTED : n);
    } else {
      // A fresh signal for each call, so that a late answer to an earlier ReadResponse cannot
      // release this wait.
      CefRefPtr<Signal> cb = new Signal();
      RunOnIo([&] { more = handler->ReadResponse(buffer.data(), want, n, cb.get()); }, nullptr);
      if (!more) {
        if (n < 0 && result.body.empty()) result.error = ERR_FAILED;
        return;
      }
      if (n == 0) {
        if (cb->Wait(cancelled) != Signal::State::kContinued) return cancel(ERR_ABORTED);
        continue;
      }
    }
    if (n > 0) {
      // The count comes from the handler, so it is clipped to what was asked for; a larger one
      // could read past the end of the buffer.
      result.body.append(buffer.data(), static_cast<size_t>(std::min(n, want)));
      if (result.body.size() > kMaxBody) return cancel(ERR_FILE_TOO_BIG);
    }
  }
}

size_t CurlWrite(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t n = size * count;
  // Taking fewer bytes than offered makes curl stop with CURLE_WRITE_ERROR, which FetchHttp
  // reports as ERR_FILE_TOO_BIG. The check comes before the append, so the body does not grow past
  // kMaxBody here.
  if (body->size() + n > kMaxBody) return 0;
  body->append(data, n);
  return n;
}

struct CurlProgress {
  const std::function<bool()>* cancelled;
};

// A non-zero return makes curl stop with CURLE_ABORTED_BY_CALLBACK, which becomes ERR_ABORTED.
// With an empty predicate the transfer cannot be cancelled.
int CurlXfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* p = static_cast<CurlProgress*>(user);
  return (*p->cancelled && (*p->cancelled)()) ? 1 : 0;
}

// The authentication challenges of the last response of a transfer.
struct Challenges {
  std::string server;  // WWW-Authenticate
  std::string proxy;   // Proxy-Authenticate
};

// Curl passes one complete header line per call. A status line clears what was collected, so the
// challenges of an earlier response in the same transfer do not survive. The first challenge of
// each kind is kept; 17 and 19 are the lengths of the two header names with their colons.
// Returning less than the full size would fail the transfer.
size_t CurlHeader(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Challenges*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    *c = Challenges();  // a new response (after a redirect)
  } else {
    std::string lower = Lower(line);
    if (lower.rfind("www-authenticate:", 0) == 0 && c->server.empty()) c->server = line.substr(17);
    if (lower.rfind("proxy-authenticate:", 0) == 0 && c->proxy.empty()) c->proxy = line.substr(19);
  }
  return size * count;
}

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Credentials {
  bool set = false;
  std::string user, password;
};

// Hosts ("host:port") whose certificate errors the client chose to pass over.
std::mutex g_cert_mutex;
std::set<std::string> g_cert_exceptions;

struct TlsOptions {
  bool skip_verify = false;  // the client passed over this host's certificate error
  bool connect_only = false;  // only the handshake, to read the peer's certificate
  std::string* peer_pem = nullptr;
};

// Performs one curl transfer. An HTTP status such as 404 is a response and leaves `error` alone;
// only a failed transfer sets it. The body and headers are appended to `result`, so callers must
// pass a fresh one.
void FetchHttp(CefRefPtr<CefRequest> request, FetchResult& result,
               const std::function<bool()>& cancelled, const Credentials& credentials = {},
               Challenges* challenges = nullptr, const TlsOptions& tls = {}) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.error = ERR_FAILED;
    return;
  }
  std::string url = request->GetURL().ToString();
  std::string method = request->GetMethod().ToString();
  std::string body;
  if (CefRefPtr<CefPostData> post = request->GetPostData()) {
    CefPostData::ElementVector elements;
    post->GetElements(elements);
    for (auto& e : elements) {
      if (e->GetType() != PDE_TYPE_BYTES) continue;
      std::string part(e->GetBytesCount(), '\0');
      e->GetBytes(part.size(), part.data());
      body += part;
    }
  }
  curl_slist* headers = nullptr;
  CefRequest::HeaderMap map;
  request->GetHeaderMap(map);
  bool has_language = false;
  for (auto& [k, v] : map) has_language |= Lower(k.ToString()) == "accept-language";
  if (!has_language) headers = curl_slist_append(headers, ("Accept-Language: " + AcceptLanguage()).c_str());
  for (auto& [k, v] : map) {
    headers = curl_slist_append(headers, (k.ToString() + ": " + v.ToString()).c_str());
  }
  // Curl keeps plain pointers to `progress`, `seen`, `result.body` and the header list, so they
  // must stay alive until curl_easy_perform has returned.
  CurlProgress progress{&cancelled};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Redirects go back through the client's handlers (Fetch), never followed here.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  std::string agent = UserAgent();
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  // Curl does not call the progress callback while NOPROGRESS is at its default of 1, so
  // cancelling a transfer depends on this line.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CurlXfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  Challenges seen;
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CurlHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &seen);
  // The probe skips verification as well: the certificate that was just rejected would otherwise
  // end the handshake before it could be read.
  if (tls.skip_verify || tls.connect_only) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (tls.connect_only) {
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl, CURLOPT_CERTINFO, 1L);
  }
  if (credentials.set) {
    // With both bits set, curl chooses from what the server offers. That can take an extra request
    // inside this one transfer, which is one reason CurlHeader starts over at each status line.
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    curl_easy_setopt(curl, CURLOPT_USERNAME, credentials.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, credentials.password.c_str());
  }
  if (method == "POST" || !body.empty()) {
    // The size has to be set before COPYPOSTFIELDS. Otherwise curl measures the data as a C
    // string, and a body containing a zero byte would be cut short.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }
  if (!method.empty() && method != "GET" && method != "POST") {
    // CUSTOMREQUEST changes the verb but not what curl expects back. HEAD therefore also needs
    // NOBODY, or curl would wait for a body that the headers announce and the server does not
    // send.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  }
  CURLcode code = curl_easy_perform(curl);
  switch (code) {
    case CURLE_OK: {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      result.status = static_cast<int>(status);
      char* type = nullptr;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
      std::string ct = type ? type : "";
      // `Text/HTML ; charset=utf-8` gives the type `text/html`: cut at the semicolon, lower-cased,
      // trailing spaces dropped. Without a semicolon, npos makes substr take the whole string.
      size_t semi = ct.find(';');
      result.mime_type = Lower(ct.substr(0, semi));
      while (!result.mime_type.empty() && result.mime_type.back() == ' ') result.mime_type.pop_back();
      if (semi != std::string::npos) {
        size_t cs = Lower(ct).find("charset=", semi);
        if (cs != std::string::npos) result.charset = ct.substr(cs + 8);
      }
      struct curl_header* disposition = nullptr;
      if (curl_easy_header(curl, "Content-Disposition", 0, CURLH_HEADER, -1, &disposition) == CURLHE_OK && disposition)
        result.content_disposition = disposition->value;
      // The last response's headers (a redirect followed here is not the document's).
      for (struct curl_header* h = nullptr; (h = curl_easy_nextheader(curl, CURLH_HEADER, -1, h));)
        result.headers.emplace_back(h->name, h->value);
      char* effective = nullptr;
      curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
      if (effective) result.url = effective;
      char* location = nullptr;
      // Curl gives the target as an absolute address because it was told not to follow it. A
      // redirect status without a Location header leaves redirect_url empty and is then treated as
      // an ordinary response.
      if (IsRedirectStatus(result.status) &&
          curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        result.redirect_url = location;
      break;
    }
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: result.error = ERR_NAME_NOT_RESOLVED; break;
    case CURLE_COULDNT_CONNECT: result.error = ERR_CONNECTION_REFUSED; break;
    case CURLE_OPERATION_TIMEDOUT: result.error = ERR_TIMED_OUT; break;
    case CURLE_ABORTED_BY_CALLBACK: result.error = ERR_ABORTED; break;
    case CURLE_GOT_NOTHING: result.error = ERR_EMPTY_RESPONSE; break;
    case CURLE_WRITE_ERROR: result.error = ERR_FILE_TOO_BIG; break;
    case CURLE_PEER_FAILED_VERIFICATION: result.error = ERR_CERT_AUTHORITY_INVALID; break;
    case CURLE_SSL_CONNECT_ERROR: result.error = ERR_SSL_PROTOCOL_ERROR; break;
    case CURLE_UNSUPPORTED_PROTOCOL: result.error = ERR_UNKNOWN_URL_SCHEME; break;
    case CURLE_URL_MALFORMAT: result.error = ERR_INVALID_URL; break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: result.error = ERR_CONNECTION_RESET; break;
    default: result.error = ERR_FAILED; break;
  }
  if (challenges) *challenges = seen;
  // The first entry of certinfo is the peer's own certificate. Its fields are `name:value`
  // strings, and substr(5) drops `Cert:` to leave the PEM text. The list belongs to the handle, so
  // it is read before curl_easy_cleanup.
  if (tls.connect_only && tls.peer_pem && code == CURLE_OK) {
    curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CERTINFO, &info) == CURLE_OK && info && info->num_of_certs > 0) {
      for (curl_slist* item = info->certinfo[0]; item; item = item->next) {
        std::string field = item->data;
        if (field.rfind("Cert:", 0) == 0) *tls.peer_pem = field.substr(5);
      }
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

// Unlike Signal, this keeps its answer, so it serves a single question and FetchHttpWithAuth makes
// a new one for each round. Cancel leaves `set` false unless Continue came first, which tells a
// refusal from an empty name or password.
class AuthSignal : public CefAuthCallback {
 public:
  void Continue(const CefString& username, const CefString& password) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_) return;
    done_ = true;
    credentials_ = {true, username.ToString(), password.ToString()};
    cv_.notify_all();
  }
  void Cancel() override {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    cv_.notify_all();
  }
  Credentials Wait(const std::function<bool()>& cancelled) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      if (cancelled && cancelled()) return {};
      cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
    return credentials_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  Credentials credentials_;
  IMPLEMENT_REFCOUNTING(AuthSignal);
};

// "Basic realm=\"x\"" -> scheme "basic", realm "x".
void ParseChallenge(const std::string& challenge, std::string* scheme, std::string* realm) {
  std::string c = challenge;
  c.erase(0, c.find_first_not_of(' '));
  *scheme = Lower(c.substr(0, c.find(' ')));
  realm->clear();
  size_t r = Lower(c).find("realm=");
  if (r == std::string::npos) return;
  // For `Digest realm="a b", nonce=x` the closing quote is at index 4 of `v`, so substr(1, 3)
  // yields `a b`. An unquoted realm ends at the first comma or space.
  std::string v = c.substr(r + 6);
  if (!v.empty() && v[0] == '"') {
    size_t end = v.find('"', 1);
    *realm = v.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  } else {
    *realm = v.substr(0, v.find_first_of(", "));
  }
}

bool IsCertificateError(int error) {
  return error == ERR_CERT_AUTHORITY_INVALID || error == ERR_CERT_COMMON_NAME_INVALID ||
         error == ERR_CERT_DATE_INVALID || error == ERR_CERT_INVALID;
}

// OnCertificateError on the UI thread with the peer's certificate; true when the client
// continues the request.
bool AskAboutCertificate(CefRefPtr<CefBrowser> browser, CefRefPtr<CefClient> client, CefRefPtr<CefRequest> request,
                         int error, const std::function<bool()>& cancelled) {
  CefRefPtr<CefRequestHandler> rh = client->GetRequestHandler();
  if (!rh) return false;
  std::string pem;
  TlsOptions probe;
  probe.connect_only = true;
  probe.peer_pem = &pem;
  FetchResult ignored;
  // A second connection, for the handshake alone, because the failed transfer left no certificate
  // behind. Its result is thrown away; if it fails, `pem` stays empty and the client is asked
  // without a certificate.
  FetchHttp(request, ignored, cancelled, {}, nullptr, probe);
  CefRefPtr<CefX509Certificate> cert = pem.empty() ? nullptr : CertificateFromPem(pem);
  cef_cert_status_t status = error == ERR_CERT_COMMON_NAME_INVALID ? CERT_STATUS_COMMON_NAME_INVALID
                             : error == ERR_CERT_DATE_INVALID      ? CERT_STATUS_DATE_INVALID
                             : error == ERR_CERT_INVALID           ? CERT_STATUS_INVALID
                                                                   : CERT_STATUS_AUTHORITY_INVALID;
  CefRefPtr<CefSSLInfo> info = MakeSSLInfo(status, cert);
  CefRefPtr<Signal> callback = new Signal();
  // The UI thread may be the one shutting down and waiting for this loader: the question is
  // posted with its own state, and the wait ends when the load is cancelled.
  struct Question {
    std::mutex mutex;
    std::condition_variable cv;
    bool answered = false;
    bool deciding = false;
  };
  auto q = std::make_shared<Question>();
  CefString url = request->GetURL();
  // The task holds its values and references by copy, so it can still run to its end after this
  // function has returned on cancellation.
  if (!CefPostTask(TID_UI, base::OnceClosure([q, rh, browser, error, url, info, callback] {
        bool deciding = rh->OnCertificateError(browser, static_cast<cef_errorcode_t>(error), url, info,
                                               callback.get());
        std::lock_guard<std::mutex> lock(q->mutex);
        q->answered = true;
        q->deciding = deciding;
        q->cv.notify_all();
      }))) {
    return false;
  }
  {
    std::unique_lock<std::mutex> lock(q->mutex);
    while (!q->answered) {
      if (cancelled && cancelled()) return false;
      q->cv.wait_for(lock, std::chrono::milliseconds(50));
    }
    // False from the handler means that it will not use the callback, so there is nothing to wait
    // for. After true, the answer may have come during the call or may come later; the wait below
    // handles both.
    if (!q->deciding) return false;
  }
  return callback->Wait(cancelled) == Signal::State::kContinued;
}

// HTTP(S) with the client's answers to authentication challenges (a few rounds at most); a
// challenge nobody answers leaves the 401/407 response as it is.
void FetchHttpWithAuth(CefRefPtr<CefBrowser> browser, CefRefPtr<CefClient> client,
                       CefRefPtr<CefRequest> request, FetchResult& result,
                       const std::function<bool()>& cancelled) {
  Credentials credentials;
  TlsOptions tls;
  const CefURLPartsLite target = SplitPort(request->GetURL().ToString());
  // The port has its default filled in, so addresses with and without an explicit default port
  // share one exception.
  const std::string cert_key = target.host + ":" + std::to_string(target.port);
  {
    std::lock_guard<std::mutex> lock(g_cert_mutex);
    tls.skip_verify = g_cert_exceptions.count(cert_key) > 0;
  }
  bool asked_about_cert = false;
  // Rounds 0, 1 and 2 may ask for credentials, so a server that keeps refusing sees four transfers
  // and the fourth answer is returned. A retry after the certificate question uses up a round as
  // well.
  for (int round = 0;; ++round) {
    // Curl appends to the body, so without this reset the page sent with a 401 would stand in
    // front of the real one.
    result = FetchResult();
    Challenges challenges;
    FetchHttp(request, result, cancelled, credentials, &challenges, tls);
    if (IsCertificateError(result.error) && !asked_about_cert && browser && client) {
      asked_about_cert = true;
      if (AskAboutCertificate(browser, client, request, result.error, cancelled)) {
        std::lock_guard<std::mutex> lock(g_cert_mutex);
        g_cert_exceptions.insert(cert_key);
        tls.skip_verify = true;
        continue;
      }
      return;
    }
    bool proxy = result.status == 407;
    const std::string& challenge = proxy ? challenges.proxy : challenges.server;
    if (result.error != ERR_NONE || (result.status != 401 && result.status != 407) || challenge.empty() ||
        round >= 3 || !client) {
      return;
    }
    CefRefPtr<CefRequestHandler> rh = client->GetRequestHandler();
    if (!rh) return;
    std::string scheme, realm;
    ParseChallenge(challenge, &scheme, &realm);
    const CefURLPartsLite parts = SplitPort(result.url.empty() ? request->GetURL().ToString() : result.url);
    CefRefPtr<AuthSignal> signal = new AuthSignal();
    bool asked = false;
    RunOnIo([&] {
      asked = rh->GetAuthCredentials(browser, parts.origin, proxy, parts.host, parts.port, realm, scheme,
                                     signal.get());
    }, cancelled);
    if (!asked) return;
    credentials = signal->Wait(cancelled);
    if (!credentials.set) return;
  }
}

// `data:;base64,SGk=` has its comma at index 12, so `meta` is `;base64`. With that suffix removed
// nothing is left, the type becomes text/plain and the body is `Hi`. The URL must begin with the
// five characters `data:`. False means that there is no comma, which Fetch reports as
// ERR_INVALID_URL.
bool FetchData(const std::string& url, FetchResult& result) {
  size_t comma = url.find(',');
  if (comma == std::string::npos) return false;
  std::string meta = url.substr(5, comma - 5);
  // Percent-decoding comes before base64, since characters such as +, / and = may be escaped in
  // the URL.
  std::string data = cef_url::PercentDecode(url.substr(comma + 1));
  bool base64 = meta.size() >= 7 && Lower(meta.substr(meta.size() - 7)) == ";base64";
  if (base64) {
    meta.resize(meta.size() - 7);
    gsize size = 0;
    guchar* decoded = g_base64_decode(data.c_str(), &size);
    data.assign(reinterpret_cast<const char*>(decoded), size);
    g_free(decoded);
  }
  result.mime_type = Lower(meta.substr(0, meta.find(';')));
  if (result.mime_type.empty()) result.mime_type = "text/plain";
  result.status = 200;
  result.body = std::move(data);
  return true;
}

}  // namespace

void SplitSchemeHost(const std::string& url, std::string* scheme, std::string* host) {
  std::optional<cef_url::UrlParts> parts = cef_url::Parse(url);
  *scheme = parts ? parts->scheme : std::string();
  *host = parts ? parts->host : std::string();
}

std::string ErrorText(int error) {
  switch (error) {
    case ERR_NONE: return "net::OK";
    case ERR_FAILED: return "net::ERR_FAILED";
    case ERR_ABORTED: return "net::ERR_ABORTED";
    case ERR_TIMED_OUT: return "net::ERR_TIMED_OUT";
    case ERR_FILE_TOO_BIG: return "net::ERR_FILE_TOO_BIG";
    case ERR_CONNECTION_REFUSED: return "net::ERR_CONNECTION_REFUSED";
    case ERR_UNSAFE_PORT: return "net::ERR_UNSAFE_PORT";
    case ERR_CONNECTION_RESET: return "net::ERR_CONNECTION_RESET";
    case ERR_NAME_NOT_RESOLVED: return "net::ERR_NAME_NOT_RESOLVED";
    case ERR_SSL_PROTOCOL_ERROR: return "net::ERR_SSL_PROTOCOL_ERROR";
    case ERR_INVALID_URL: return "net::ERR_INVALID_URL";
    case ERR_UNKNOWN_URL_SCHEME: return "net::ERR_UNKNOWN_URL_SCHEME";
    case ERR_TOO_MANY_REDIRECTS: return "net::ERR_TOO_MANY_REDIRECTS";
    case ERR_UNSAFE_REDIRECT: return "net::ERR_UNSAFE_REDIRECT";
    case ERR_EMPTY_RESPONSE: return "net::ERR_EMPTY_RESPONSE";
    case ERR_CERT_AUTHORITY_INVALID: return "net::ERR_CERT_AUTHORITY_INVALID";
    // A code without a case shows its number with the minus sign removed: -106 gives
    // `net::ERR_106`.
    default: return "net::ERR_" + std::to_string(-error);
  }
}

bool RunOnUiThread(std::function<void()> fn, const std::function<bool()>& cancelled) {
  return RunOnUi(std::move(fn), cancelled);
}

void ClearSchemeFactories() {
  std::map<std::pair<std::string, std::string>, CefRefPtr<CefSchemeHandlerFactory>> old;
  {
    std::lock_guard<std::mutex> lock(g_schemes_mutex);
    // The swap takes the factories out under the lock, and `old` releases them after it. Dropping
    // a last reference runs that factory's destructor, and one that reached the registry would
    // hang if the mutex were still held.
    old.swap(g_schemes);
  }
}

namespace {

// A redirect to `target`, as the embedded browser does it: OnResourceRedirect may change the new
// address, and a navigation asks OnBeforeBrowse again (is_redirect), which may cancel it. The
// request then starts again through the whole handler chain. False when cancelled.
bool FollowRedirect(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefClient> client,
                    CefRefPtr<CefResourceRequestHandler> rrh, CefRefPtr<CefRequest> request,
                    CefRefPtr<CefResponse> response, const std::string& target, bool is_navigation,
                    const std::function<bool()>& cancelled) {
  // During OnResourceRedirect `request` still has the old address, and the client may rewrite
  // new_url through the reference. The request is updated afterwards, so OnBeforeBrowse and the
  // next pass see the final address.
  CefString new_url(ResolveUrl(request->GetURL().ToString(), target));
  if (rrh) {
    RunOnIo([&] { rrh->OnResourceRedirect(browser, frame, request, response, new_url); }, cancelled);
  }
  request->SetURL(new_url);
  if (!is_navigation || !client || !browser || !frame) return !(cancelled && cancelled());
  CefRefPtr<CefRequestHandler> rh = client->GetRequestHandler();
  if (!rh) return true;
  bool cancel = true;
  if (!RunOnUi([&] { cancel = rh->OnBeforeBrowse(browser, frame, request, false, true); }, cancelled))
    return false;
  return !cancel;
}

}  // namespace

namespace {

std::mutex g_offline_mutex;
// Being in the set means offline, so switching the same state on or off twice has no further
// effect.
std::set<int> g_offline_browsers;

}  // namespace

void SetNetworkOffline(int browser_id, bool offline) {
  std::lock_guard<std::mutex> lock(g_offline_mutex);
  if (offline)
    g_offline_browsers.insert(browser_id);
  else
    g_offline_browsers.erase(browser_id);
}

bool NetworkOffline(int browser_id) {
  std::lock_guard<std::mutex> lock(g_offline_mutex);
  return g_offline_browsers.count(browser_id) > 0;
}

// Blocks until there is a final answer, or until the first accepted redirect when
// `return_redirects` is set. `request` changes on the way: redirects rewrite its address and
// sometimes its method and body, so the caller is left with the last state. A null client skips
// the client's handlers, though registered scheme factories still apply.
FetchResult Fetch(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                  CefRefPtr<CefClient> client, CefRefPtr<CefRequest> request, bool is_navigation,
                  const std::function<bool()>& cancelled, bool return_redirects) {
  FetchResult result;
  for (int redirects = 0;; ++redirects) {
    // With a limit of 2, passes 0, 1 and 2 would run and a third redirect would be refused.
    if (redirects > kMaxRedirects) {
      result.error = ERR_TOO_MANY_REDIRECTS;
      return result;
    }
    CefRefPtr<CefResourceRequestHandler> rrh;
    CefRefPtr<CefResourceHandler> handler;
    bool disable_default = false;
    int rv = RV_CONTINUE;
    CefRefPtr<Signal> before_cb = new Signal();
    RunOnIo(
        [&] {
          if (client) {
            if (CefRefPtr<CefRequestHandler> rh = client->GetRequestHandler()) {
              // Asked again on each pass because the answer may depend on the address, which a
              // redirect changes. disable_default comes back by reference and closes the network
              // branch further down.
              rrh = rh->GetResourceRequestHandler(browser, frame, request, is_navigation, false,
                                                  frame ? frame->GetURL() : CefString(),
                                                  disable_default);
            }
          }
          if (rrh) rv = rrh->OnBeforeResourceLoad(browser, frame, request, before_cb.get());
        },
        cancelled);
    if (rv == RV_CONTINUE_ASYNC) {
      rv = before_cb->Wait(cancelled) == Signal::State::kContinued ? RV_CONTINUE : RV_CANCEL;
    }
    if (rv == RV_CANCEL) {
      result.error = ERR_ABORTED;
      return result;
    }
    std::string url = request->GetURL().ToString();
    result.url = url;
    std::string scheme, host;
    SplitSchemeHost(url, &scheme, &host);
    RunOnIo(
        [&] {
          // The client's own handler wins over a registered scheme factory, and either wins over
          // the sources below, so even an http address can be served without the network.
          if (rrh) handler = rrh->GetResourceHandler(browser, frame, request);
          if (!handler) {
            if (CefRefPtr<CefSchemeHandlerFactory> f = FindFactory(scheme, host))
              handler = f->Create(browser, frame, scheme, request);
          }
        },
        cancelled);
    CefRefPtr<CefResponse> response = CefResponse::Create();
    if (handler) {
      std::string redirect;
      DriveHandler(handler, request, response, result, redirect, cancelled);
      if (!redirect.empty()) {
        if (!FollowRedirect(browser, frame, client, rrh, request, response, redirect, is_navigation,
                            cancelled)) {
          result.error = ERR_ABORTED;
          return result;
        }
        // FollowRedirect has already run, so redirect_url holds the address the client settled on.
        // A status outside 300 to 399 is replaced: 200 turns into 302, while 307 is kept.
        if (return_redirects) {
          result = FetchResult();
          result.url = url;
          result.status = response->GetStatus() >= 300 && response->GetStatus() < 400 ? response->GetStatus() : 302;
          result.redirect_url = request->GetURL().ToString();
          return result;
        }
        continue;
      }
    } else if (scheme == "http" || scheme == "https") {
      if (disable_default) {
        result.error = ERR_ABORTED;
      } else if (browser && NetworkOffline(browser->GetIdentifier())) {
        // Offline mode affects this branch alone; handlers, blank pages and data URLs still
        // answer.
        result.error = ERR_INTERNET_DISCONNECTED;
      } else {
        FetchHttpWithAuth(browser, client, request, result, cancelled);
        if (result.error == ERR_NONE) {
          response->SetStatus(result.status);
          response->SetMimeType(result.mime_type);
          response->SetURL(result.url);
          if (!result.redirect_url.empty()) {
            const std::optional<cef_url::UrlParts> next = cef_url::Parse(result.redirect_url);
            if (!next || (next->scheme != "http" && next->scheme != "https")) {
              // A network answer never sends the browser to a local scheme.
              result = FetchResult();
              result.url = url;
              result.error = ERR_UNSAFE_REDIRECT;
              return result;
            }
            response->SetHeaderByName("Location", result.redirect_url, true);
            int status = result.status;
            std::string method = request->GetMethod().ToString();
            // As browsers do: 303 turns into a GET, and so does a POST answered by 301 or 302.
            if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
              // Done before FollowRedirect so that the client sees the method that will be sent. A
              // 307 or 308 keeps method and body, and HEAD survives a 303.
              request->SetMethod("GET");
              request->SetPostData(nullptr);
            }
            if (!FollowRedirect(browser, frame, client, rrh, request, response, result.redirect_url,
                                is_navigation, cancelled)) {
              result = FetchResult();
              result.error = ERR_ABORTED;
              return result;
            }
            if (return_redirects) {
              int status = result.status;
              result = FetchResult();
              result.url = url;
              result.status = status;
              result.redirect_url = request->GetURL().ToString();
              return result;
            }
            // Drops what the redirect answer brought. If a handler serves the next address, it
            // appends to result.body, and the old content would end up in front.
            result = FetchResult();
            continue;
          }
        }
      }
    } else if (url == "about:blank" || url.rfind("about:blank#", 0) == 0) {
      result.status = 200;
      result.mime_type = "text/html";
    } else if (scheme == "data") {
      if (!FetchData(url, result)) result.error = ERR_INVALID_URL;
    } else {
      result.error = ERR_UNKNOWN_URL_SCHEME;
      // A navigation to an external scheme may be handed to the operating system.
      if (rrh && is_navigation) {
        bool allow = false;
        RunOnIo([&] { rrh->OnProtocolExecution(browser, frame, request, allow); }, cancelled);
        // The load still ends with ERR_UNKNOWN_URL_SCHEME after a hand-over; this flag is what
        // tells the caller the two cases apart.
        result.os_execution_allowed = allow;
        // The operating system's opener for the scheme gets it.
        if (allow) {
          const std::wstring file = CefString(url).ToWString();
          ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        }
      }
    }
    if (result.error != ERR_NONE) response->SetError(static_cast<cef_errorcode_t>(result.error));
    if (rrh) {
      // An aborted load is reported as cancelled, while other errors count as failures. The length
      // passed along is the size of the body in memory, not a value from a header.
      cef_urlrequest_status_t status = result.error == ERR_NONE ? UR_SUCCESS
                                       : result.error == ERR_ABORTED ? UR_CANCELED
                                                                     : UR_FAILED;
      int64_t length = static_cast<int64_t>(result.body.size());
      RunOnIo(
          [&] { rrh->OnResourceLoadComplete(browser, frame, request, response, status, length); },
          cancelled);
    }
    return result;
  }
}

}  // namespace cef_page

// Scheme and domain are lower-cased so that registration ignores case. A null factory removes the
// entry, and removing one that does not exist also returns true; an empty scheme is refused.
// Registering the same pair again replaces the earlier factory.
bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory) {
  std::string scheme = cef_page::Lower(scheme_name.ToString());
  if (scheme.empty()) return false;
  std::string domain = cef_page::Lower(domain_name.ToString());
  CefRefPtr<CefSchemeHandlerFactory> old;
  std::lock_guard<std::mutex> lock(cef_page::g_schemes_mutex);
  auto key = std::make_pair(scheme, domain);
  if (!factory) {
    cef_page::g_schemes.erase(key);
  } else {
    cef_page::g_schemes[key] = factory;
  }
  return true;
}

bool CefClearSchemeHandlerFactories() {
  cef_page::ClearSchemeFactories();
  return true;
}
