// The start-up splash screen: a borderless topmost window with a picture, an animation and
// "Processing...", drawn on a thread of its own.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <gdiplus.h>
#include <windows.h>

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

  // Starts the splash thread; std::system_error when it cannot be started.
  void Show();
  // Stops the thread (its window destroyed) and waits for it; again: nothing.
  void Close();
  bool IsRunning() const { return running_; }
  // The splash window while the thread runs (for pictures of it).
  HWND GetWindowHandle() const { return window_; }
  UINT frame_index() const { return frame_index_; }

 private:
  void ThreadMain();
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void Paint(HWND hwnd);

  std::atomic<HWND> window_{nullptr};
  // Every frame is drawn into the memory DC's back buffer, then copied to the window at once.
  HBITMAP back_buffer_ = nullptr;
  HGDIOBJ previous_bitmap_ = nullptr;
  HDC memory_dc_ = nullptr;
  std::unique_ptr<Gdiplus::Image> animation_;
  std::unique_ptr<Gdiplus::Image> background_;
  std::atomic<UINT> frame_index_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  std::thread thread_;
  ULONG_PTR gdiplus_token_ = 0;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace orvik
