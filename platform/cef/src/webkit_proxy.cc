#include "webkit_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace cef_page::webkit {
namespace {

constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 64u << 20;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// A connection, plain or inside a TLS tunnel.
struct Stream {
  int fd = -1;
  SSL* ssl = nullptr;
  bool SendAll(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      if (ssl) {
        int n = SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent));
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
        continue;
      }
      ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads until `buffer` holds at least `want` bytes; false on end or error.
  bool ReadAtLeast(std::string& buffer, size_t want, const std::atomic<bool>& stopping) {
    char chunk[16 * 1024];
    while (buffer.size() < want) {
      if (stopping) return false;
      if (!ssl || SSL_pending(ssl) == 0) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 200);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) continue;
      }
      if (ssl) {
        int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0) {
          int error = SSL_get_error(ssl, n);
          if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;
          return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        continue;
      }
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }
};

bool SendAll(int fd, const std::string& data) {
  Stream stream{fd, nullptr};
  return stream.SendAll(data);
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 407: return "Proxy Authentication Required";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

std::string ProxyRequest::Header(const std::string& name) const {
  std::string lower = Lower(name);
  for (auto& [k, v] : headers)
    if (Lower(k) == lower) return v;
  return "";
}

NetworkProxy::NetworkProxy(Handler handler, Tunnel tunnel)
    : handler_(std::move(handler)), tunnel_(std::move(tunnel)) {}

NetworkProxy::~NetworkProxy() { Stop(); }

void NetworkProxy::RequireCredentials(const std::string& user, const std::string& password) {
  const std::string pair = user + ":" + password;
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
  authorization_ = std::string("Basic ") + encoded;
  g_free(encoded);
}

std::string NetworkProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool NetworkProxy::Start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 128) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  port_ = ntohs(addr.sin_port);
  stopping_ = false;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void NetworkProxy::Stop() {
  if (listen_fd_ < 0) return;
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  std::vector<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& c : connections) ::shutdown(c->fd, SHUT_RDWR);
  for (auto& c : connections) {
    if (c->thread.joinable()) c->thread.join();
    ::close(c->fd);
  }
}

void NetworkProxy::ReapFinished() {
  std::vector<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::partition(connections_.begin(), connections_.end(),
                             [](const std::unique_ptr<Connection>& c) { return !c->done; });
    std::move(it, connections_.end(), std::back_inserter(finished));
    connections_.erase(it, connections_.end());
  }
  for (auto& c : finished) {
    c->thread.join();
    ::close(c->fd);
  }
}

void NetworkProxy::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    int r = ::poll(&p, 1, 200);
    if (stopping_) break;
    ReapFinished();
    if (r <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(mutex_);
    if (static_cast<int>(connections_.size()) >= kMaxConnections) {
      SendAll(fd, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      ::close(fd);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    Connection* raw = connection.get();
    connection->thread = std::thread([this, raw] {
      Serve(raw);
      raw->done = true;
    });
    connections_.push_back(std::move(connection));
  }
}

void NetworkProxy::Serve(Connection* connection) {
  int fd = connection->fd;
  Stream stream{fd, nullptr};
  std::string origin;  // "https://host:port" inside a tunnel
  struct SslGuard {
    Stream* stream;
    ~SslGuard() {
      if (stream->ssl) {
        SSL_shutdown(stream->ssl);
        SSL_free(stream->ssl);
      }
    }
  } guard{&stream};
  std::string buffer;
  for (;;) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHeaderBytes) {
        stream.SendAll("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      if (!stream.ReadAtLeast(buffer, buffer.size() + 1, stopping_)) return;
    }
    std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    ProxyRequest request;
    size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    size_t sp1 = request_line.find(' ');
    size_t sp2 = request_line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) {
      stream.SendAll("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    request.method = request_line.substr(0, sp1);
    request.url = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string version = request_line.substr(sp2 + 1);
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      pos = next + 2;
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      request.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    // Requests inside a tunnel come on the connection its authorized CONNECT opened.
    bool authorized = true;
    if (!authorization_.empty() && !stream.ssl) {
      const std::string given = request.Header("Proxy-Authorization");
      authorized = given.size() == authorization_.size() &&
                   CRYPTO_memcmp(given.data(), authorization_.data(), given.size()) == 0;
    }
    // The challenge keeps the connection, as HTTP/1.1 allows, for the answer with credentials.
    const std::string challenge =
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"orvik\"\r\n"
        "Content-Length: 0\r\n";
    const bool persistent = version == "HTTP/1.1" &&
                            Lower(request.Header("Proxy-Connection") + request.Header("Connection")).find("close") ==
                                std::string::npos;
    if (request.method == "CONNECT") {
      if (!authorized) {
        if (!stream.SendAll(challenge + (persistent ? "\r\n" : "Connection: close\r\n\r\n")) || !persistent) return;
        continue;
      }
      std::string authority = request.url;
      std::string host = authority.substr(0, authority.rfind(':'));
      if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
      void* ctx = !stream.ssl && tunnel_ ? tunnel_(host) : nullptr;
      if (!ctx) {
        stream.SendAll("HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      if (!stream.SendAll("HTTP/1.1 200 Connection Established\r\n\r\n")) return;
      stream.ssl = SSL_new(static_cast<SSL_CTX*>(ctx));
      SSL_set_fd(stream.ssl, fd);
      if (SSL_accept(stream.ssl) != 1) return;
      origin = "https://" + authority;
      if (origin.size() > 4 && origin.compare(origin.size() - 4, 4, ":443") == 0) origin.resize(origin.size() - 4);
      buffer.clear();
      continue;
    }
    // Inside a tunnel the requests name only their path.
    if (!origin.empty() && !request.url.empty() && request.url[0] == '/') request.url = origin + request.url;
    if (Lower(request.Header("Transfer-Encoding")).find("chunked") != std::string::npos) {
      stream.SendAll("HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    std::string length_text = request.Header("Content-Length");
    size_t length = 0;
    if (!length_text.empty()) {
      char* tail = nullptr;
      unsigned long long n = std::strtoull(length_text.c_str(), &tail, 10);
      if (!tail || *tail || n > kMaxBodyBytes) {
        stream.SendAll("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      length = static_cast<size_t>(n);
    }
    if (!stream.ReadAtLeast(buffer, length, stopping_)) return;
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    const bool keep_alive = persistent;
    if (!authorized) {
      if (!stream.SendAll(challenge + (keep_alive ? "\r\n" : "Connection: close\r\n\r\n")) || !keep_alive ||
          stopping_)
        return;
      continue;
    }

    ProxyResponse response = handler_(request);
    ++requests_;
    if (response.drop) return;
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      (response.status_text.empty() ? ReasonPhrase(response.status) : response.status_text) + "\r\n";
    for (auto& [k, v] : response.headers) {
      std::string lower = Lower(k);
      if (lower == "content-length" || lower == "connection" || lower == "transfer-encoding") continue;
      out += k + ": " + v + "\r\n";
    }
    bool no_body = request.method == "HEAD" || response.status == 204 || response.status == 304;
    out += "Content-Length: " + std::to_string(no_body ? 0 : response.body.size()) + "\r\n";
    out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!no_body) out += response.body;
    if (!stream.SendAll(out) || !keep_alive || stopping_) return;
  }
}

}  // namespace cef_page::webkit
