#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testing/loopback_listener.h"
#include "testing/test_certificate_authority.h"

namespace orvik::testing {

// A small HTTP/1.1 server on 127.0.0.1 for tests. Each connection serves one request and closes.
// Routes are matched by the request path (without the query); unknown paths answer 404.
class LoopbackHttpServer {
 public:
  struct Response {
    int status = 200;
    std::string content_type = "text/html";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  struct Request {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
  };
  using Handler = std::function<Response(const Request&)>;

  // Binds an ephemeral port (or `port` when not 0) and starts serving.
  explicit LoopbackHttpServer(std::uint16_t port = 0);
  // The same over TLS with a certificate of `authority` for these host names.
  LoopbackHttpServer(const TestCertificateAuthority& authority, const std::vector<std::string>& host_names);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  // "http://127.0.0.1:<port>" (https for TLS) followed by `path`.
  std::string Url(const std::string& path) const;

  void Serve(const std::string& path, Response response);
  void Serve(const std::string& path, Handler handler);
  // Answers `path` with `response`, but sends only the head and the first `pause_after` bytes of
  // the body before `pause` runs on the connection's thread; then the rest.
  void ServePaused(const std::string& path, Response response, std::size_t pause_after,
                   std::function<void()> pause);
  // Answers `path` with exactly these bytes (status line, headers and body as given).
  void ServeRaw(const std::string& path, std::string answer);

  std::vector<Request> requests() const;
  // Waits until at least `count` requests were answered; false after `timeout_ms`.
  bool WaitForRequests(std::size_t count, int timeout_ms = 5000) const;

 private:
  void HandleConnection(int fd);
  void Serve(int fd, void* tls);
  long Receive(int fd, void* tls, char* buffer, std::size_t size);
  void SendAll(int fd, void* tls, const std::string& data);

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::map<std::string, Handler> routes_;
  std::map<std::string, std::string> raw_routes_;
  std::map<std::string, std::pair<std::size_t, std::function<void()>>> pauses_;
  std::vector<Request> requests_;
  void* tls_context_ = nullptr;  // SSL_CTX, set before the listener starts
  // Last: it stops, and joins its thread, before the routes go.
  LoopbackListener listener_;
};

}  // namespace orvik::testing
