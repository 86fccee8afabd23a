/*
 * Serves canned or computed HTTP answers to test clients, optionally over TLS, and records each
 * request it answers. The listener hands a connection to HandleConnection, which does the TLS
 * handshake if there is a context and then lets Serve read one request, look up its path and send
 * one answer. Routes, pauses, raw answers and the request list share one mutex, so tests can
 * change or read them while connections are handled. Each connection carries a single request, as
 * the built answers announce with "Connection: close".
 */
#include "testing/loopback_http_server.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace orvik::testing {
namespace {

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string Lower(std::string s) {
  // The unsigned char parameter matters, because tolower is undefined for negative char values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

void* NewTlsContext(const TestCertificateAuthority& authority, const std::vector<std::string>& host_names) {
  // TLS writes to a client that hung up must not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  // The memory BIOs below read these strings in place without copying, so identity has to outlive
  // them.
  const TestCertificateAuthority::Identity identity = authority.IssueServer(host_names);
  BIO* cert_bio = BIO_new_mem_buf(identity.certificate_pem.data(), static_cast<int>(identity.certificate_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(identity.private_key_pem.data(), static_cast<int>(identity.private_key_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  // The context holds its own references to the certificate and key, so the local ones are
  // released here.
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(key_bio);
  BIO_free(cert_bio);
  return ctx;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(std::uint16_t port)
    : listener_(port, [this](int fd) { HandleConnection(fd); }) {}

LoopbackHttpServer::LoopbackHttpServer(const TestCertificateAuthority& authority,
                                       const std::vector<std::string>& host_names)
    : tls_context_(NewTlsContext(authority, host_names)), listener_(0, [this](int fd) { HandleConnection(fd); }) {}

LoopbackHttpServer::~LoopbackHttpServer() {
  // Stopped before the context is freed, because HandleConnection creates its sessions from that
  // context. For a plain server the context is null and freeing it does nothing.
  listener_.Stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
  return std::string(tls_context_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + path;
}

long LoopbackHttpServer::Receive(int fd, void* tls, char* buffer, std::size_t size) {
  // Bytes that OpenSSL has already decrypted are invisible to poll, so waiting on the socket could
  // time out although data is ready. Otherwise the wait is at most 5 seconds, and a timeout or a
  // poll error gives -1.
  if (!tls || SSL_pending(static_cast<SSL*>(tls)) == 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return -1;
  }
  if (tls) return SSL_read(static_cast<SSL*>(tls), buffer, static_cast<int>(size));
  return ::recv(fd, buffer, size, 0);
}

void LoopbackHttpServer::SendAll(int fd, void* tls, const std::string& data) {
  size_t sent = 0;
  // A single send may take only part of the data, so the loop goes on from the first unsent byte.
  // On an error it returns without telling the caller.
  while (sent < data.size()) {
    const long n = tls ? SSL_write(static_cast<SSL*>(tls), data.data() + sent, static_cast<int>(data.size() - sent))
                       : ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

void LoopbackHttpServer::Serve(const std::string& path, Response response) {
  // The response is captured by value, so each request to this path gets the same answer.
  Serve(path, Handler([response](const Request&) { return response; }));
}

void LoopbackHttpServer::Serve(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A later call for the same path replaces the earlier handler.
  routes_[path] = std::move(handler);
}

void LoopbackHttpServer::ServePaused(const std::string& path, Response response, std::size_t pause_after,
                                     std::function<void()> pause) {
  // This overload takes the mutex itself, so it has to be called before the lock below. The pause
  // is counted in body bytes, not from the start of the headers.
  Serve(path, std::move(response));
  std::lock_guard<std::mutex> lock(mutex_);
  pauses_[path] = {pause_after, std::move(pause)};
}

void LoopbackHttpServer::ServeRaw(const std::string& path, std::string answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A raw answer wins over a route for the same path. An empty string counts as no raw answer.
  raw_routes_[path] = std::move(answer);
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool LoopbackHttpServer::WaitForRequests(std::size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts the requests recorded since the server was created, so earlier ones count too. Returns
  // false if the timeout passes first.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return requests_.size() >= count; });
}

void LoopbackHttpServer::HandleConnection(int fd) {
  SSL* tls = nullptr;
  if (tls_context_) {
    tls = SSL_new(static_cast<SSL_CTX*>(tls_context_));
    SSL_set_fd(tls, fd);
    // A client that fails the handshake gets no answer and does not appear in the request list.
    if (SSL_accept(tls) != 1) {
      SSL_free(tls);
      return;
    }
  }
  Serve(fd, tls);
  if (tls) {
    SSL_shutdown(tls);
    SSL_free(tls);
  }
}

void LoopbackHttpServer::Serve(int fd, void* tls) {
  std::string data;
  char buf[4096];
  size_t header_end = std::string::npos;
  // Reads the head, then the body announced by Content-Length.
  while (header_end == std::string::npos) {
    const long n = Receive(fd, tls, buf, sizeof(buf));
    if (n <= 0) return;
    data.append(buf, static_cast<size_t>(n));
    header_end = data.find("\r\n\r\n");
    // Gives up on a client that sends more than 1 MiB (1 << 20 bytes) while the head is being
    // read.
    if (data.size() > (1 << 20)) return;
  }
  Request request;
  std::string head = data.substr(0, header_end);
  size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  size_t sp1 = request_line.find(' ');
  // If no first space was found, sp1 + 1 wraps round to 0 and this search starts at the beginning;
  // the check below still rejects the line.
  size_t sp2 = request_line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) {
    SendAll(fd, tls, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  request.method = request_line.substr(0, sp1);
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
  // "/a?b=1" and the path is "/a". Routes are looked up by that path, without the query.
  request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  request.path = request.target.substr(0, request.target.find('?'));
  // With no header lines, pos starts at the end and the loop is skipped.
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t eol = head.find("\r\n", pos);
    if (eol == std::string::npos) eol = head.size();
    std::string line = head.substr(pos, eol - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // Names are stored in lower case so that lookups need not care how the client wrote them.
      // When a header is repeated, the last value stays.
      request.headers[Lower(line.substr(0, colon))] = value;
    }
    pos = eol + 2;
  }
  // The reads above may already have brought in part of the body, which is kept here.
  request.body = data.substr(header_end + 4);
  auto cl = request.headers.find("content-length");
  if (cl != request.headers.end()) {
    size_t want = std::strtoul(cl->second.c_str(), nullptr, 10);
    // A body announced as 16 MiB or more is not read any further. If the client closes or stalls
    // early, the request is served with the part that came.
    while (request.body.size() < want && want < (16u << 20)) {
      const long n = Receive(fd, tls, buf, sizeof(buf));
      if (n <= 0) break;
      request.body.append(buf, static_cast<size_t>(n));
    }
  }

  Handler handler;
  std::string raw;
  std::pair<std::size_t, std::function<void()>> pause;
  {
    // Handler, pause and raw answer are copied under the lock and used after it is released, so a
    // handler or pause function can block or call back into this server without a deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    auto pause_it = pauses_.find(request.path);
    if (pause_it != pauses_.end()) pause = pause_it->second;
    auto it = routes_.find(request.path);
    if (it != routes_.end()) handler = it->second;
    auto raw_it = raw_routes_.find(request.path);
    if (raw_it != raw_routes_.end()) raw = raw_it->second;
  }
  Response response;
  if (handler) {
    // Runs even when a raw answer will be sent, in which case its result is discarded.
    response = handler(request);
  } else {
    response.status = 404;
    response.content_type = "text/plain";
    response.body = "not found";
  }
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                    ReasonPhrase(response.status) + "\r\n";
  out += "Content-Type: " + response.content_type + "\r\n";
  // Gives the size of the full body for HEAD too, although the body itself is then left out.
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (request.method != "HEAD") out += response.body;
  // Recorded before the answer goes out, so a client that has its answer sees its request listed.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(request));
  }
  cv_.notify_all();
  if (raw.empty() && pause.second && request.method != "HEAD") {
    // With 100 bytes of head, a 10-byte body and a pause after 4, out holds 110 bytes and the
    // split is 110 - 10 + 4 = 104. The cap means that a larger pause value stops after the whole
    // body.
    const std::size_t split = out.size() - response.body.size() + std::min(pause.first, response.body.size());
    SendAll(fd, tls, out.substr(0, split));
    pause.second();
    SendAll(fd, tls, out.substr(split));
    return;
  }
  SendAll(fd, tls, raw.empty() ? out : raw);
}

}  // namespace orvik::testing
