#pragma once

#include <chrono>
#include <string>
#include <thread>

#include <zmq.hpp>

namespace orvikCamera::implementation::testing {

// Binds a PAIR socket on the loopback address. A socket closed just before may hold the port for
// a moment (ZeroMQ closes asynchronously), so the bind is retried for about two seconds.
inline void BindLoopbackPair(zmq::socket_t& socket, int port) {
  for (int attempt = 0;; ++attempt) {
    try {
      socket.bind("tcp://127.0.0.1:" + std::to_string(port));
      return;
    } catch (const zmq::error_t& e) {
      if (e.num() != EADDRINUSE || attempt == 2000) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

}  // namespace orvikCamera::implementation::testing
