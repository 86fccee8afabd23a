// Manager of the Stream Deck link. This build runs its worker thread without a link: the
// worker waits until it is stopped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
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
  // Waits for the worker and logs "streamDeck manager stopped.".
  void Stop();
  bool IsRunning() const { return running_; }

 private:
  void Worker();

  client::MainContext* const context_;
  std::atomic<bool> running_{false};
  std::mutex lock_;
  std::condition_variable wake_;
  std::thread worker_;
};

}  // namespace orvik
