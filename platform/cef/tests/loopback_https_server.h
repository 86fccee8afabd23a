#pragma once

#include <cstdint>
#include <string>
#include <thread>

namespace orvik::testing {

// An HTTPS server on 127.0.0.1 with a freshly made self-signed certificate (common name
// `common_name`), answering every request with `body` as text/html. One request per connection.
class LoopbackHttpsServer {
 public:
  LoopbackHttpsServer(std::string common_name, std::string body);
  ~LoopbackHttpsServer();
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string Url(const std::string& path) const;

 private:
  void Run();
  std::string body_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace orvik::testing
