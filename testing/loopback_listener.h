#pragma once

#include <cstdint>
#include <functional>
#include <thread>

namespace orvik::testing {

// Accepts connections on 127.0.0.1 on its own thread and hands each one, in turn, to a handler;
// the socket is closed when the handler returns. The destructor stops and joins the thread.
class LoopbackListener {
 public:
  using Handler = std::function<void(int fd)>;

  // Binds an ephemeral port (or `port` when not 0) and starts accepting; throws when it cannot.
  LoopbackListener(std::uint16_t port, Handler handler);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  // Stops accepting and joins the thread (also done by the destructor).
  void Stop();

 private:
  void Run();

  Handler handler_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace orvik::testing
