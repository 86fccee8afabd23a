// Internet client functions on libcurl.
#include "win/wininet.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utf_internal.h"
#include "../testing/wininet_testing.h"

namespace {

using orvik_win_internal::Utf8ToWide;
using orvik_win_internal::WideToUtf8;

// How long one wait for the network lasts before a closed handle is noticed.
constexpr int kPollMilliseconds = 100;
// Body bytes taken from the network ahead of the reader; the transfer waits beyond this.
constexpr std::size_t kMaxAheadBytes = 1u << 20;

// Settings from InternetOpenW, shared by the connections opened under it. Connections and requests
// hold their parent by shared pointer, so closing the parent's handle first does not pull these
// settings from under them.
struct Root {
  std::string agent;
  DWORD access_type = INTERNET_OPEN_TYPE_PRECONFIG;
  std::string proxy;
};

struct Connection {
  std::shared_ptr<Root> root;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::string user;
  std::string password;
};

// One transfer on libcurl's multi interface, driven by the thread that sends or reads: the send
// returns once the final answer's head is in, each read takes the body as it arrives.
struct Transfer {
  // The destructor depends on both handles: the easy handle leaves the multi handle before either
  // is cleaned up, and the lists go last because libcurl uses them without copying.
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* connect_list = nullptr;
  std::string url;
  // libcurl is given a pointer into this string, not a copy, so it must stay unchanged for as long
  // as the transfer lives.
  std::string post_body;
  bool follow_redirects = false;
  bool authenticates = false;
  // The head being received; earlier heads (interim answers, redirects, challenges) are dropped.
  std::vector<std::pair<std::string, std::string>> headers;
  long head_status = 0;
  bool head_has_location = false;
  bool head_done = false;
  // Body bytes received and not yet read.
  std::string pending;
  // Start of the unread part of `pending`. Reads only move this offset forward; OnBody removes the
  // used bytes later. It does not exceed pending.size().
  std::size_t pending_offset = 0;
  bool paused = false;
  // OnBody pauses the transfer once this much waits unread.
  std::size_t ahead_limit = kMaxAheadBytes;
  bool finished = false;
  CURLcode result = CURLE_OK;

  Transfer() = default;
  // Not copyable, because libcurl holds this object's address as the user pointer of both
  // callbacks, and a second owner would free the same handles again.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(header_list);
    curl_slist_free_all(connect_list);
  }
  std::size_t Available() const { return pending.size() - pending_offset; }
};

struct Request {
  std::shared_ptr<Connection> connection;
  std::string verb;
  std::string path;
  DWORD flags = 0;
  // Under the state's mutex.
  bool answered = false;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  long status = 0;
  // Set when the handle is closed: a send or read in progress on another thread gives up.
  std::atomic<bool> closed{false};
  // Serialises the sends and reads that drive the transfer.
  std::mutex transfer_mutex;
  std::unique_ptr<Transfer> transfer;
};

enum class Kind { kRoot, kConnection, kRequest };

// What a handle stands for. Only the pointer matching `kind` is set; Find copies the object, and
// the copied pointer keeps its target alive while a call runs, even if the handle is closed
// meanwhile.
struct Object {
  Kind kind;
  std::shared_ptr<Root> root;
  std::shared_ptr<Connection> connection;
  std::shared_ptr<Request> request;
};

struct State {
  // Guards the members below and also each request's answered, headers and status. Where a
  // request's transfer_mutex is needed too, that one is taken first; this mutex is not held while
  // waiting for the network.
  std::mutex mutex;
  std::map<HINTERNET, std::unique_ptr<Object>> handles;
  std::map<std::pair<std::wstring, WORD>, WORD> redirects;
  std::optional<std::string> test_authority;
  winstub::testing::InternetCallCounts counts;
  // Kept only while a test records.
  bool recording = false;
  std::vector<winstub::testing::InternetRequestRecord> requests;
};

State& S() {
  // Allocated once and not destroyed, so a thread still inside one of these functions while the
  // process exits finds the mutex and the handle map intact.
  static State* state = new State();
  return *state;
}

std::wstring LowerAscii(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

std::string Narrow(LPCWSTR text) { return text ? WideToUtf8(text) : std::string(); }

HINTERNET AddHandle(std::unique_ptr<Object> object) {
  std::lock_guard<std::mutex> lock(S().mutex);
  // The object's own address serves as the handle, which makes it unique among open handles. It is
  // read before the move, which leaves `object` empty.
  HINTERNET handle = object.get();
  S().handles.emplace(handle, std::move(object));
  return handle;
}

// A copy of the object behind a handle of the given kind, or none (last error set).
bool Find(HINTERNET handle, Kind kind, Object* out) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto it = S().handles.find(handle);
  // A handle that is closed or was never given out is told apart from an open one of the wrong
  // kind, so passing a connection where a request is needed reports the handle type and not an
  // invalid handle.
  if (it == S().handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (it->second->kind != kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return false;
  }
  *out = *it->second;
  return true;
}

bool ValidHost(const std::wstring& host) {
  if (host.empty()) return false;
  return std::none_of(host.begin(), host.end(), [](wchar_t c) {
    return c <= L' ' || c == L'/' || c == L'?' || c == L'#' || c == L'@' || c == L'\\' ||
           c == 0x7F;
  });
}

// Meant for failed transfers. Codes without a case of their own, such as the one for too many
// redirects, come out as ERROR_INTERNET_INTERNAL_ERROR.
DWORD ErrorFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_INVALID_URL;
    // libcurl has this one code for several certificate failures, among them an unknown issuer and
    // a name that does not match, so callers get ERROR_INTERNET_INVALID_CA for each of these.
    case CURLE_PEER_FAILED_VERIFICATION:
      return ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CLIENTCERT:
      return ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
      return ERROR_INTERNET_SECURE_FAILURE;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_GOT_NOTHING:
    case CURLE_WRITE_ERROR:
    case CURLE_PARTIAL_FILE:
      return ERROR_INTERNET_CONNECTION_ABORTED;
    default:
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // Body bytes mean the head before them was the final one.
  transfer->head_done = true;
  // Pausing does not lose this chunk: libcurl keeps it and delivers it again once the transfer
  // resumes. The check comes before the append, so the unread amount can pass the limit by up to
  // one chunk.
  if (transfer->Available() >= transfer->ahead_limit) {
    transfer->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // Used bytes are dropped only once they make up at least half of the buffer, which keeps the
  // cost of moving the rest low. With 10 bytes held, an offset of 4 leaves them alone, while 5
  // moves the last five to the front.
  if (transfer->pending_offset > 0 && transfer->pending_offset >= transfer->pending.size() / 2) {
    transfer->pending.erase(0, transfer->pending_offset);
    transfer->pending_offset = 0;
  }
  transfer->pending.append(data, bytes);
  return bytes;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  std::string line(data, bytes);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  // libcurl passes one header line per call, the status line included. For "HTTP/1.1 404 Not
  // Found" the number after the first space gives 404; a status line without a space gives 0.
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after a redirect, a challenge or an interim answer).
    transfer->headers.clear();
    transfer->head_has_location = false;
    const std::size_t space = line.find(' ');
    transfer->head_status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
  } else if (line.empty()) {
    // The end of a head: the final one unless libcurl goes on to another answer.
    const long status = transfer->head_status;
    // A head that libcurl will act on is not the one the caller waits for. If a 401 turns out to
    // be the last answer after all, the wait still ends, either through OnBody or because the
    // transfer finishes.
    const bool another = (status >= 100 && status < 200) ||
                         (transfer->follow_redirects && IsRedirect(status) && transfer->head_has_location) ||
                         (transfer->authenticates && (status == 401 || status == 407));
    if (!another) transfer->head_done = true;
  } else if (std::size_t colon = line.find(':'); colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Blanks around the value are cut, so "Content-Length:  42 " is kept as "content-length" with
    // "42". HttpQueryInfoW relies on the lower-case name.
    std::string value = line.substr(colon + 1);
    const std::size_t first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (name == "location") transfer->head_has_location = true;
    transfer->headers.emplace_back(std::move(name), std::move(value));
  }
  // Any other count would make libcurl end the transfer with a write error, so ignored lines are
  // counted as taken too.
  return bytes;
}

// Runs the transfer until `enough` holds or it ends; false when the request's handle was closed.
template <typename Enough>
bool Drive(const Request& request, Transfer& transfer, Enough enough) {
  while (!enough() && !transfer.finished) {
    // Checked once per round, and a round waits at most kPollMilliseconds, so closing the handle
    // from another thread is noticed after about 100 ms.
    if (request.closed) return false;
    // Resumes a transfer paused in an earlier call, once the reader has made room. The flag is
    // cleared first because curl_easy_pause may call OnBody at once, and that may set it again or
    // already satisfy `enough`.
    if (transfer.paused && transfer.Available() < transfer.ahead_limit) {
      transfer.paused = false;
      curl_easy_pause(transfer.easy, CURLPAUSE_CONT);
      if (enough()) break;
    }
    int running = 0;
    // A failure of the multi handle itself carries no transfer result, so one is put in its place;
    // ErrorFromCurl maps it to the internal error.
    if (curl_multi_perform(transfer.multi, &running) != CURLM_OK) {
      transfer.finished = true;
      transfer.result = CURLE_OUT_OF_MEMORY;
      break;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(transfer.multi, &left)) {
      if (message->msg == CURLMSG_DONE) {
        // Bytes may still lie unread in `pending` at this point. Later calls to Drive return at
        // once, and reads go on serving what is left.
        transfer.finished = true;
        transfer.result = message->data.result;
      }
    }
    if (enough() || transfer.finished) break;
    // A paused transfer gains nothing from waiting on the network, so the loop goes back to the
    // step that resumes it.
    if (transfer.paused) continue;
    curl_multi_poll(transfer.multi, nullptr, 0, kPollMilliseconds, nullptr);
  }
  return !request.closed;
}

// Cuts at CR LF and drops empty pieces, so a closing line break or a blank line adds no header:
// "A: 1\r\n\r\nB: 2" gives two lines. The last line needs no line break.
std::vector<std::string> SplitHeaders(const std::wstring& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    if (!line.empty()) lines.push_back(WideToUtf8(line));
    start = end + 2;
  }
  return lines;
}

// Called from InternetOpenW, and since connections and requests need a root handle first, libcurl
// is set up before any transfer starts. The once flag keeps two threads from initialising it
// together.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HINTERNET InternetOpenW(LPCWSTR lpszAgent, DWORD dwAccessType, LPCWSTR lpszProxy,
                        LPCWSTR /*lpszProxyBypass*/, DWORD /*dwFlags*/) {
  InitCurlOnce();
  auto object = std::make_unique<Object>();
  object->kind = Kind::kRoot;
  object->root = std::make_shared<Root>();
  object->root->agent = Narrow(lpszAgent);
  object->root->access_type = dwAccessType;
  object->root->proxy = Narrow(lpszProxy);
  return AddHandle(std::move(object));
}

HINTERNET InternetConnectW(HINTERNET hInternet, LPCWSTR lpszServerName, INTERNET_PORT nServerPort,
                           LPCWSTR lpszUserName, LPCWSTR lpszPassword, DWORD dwService,
                           DWORD /*dwFlags*/, DWORD_PTR /*dwContext*/) {
  Object root;
  if (!Find(hInternet, Kind::kRoot, &root)) return nullptr;
  // Nothing is looked up or connected here; a host that does not exist shows only when a request
  // is sent.
  if (dwService != INTERNET_SERVICE_HTTP || !lpszServerName || !ValidHost(lpszServerName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_unique<Object>();
  object->kind = Kind::kConnection;
  object->connection = std::make_shared<Connection>();
  object->connection->root = root.root;
  object->connection->host = lpszServerName;
  object->connection->port = nServerPort;
  object->connection->user = Narrow(lpszUserName);
  object->connection->password = Narrow(lpszPassword);
  return AddHandle(std::move(object));
}

HINTERNET HttpOpenRequestW(HINTERNET hConnect, LPCWSTR lpszVerb, LPCWSTR lpszObjectName,
                           LPCWSTR /*lpszVersion*/, LPCWSTR /*lpszReferrer*/,
                           LPCWSTR* /*lplpszAcceptTypes*/, DWORD dwFlags,
                           DWORD_PTR /*dwContext*/) {
  Object connection;
  if (!Find(hConnect, Kind::kConnection, &connection)) return nullptr;
  auto object = std::make_unique<Object>();
  object->kind = Kind::kRequest;
  object->request = std::make_shared<Request>();
  object->request->connection = connection.connection;
  // A null or empty verb means GET. HttpSendRequestW compares the verb exactly as given, including
  // its case.
  object->request->verb = lpszVerb && *lpszVerb ? Narrow(lpszVerb) : "GET";
  std::string path = Narrow(lpszObjectName);
  // The path follows the port directly in the URL, so it has to begin with a slash: "a/b" becomes
  // "/a/b", and a null or empty name becomes "/".
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  object->request->path = path;
  object->request->flags = dwFlags;
  return AddHandle(std::move(object));
}

BOOL HttpSendRequestW(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength,
                      LPVOID lpOptional, DWORD dwOptionalLength) {
  // Declared before the lock below, so it is destroyed after it. If the handle is closed during
  // the send, this copy may be the last owner of the request, and the mutex has to be released
  // before the request holding it goes.
  Object object;
  if (!Find(hRequest, Kind::kRequest, &object)) return FALSE;
  Request& request = *object.request;
  const Connection& connection = *request.connection;
  const Root& root = *connection.root;
  std::lock_guard<std::mutex> transfer_lock(request.transfer_mutex);
  bool recording = false;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    // Counts each send on a valid request handle, including those that fail later.
    ++S().counts.send_requests;
    recording = S().recording;
    // A new send drops what an earlier one of this request received.
    request.answered = false;
    request.headers.clear();
    request.status = 0;
  }
  // Ends the previous transfer and discards its unread body. If this send fails, the request has
  // no transfer, and InternetReadFile refuses to read.
  request.transfer.reset();
  const bool secure = (request.flags & INTERNET_FLAG_SECURE) != 0;
  // INTERNET_INVALID_PORT_NUMBER stands for the default port of the scheme, which is known only
  // now because the secure flag belongs to the request and not to the connection.
  const WORD port = connection.port != INTERNET_INVALID_PORT_NUMBER
                        ? connection.port
                        : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  const std::string host = WideToUtf8(connection.host);
  auto transfer = std::make_unique<Transfer>();
  transfer->url = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port) + request.path;
  std::vector<std::string> header_lines;
  // A test redirect sends the connection to a loopback port; scheme, name and certificate checks stay.
  std::string connect_to;
  std::optional<std::string> authority;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().redirects.find({LowerAscii(connection.host), port});
    if (it != S().redirects.end()) connect_to = host + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(it->second);
    authority = S().test_authority;
  }
  if (lpszHeaders) {
    // A length of -1 means a zero-terminated string; otherwise it counts characters, and the text
    // need not be terminated.
    std::wstring headers = dwHeadersLength == static_cast<DWORD>(-1)
                               ? std::wstring(lpszHeaders)
                               : std::wstring(lpszHeaders, dwHeadersLength);
    for (std::string& line : SplitHeaders(headers)) header_lines.push_back(std::move(line));
  }
  if (request.flags & INTERNET_FLAG_PRAGMA_NOCACHE) header_lines.push_back("Pragma: no-cache");
  if (lpOptional && dwOptionalLength > 0) transfer->post_body.assign(static_cast<const char*>(lpOptional), dwOptionalLength);

  transfer->easy = curl_easy_init();
  transfer->multi = curl_multi_init();
  if (!transfer->easy || !transfer->multi) {
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return FALSE;
  }
  // Recorded before anything goes out, so a test sees requests whose connection then fails as
  // well.
  if (recording) {
    winstub::testing::InternetRequestRecord record;
    record.host = connection.host;
    record.port = port;
    record.verb = request.verb;
    record.path = request.path;
    record.flags = request.flags;
    record.headers = header_lines;
    record.body = transfer->post_body;
    std::lock_guard<std::mutex> lock(S().mutex);
    S().requests.push_back(std::move(record));
  }
  for (const std::string& line : header_lines) transfer->header_list = curl_slist_append(transfer->header_list, line.c_str());
  if (!connect_to.empty()) transfer->connect_list = curl_slist_append(nullptr, connect_to.c_str());
  CURL* curl = transfer->easy;
  curl_easy_setopt(curl, CURLOPT_URL, transfer->url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (!(request.flags & INTERNET_FLAG_NO_AUTO_REDIRECT)) {
    transfer->follow_redirects = true;
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // A request that began on https may not be redirected to plain http; libcurl ends it with an
    // error instead.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  }
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (authority) curl_easy_setopt(curl, CURLOPT_CAINFO, authority->c_str());
  if (transfer->connect_list) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, transfer->connect_list);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 60000L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Together with the limit above: less than 1 byte per second for 30 seconds ends the transfer as
  // timed out, which callers see as ERROR_INTERNET_TIMEOUT. There is no limit on the total time,
  // so long downloads can finish.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
  if (!root.agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, root.agent.c_str());
  if (root.access_type == INTERNET_OPEN_TYPE_DIRECT) {
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  } else if (root.access_type == INTERNET_OPEN_TYPE_PROXY && !root.proxy.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, root.proxy.c_str());
  }
  if (!connection.user.empty() && !(request.flags & INTERNET_FLAG_NO_AUTH)) {
    // Must be set along with the credentials. With CURLAUTH_ANY libcurl first learns from a
    // challenge which method to use, and OnHeader would otherwise take that 401 or 407 for the
    // answer.
    transfer->authenticates = true;
    curl_easy_setopt(curl, CURLOPT_USERNAME, connection.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, connection.password.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
  }
  if (request.verb == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.verb == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
  }
  if (!transfer->post_body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, transfer->post_body.data());
    // The size is given explicitly because the body may contain zero bytes, at which libcurl would
    // otherwise stop.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(transfer->post_body.size()));
    // Setting a body switches libcurl to POST, so another verb such as PUT has to be put back
    // afterwards.
    if (request.verb != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, transfer->header_list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  // The raw pointer stays good when the unique_ptr is moved into the request below, since the move
  // changes the owner and not the object's address.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, transfer.get());
  curl_multi_add_handle(transfer->multi, curl);

  // Only the head is waited for; the body is read as it arrives.
  Transfer& live = *transfer;
  // On a false result the local unique_ptr takes the transfer down on return, which closes the
  // connection; the request keeps status 0 and no headers.
  if (!Drive(request, live, [&] { return live.head_done; })) {
    SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
    return FALSE;
  }
  // Short answers can be finished already, and that is fine. One that ended in an error by now
  // fails the send even if its head had come in.
  if (live.finished && live.result != CURLE_OK) {
    SetLastError(ErrorFromCurl(live.result));
    return FALSE;
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  {
    // The head is copied to where HttpQueryInfoW finds it under the state's mutex alone, so a
    // query does not have to wait for a read that is blocked on the network.
    std::lock_guard<std::mutex> lock(S().mutex);
    request.answered = true;
    request.headers = live.headers;
    request.status = status;
  }
  request.transfer = std::move(transfer);
  return TRUE;
}

BOOL HttpQueryInfoW(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer,
                    LPDWORD lpdwBufferLength, LPDWORD /*lpdwIndex*/) {
  Object object;
  if (!Find(hRequest, Kind::kRequest, &object)) return FALSE;
  if (lpdwBufferLength && dwInfoLevel == (HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER)) {
    long status = 0;
    {
      std::lock_guard<std::mutex> lock(S().mutex);
      status = object.request->status;
    }
    // Status 0 means that no send has succeeded yet, or that a new one is under way.
    if (status == 0) {
      SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
      return FALSE;
    }
    if (!lpBuffer || *lpdwBufferLength < sizeof(DWORD)) {
      *lpdwBufferLength = sizeof(DWORD);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    *static_cast<DWORD*>(lpBuffer) = static_cast<DWORD>(status);
    *lpdwBufferLength = sizeof(DWORD);
    return TRUE;
  }
  if (!lpdwBufferLength || dwInfoLevel != HTTP_QUERY_CONTENT_LENGTH) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::wstring value;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    // The loop does not stop at the first match, so of several Content-Length headers the last one
    // counts.
    for (const auto& [name, text] : object.request->headers) {
      if (name == "content-length") {
        value = Utf8ToWide(text);
        found = true;
      }
    }
  }
  if (!found) {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return FALSE;
  }
  // Lengths are in bytes. For "42" a buffer that is too small reports three wide characters, the
  // terminating zero included, while success reports two without it.
  const DWORD needed = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  if (!lpBuffer || *lpdwBufferLength < needed) {
    *lpdwBufferLength = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(value.begin(), value.end(), static_cast<wchar_t*>(lpBuffer));
  static_cast<wchar_t*>(lpBuffer)[value.size()] = L'\0';
  *lpdwBufferLength = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  return TRUE;
}

BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead,
                      LPDWORD lpdwNumberOfBytesRead) {
  Object object;
  if (!Find(hFile, Kind::kRequest, &object)) return FALSE;
  // A null buffer is accepted when no bytes are asked for; such a read succeeds with 0 bytes
  // unless the transfer has already failed with nothing left to read.
  if (!lpdwNumberOfBytesRead || (!lpBuffer && dwNumberOfBytesToRead > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpdwNumberOfBytesRead = 0;
  Request& request = *object.request;
  std::lock_guard<std::mutex> transfer_lock(request.transfer_mutex);
  if (!request.transfer) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return FALSE;
  }
  // As WinINet does, a read waits until the buffer is full or the body has ended.
  Transfer& transfer = *request.transfer;
  const std::size_t wanted = dwNumberOfBytesToRead;
  // The limit must not be lower than the amount wanted. For a read of 4 MiB, a pause at 1 MiB
  // would stop the transfer before the buffer could fill, and Drive would go round without end.
  transfer.ahead_limit = std::max(kMaxAheadBytes, wanted);
  if (!Drive(request, transfer, [&] { return transfer.Available() >= wanted; })) {
    SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
    return FALSE;
  }
  const std::size_t count = std::min(transfer.Available(), wanted);
  // Bytes that came before a failure are handed out first: with 10 left of a broken transfer, a
  // read of 4096 returns those 10 and the next one reports the error. A clean end gives TRUE with
  // 0 bytes.
  if (count == 0 && transfer.finished && transfer.result != CURLE_OK) {
    SetLastError(ErrorFromCurl(transfer.result));
    return FALSE;
  }
  std::copy_n(transfer.pending.data() + transfer.pending_offset, count, static_cast<char*>(lpBuffer));
  transfer.pending_offset += count;
  *lpdwNumberOfBytesRead = static_cast<DWORD>(count);
  return TRUE;
}

// Shows nothing: it notes the error and flags for tests and answers as if the user had cancelled,
// so callers should not resend the request on its account.
DWORD InternetErrorDlg(HWND /*hWnd*/, HINTERNET /*hRequest*/, DWORD dwError, DWORD dwFlags,
                       LPVOID* /*lppvData*/) {
  std::lock_guard<std::mutex> lock(S().mutex);
  ++S().counts.error_dialogs;
  S().counts.last_dialog_error = dwError;
  S().counts.last_dialog_flags = dwFlags;
  return ERROR_CANCELLED;
}

// A request's transfer ends with the last user of its handle: a send or read in progress on
// another thread gives up within one wait for the network.
BOOL InternetCloseHandle(HINTERNET hInternet) {
  // Declared outside the locked block so that the object is destroyed after the mutex is released;
  // ending a transfer can take time and would hold up the other calls.
  std::unique_ptr<Object> object;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().handles.find(hInternet);
    if (it == S().handles.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(it->second);
    S().handles.erase(it);
  }
  // Only requests carry the flag. Closing a root or connection handle leaves the requests opened
  // under it usable.
  if (object->request) object->request->closed = true;
  return TRUE;
}

namespace winstub::testing {

void RedirectInternetHost(const std::wstring& host, WORD port, WORD loopback_port) {
  std::lock_guard<std::mutex> lock(S().mutex);
  // The port is the one the request will really use, so a secure request on the default port is
  // matched by 443. The host is lower-cased here and at lookup; a second call for the same pair
  // replaces the first.
  S().redirects[{LowerAscii(host), port}] = loopback_port;
}

void ClearInternetRedirects() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().redirects.clear();
}

InternetCallCounts GetInternetCallCounts() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().counts;
}

void ResetInternetCallCounts() {
  std::lock_guard<std::mutex> lock(S().mutex);
  // Clears the counts and the recorded requests but leaves recording switched on or off as it was.
  S().counts = InternetCallCounts();
  S().requests.clear();
}

void SetInternetRecording(bool recording) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().recording = recording;
  // Switching recording off discards what was recorded, so a test has to fetch InternetRequests
  // first.
  if (!recording) S().requests.clear();
}

void SetInternetTestAuthority(std::optional<std::string> ca_file) {
  std::lock_guard<std::mutex> lock(S().mutex);
  // Read at each send, so a change affects later sends and not a transfer already running. Passing
  // nullopt goes back to libcurl's default authorities.
  S().test_authority = std::move(ca_file);
}

std::vector<InternetRequestRecord> InternetRequests() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().requests;
}

std::size_t OpenInternetHandleCount() {
  std::lock_guard<std::mutex> lock(S().mutex);
  // Counts root, connection and request handles alike. A closed handle is no longer counted, even
  // while another thread is still finishing a read on it.
  return S().handles.size();
}

}  // namespace winstub::testing
