// The stand-in's network service as the web engine sees it: an HTTP proxy on 127.0.0.1 that the
// engine sends every request to. Each request is answered by the handler, on the connection's
// thread; connections are kept alive as HTTP/1.1 allows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace cef_page::webkit {

struct ProxyRequest {
  std::string method;
  std::string url;  // absolute
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The value of a header (first match, case-insensitive), or empty.
  std::string Header(const std::string& name) const;
};

struct ProxyResponse {
  int status = 200;
  std::string status_text;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool drop = false;  // no answer: the connection closes, as after a network error
};

class NetworkProxy {
 public:
  using Handler = std::function<ProxyResponse(const ProxyRequest&)>;
  static constexpr int kMaxConnections = 64;

  // A CONNECT tunnel to `host` is ended here with TLS when this answers a server context
  // (SSL_CTX*) for it; the requests inside it are then "https://" ones. Null refuses the tunnel.
  using Tunnel = std::function<void*(const std::string& host)>;

  explicit NetworkProxy(Handler handler, Tunnel tunnel = nullptr);
  ~NetworkProxy();
  NetworkProxy(const NetworkProxy&) = delete;
  NetworkProxy& operator=(const NetworkProxy&) = delete;

  // Every request (a tunnel's CONNECT for the requests inside it) must then carry these Basic
  // credentials in Proxy-Authorization; the others are answered 407. Before Start.
  void RequireCredentials(const std::string& user, const std::string& password);

  // Binds an ephemeral loopback port and starts accepting; false when that fails.
  bool Start();
  // Closes the listener and every connection, and joins their threads.
  void Stop();
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // Requests answered so far.
  uint64_t request_count() const { return requests_; }

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void AcceptLoop();
  void Serve(Connection* connection);
  void ReapFinished();

  Handler handler_;
  Tunnel tunnel_;
  std::string authorization_;  // the Proxy-Authorization every request needs; empty: none
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> requests_{0};
  std::thread accept_thread_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace cef_page::webkit
