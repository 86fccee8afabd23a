// The stand-in's network service as the web engine sees it: an HTTP proxy on 127.0.0.1 that the
// engine sends every request to, served by libsoup. Each request is answered by the handler, on a
// thread of a pool (the handler may block); connections are kept alive as HTTP/1.1 allows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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
  // Requests answered at once; the others wait for a free handler thread.
  static constexpr int kMaxConnections = 64;

  // A CONNECT tunnel to `host` is ended here with TLS when this answers PEM text for it: the
  // private key, the host's certificate and its issuers. The requests inside the tunnel are then
  // "https://" ones. Empty refuses the tunnel.
  using Tunnel = std::function<std::string(const std::string& host)>;

  explicit NetworkProxy(Handler handler, Tunnel tunnel = nullptr);
  ~NetworkProxy();
  NetworkProxy(const NetworkProxy&) = delete;
  NetworkProxy& operator=(const NetworkProxy&) = delete;

  // Every request (a tunnel's CONNECT for the requests inside it) must then carry these Basic
  // credentials in Proxy-Authorization; the others are answered 407. Before Start.
  void RequireCredentials(const std::string& user, const std::string& password);

  // Binds an ephemeral loopback port and starts serving on a thread of its own; false when that
  // fails.
  bool Start();
  // Waits for the handler calls under way, then closes the listener and every connection.
  void Stop();
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // Requests answered so far.
  uint64_t request_count() const { return requests_; }

  struct Server;  // the HTTP server and its thread

 private:
  Handler handler_;
  Tunnel tunnel_;
  std::string user_, password_;  // the credentials every request needs; empty: none
  uint16_t port_ = 0;
  std::atomic<uint64_t> requests_{0};
  std::unique_ptr<Server> server_;
};

}  // namespace cef_page::webkit
