// Internet client functions on libcurl.
#include "win/wininet.h"

#include <curl/curl.h>

#include <algorithm>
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

// An answer body larger than this ends the transfer (the request fails).
constexpr std::size_t kMaxBodyBytes = 64u << 20;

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

struct Request {
  std::shared_ptr<Connection> connection;
  std::string verb;
  std::string path;
  DWORD flags = 0;
  bool answered = false;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::size_t read_position = 0;
  long status = 0;
};

enum class Kind { kRoot, kConnection, kRequest };

struct Object {
  Kind kind;
  std::shared_ptr<Root> root;
  std::shared_ptr<Connection> connection;
  std::shared_ptr<Request> request;
};

struct State {
  std::mutex mutex;
  std::map<HINTERNET, std::unique_ptr<Object>> handles;
  std::map<std::pair<std::wstring, WORD>, WORD> redirects;
  std::optional<std::string> test_authority;
  winstub::testing::InternetCallCounts counts;
  std::vector<winstub::testing::InternetRequestRecord> requests;
};

State& S() {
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
  HINTERNET handle = object.get();
  S().handles.emplace(handle, std::move(object));
  return handle;
}

// A copy of the object behind a handle of the given kind, or none (last error set).
bool Find(HINTERNET handle, Kind kind, Object* out) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto it = S().handles.find(handle);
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

struct Transfer {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (transfer->body.size() + bytes > kMaxBodyBytes) return 0;
  transfer->body.append(data, bytes);
  return bytes;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  std::string line(data, bytes);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    transfer->headers.clear();  // a new answer (after a redirect or an interim answer)
  } else if (std::size_t colon = line.find(':'); colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    const std::size_t first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    transfer->headers.emplace_back(std::move(name), std::move(value));
  }
  return bytes;
}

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
  object->request->verb = lpszVerb && *lpszVerb ? Narrow(lpszVerb) : "GET";
  std::string path = Narrow(lpszObjectName);
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  object->request->path = path;
  object->request->flags = dwFlags;
  return AddHandle(std::move(object));
}

BOOL HttpSendRequestW(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength,
                      LPVOID lpOptional, DWORD dwOptionalLength) {
  Object object;
  if (!Find(hRequest, Kind::kRequest, &object)) return FALSE;
  Request& request = *object.request;
  const Connection& connection = *request.connection;
  const Root& root = *connection.root;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    ++S().counts.send_requests;
  }
  const bool secure = (request.flags & INTERNET_FLAG_SECURE) != 0;
  const WORD port = connection.port != INTERNET_INVALID_PORT_NUMBER
                        ? connection.port
                        : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  const std::string host = WideToUtf8(connection.host);
  const std::string url = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port) +
                          request.path;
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
    std::wstring headers = dwHeadersLength == static_cast<DWORD>(-1)
                               ? std::wstring(lpszHeaders)
                               : std::wstring(lpszHeaders, dwHeadersLength);
    for (std::string& line : SplitHeaders(headers)) header_lines.push_back(std::move(line));
  }
  if (request.flags & INTERNET_FLAG_PRAGMA_NOCACHE) header_lines.push_back("Pragma: no-cache");

  CURL* curl = curl_easy_init();
  if (!curl) {
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return FALSE;
  }
  {
    winstub::testing::InternetRequestRecord record;
    record.host = connection.host;
    record.port = port;
    record.verb = request.verb;
    record.path = request.path;
    record.flags = request.flags;
    record.headers = header_lines;
    if (lpOptional && dwOptionalLength > 0) record.body.assign(static_cast<const char*>(lpOptional), dwOptionalLength);
    std::lock_guard<std::mutex> lock(S().mutex);
    S().requests.push_back(std::move(record));
  }
  curl_slist* list = nullptr;
  for (const std::string& line : header_lines) list = curl_slist_append(list, line.c_str());
  curl_slist* connect_list = connect_to.empty() ? nullptr : curl_slist_append(nullptr, connect_to.c_str());
  Transfer transfer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (!(request.flags & INTERNET_FLAG_NO_AUTO_REDIRECT)) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  }
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (authority) curl_easy_setopt(curl, CURLOPT_CAINFO, authority->c_str());
  if (connect_list) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_list);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 60000L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
  if (!root.agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, root.agent.c_str());
  if (root.access_type == INTERNET_OPEN_TYPE_DIRECT) {
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  } else if (root.access_type == INTERNET_OPEN_TYPE_PROXY && !root.proxy.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, root.proxy.c_str());
  }
  if (!connection.user.empty() && !(request.flags & INTERNET_FLAG_NO_AUTH)) {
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
  if (lpOptional && dwOptionalLength > 0) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, lpOptional);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(dwOptionalLength));
    if (request.verb != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(list);
  curl_slist_free_all(connect_list);

  std::lock_guard<std::mutex> lock(S().mutex);
  request.answered = result == CURLE_OK;
  request.headers = request.answered ? std::move(transfer.headers) : decltype(transfer.headers)();
  request.body = request.answered ? std::move(transfer.body) : std::string();
  request.read_position = 0;
  request.status = request.answered ? status : 0;
  if (!request.answered) {
    SetLastError(ErrorFromCurl(result));
    return FALSE;
  }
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
  if (!lpdwNumberOfBytesRead || (!lpBuffer && dwNumberOfBytesToRead > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(S().mutex);
  Request& request = *object.request;
  if (!request.answered) {
    *lpdwNumberOfBytesRead = 0;
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return FALSE;
  }
  const std::size_t left = request.body.size() - request.read_position;
  const std::size_t count = std::min<std::size_t>(left, dwNumberOfBytesToRead);
  std::copy_n(request.body.data() + request.read_position, count, static_cast<char*>(lpBuffer));
  request.read_position += count;
  *lpdwNumberOfBytesRead = static_cast<DWORD>(count);
  return TRUE;
}

DWORD InternetErrorDlg(HWND /*hWnd*/, HINTERNET /*hRequest*/, DWORD dwError, DWORD dwFlags,
                       LPVOID* /*lppvData*/) {
  std::lock_guard<std::mutex> lock(S().mutex);
  ++S().counts.error_dialogs;
  S().counts.last_dialog_error = dwError;
  S().counts.last_dialog_flags = dwFlags;
  return ERROR_CANCELLED;
}

BOOL InternetCloseHandle(HINTERNET hInternet) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (S().handles.erase(hInternet) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

namespace winstub::testing {

void RedirectInternetHost(const std::wstring& host, WORD port, WORD loopback_port) {
  std::lock_guard<std::mutex> lock(S().mutex);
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
  S().counts = InternetCallCounts();
  S().requests.clear();
}

void SetInternetTestAuthority(std::optional<std::string> ca_file) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().test_authority = std::move(ca_file);
}

std::vector<InternetRequestRecord> InternetRequests() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().requests;
}

std::size_t OpenInternetHandleCount() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().handles.size();
}

}  // namespace winstub::testing
