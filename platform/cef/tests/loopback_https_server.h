#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "testing/loopback_listener.h"

namespace orvik::testing {

// An HTTPS server on 127.0.0.1 with a freshly made self-signed certificate (common name
// `common_name`), answering every request with `body` as text/html. One request per connection.
class LoopbackHttpsServer {
 public:
  LoopbackHttpsServer(std::string common_name, std::string body);
  ~LoopbackHttpsServer();
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  std::uint16_t port() const { return listener_->port(); }
  std::string Url(const std::string& path) const;

 private:
  void HandleConnection(int fd);
  std::string body_;
  void* ctx_ = nullptr;  // SSL_CTX
  std::unique_ptr<LoopbackListener> listener_;
};

}  // namespace orvik::testing
