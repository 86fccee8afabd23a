// Manager of the Stream Deck link: one worker thread keeps at most one connection to the
// plug-in at "localhost" port "8876", opening a new one every second while none is usable.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace client {
class MainContext;
}

namespace orvik {

class sdManager {
 public:
  explicit sdManager(client::MainContext* context);
  ~sdManager();
  sdManager(const sdManager&) = delete;
  sdManager& operator=(const sdManager&) = delete;

  // Stops a running worker first, then starts a new one; std::system_error when the thread
  // cannot be started.
  void Start();
  // Waits for the worker and logs "streamDeck manager stopped."; std::system_error
  // (resource_deadlock_would_occur) when called on the worker itself.
  void Stop();
  bool IsRunning() const { return running_; }

 private:
  void WorkerLoop();

  client::MainContext* const context_;
  std::atomic<bool> running_{false};
  std::thread worker_;
  std::unique_ptr<asio::io_context> io_context_;
  std::int32_t last_error_ = 0;
};

}  // namespace orvik
