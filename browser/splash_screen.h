// The start-up splash screen. This build checks and keeps its two pictures and runs its drawing
// thread; there is no screen to draw on.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace spdlog {
class logger;
}

namespace orvik {

class SplashScreen {
 public:
  // std::runtime_error "Unable to load resources for splash screen!" when a picture cannot be read.
  SplashScreen(const std::wstring& background_path, const std::wstring& animation_path,
               std::shared_ptr<spdlog::logger> logger);
  ~SplashScreen();
  SplashScreen(const SplashScreen&) = delete;
  SplashScreen& operator=(const SplashScreen&) = delete;

  // Starts the drawing thread; std::system_error when it cannot be started.
  void Show();
  // Ends the drawing thread and waits for it; the object stays usable.
  void Close();
  bool IsRunning() const;

 private:
  void DrawLoop();

  std::string background_;
  std::string animation_;
  std::shared_ptr<spdlog::logger> logger_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool running_ = false;
  bool stop_requested_ = false;
  std::thread thread_;
};

}  // namespace orvik
