#include "browser/splash_screen.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "browser/util.h"

namespace orvik {

namespace {

bool ReadPicture(const std::wstring& path, std::string* contents) {
  std::string fs_path = WideToUtf8(path);
  for (char& c : fs_path)
    if (c == '\\') c = '/';
  std::ifstream in(fs_path, std::ios::binary);
  if (!in) return false;
  contents->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !contents->empty();
}

}  // namespace

SplashScreen::SplashScreen(const std::wstring& background_path, const std::wstring& animation_path,
                           std::shared_ptr<spdlog::logger> logger)
    : logger_(std::move(logger)) {
  if (!ReadPicture(background_path, &background_) || !ReadPicture(animation_path, &animation_))
    throw std::runtime_error("Unable to load resources for splash screen!");
}

SplashScreen::~SplashScreen() {
  Close();
  logger_.reset();
}

void SplashScreen::Show() {
  std::lock_guard<std::mutex> lock(lock_);
  if (running_) return;
  running_ = true;
  stop_requested_ = false;
  thread_ = std::thread(&SplashScreen::DrawLoop, this);
}

void SplashScreen::Close() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (running_) {
      running_ = false;
      stop_requested_ = true;
    }
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    thread_.join();
  }
}

bool SplashScreen::IsRunning() const {
  std::lock_guard<std::mutex> lock(lock_);
  return running_;
}

void SplashScreen::DrawLoop() {
  std::unique_lock<std::mutex> lock(lock_);
  wake_.wait(lock, [this] { return stop_requested_; });
}

}  // namespace orvik
