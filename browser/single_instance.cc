/*
 * Lets one browser process own the application and passes later command lines to it. TryAcquire
 * decides by the named mutex; a process that loses raises the existing window and can send its
 * command line through the shared ring. In the owner, ListenLoop reads the ring on its own thread,
 * decodes each record and hands the text to the registered target. Stop ends that thread before
 * the mutex handle is closed.
 */
#include "browser/single_instance.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "browser/app_constants.h"
#include "include/base/cef_logging.h"

namespace client {
namespace {

void RaiseMainWindow() {
  if (HWND window = FindWindowW(nullptr, orvik::kMainWindowTitle)) SetForegroundWindow(window);
}

}  // namespace

std::optional<std::wstring> DecodeForwardedCommandLine(const std::uint8_t* bytes, int received) {
  // A read that timed out delivers 0 bytes and ends here, so the listener simply tries again.
  if (received < 4) return std::nullopt;
  std::int32_t n = 0;
  std::memcpy(&n, bytes, 4);
  // A count that disagrees with the bytes received is a torn or forged record.
  if (n < 0 || n % 2 != 0 || n > received - 4) return std::nullopt;
  // A count of 0 is valid and gives an empty string, not nullopt. For "ab" the count is 4 and the
  // record 8 bytes long.
  std::u16string text(static_cast<std::size_t>(n) / 2, u'\0');
  if (n > 0) std::memcpy(text.data(), bytes + 4, static_cast<std::size_t>(n));
  return cef_internal::Utf16ToWide(text);
}

bool IsAnotherInstanceRunning() {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, orvik::kSingleInstanceMutexName);
  if (!mutex) return false;
  const bool exists = GetLastError() == ERROR_ALREADY_EXISTS;
  // The probe itself creates the mutex when there is none, so its handle must be closed, or a
  // later TryAcquire would find the name taken by this very process.
  CloseHandle(mutex);
  return exists;
}

SingleInstance::SingleInstance() {
  // A failure is not reported here; on a closed ring Write and Read return -1.
  ring_.OpenOrCreate(kSlotCount, kSlotSize);
  running_ = true;
}

SingleInstance::~SingleInstance() { Stop(); }

bool SingleInstance::TryAcquire() {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, orvik::kSingleInstanceMutexName);
  if (mutex && GetLastError() != ERROR_ALREADY_EXISTS) {
    mutex_ = mutex;
    return true;
  }
  // Keeping this handle would hold the name alive after the first instance has ended and lock out
  // the next start.
  if (mutex) CloseHandle(mutex);
  RaiseMainWindow();
  return false;
}

void SingleInstance::ForwardCommandLine(CefRefPtr<CefCommandLine> command_line) {
  if (!command_line) return;
  const std::u16string text = command_line->GetCommandLineString().ToString16();
  const std::int64_t byte_count = static_cast<std::int64_t>(text.size()) * 2;
  if (byte_count > INT32_MAX - 4) return;
  const std::int32_t n = static_cast<std::int32_t>(byte_count);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(n) + 4);
  std::memcpy(buffer.data(), &n, 4);
  // char16_t in memory is UTF-16LE on the little-endian machines this runs on.
  if (n > 0) std::memcpy(buffer.data() + 4, text.data(), static_cast<std::size_t>(n));
  // With 5 slots of 5120 bytes the ring takes 25600 bytes, which is 4 for the count and up to
  // 12798 UTF-16 units; Write refuses a longer record.
  ring_.Write(buffer.data(), static_cast<int>(buffer.size()));
}

void SingleInstance::StartListening() {
  // Replacing a joinable std::thread would terminate the process. Only the constructor sets
  // running_, so a listener started after Stop ends at once.
  CHECK(!listener_.joinable());
  listener_ = std::thread(&SingleInstance::ListenLoop, this);
}

void SingleInstance::Stop() {
  if (running_.exchange(false)) {
    // Taking the lock after clearing running_ closes the gap between the waiter's check and its
    // sleep; without it the notification could be missed and the pause would run its full time.
    std::lock_guard<std::mutex> lock(pause_lock_);
    pause_cv_.notify_all();
  }
  if (listener_.joinable()) listener_.join();
  if (mutex_) {
    CloseHandle(mutex_);
    mutex_ = nullptr;
  }
}

bool SingleInstance::HasCommandLineTarget() const {
  std::lock_guard<std::mutex> lock(target_lock_);
  return target_ != nullptr;
}

void SingleInstance::SetCommandLineTarget(CommandLineTarget* target) {
  std::lock_guard<std::mutex> lock(target_lock_);
  if (!target_) target_ = target;
}

void SingleInstance::ClearCommandLineTarget(CommandLineTarget* target) {
  std::lock_guard<std::mutex> lock(target_lock_);
  if (target_ == target) target_ = nullptr;
}

bool SingleInstance::PauseListener(DWORD ms) {
  std::unique_lock<std::mutex> lock(pause_lock_);
  pause_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !running_.load(); });
  return running_.load();
}

void SingleInstance::ListenLoop() {
  while (running_.load()) {
    // Room for a message over every slot, so that long command lines arrive whole.
    const int capacity =
        ring_.IsOpen() ? ring_.slot_count() * ring_.slot_size() : kSlotSize;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(capacity));
    const int received = ring_.Read(buffer.data(), capacity, kReadTimeoutMs);
    if (received < 0) {
      // No ring (or a failed wait closed it): every read fails at once.
      PauseListener(kReadTimeoutMs);
      continue;
    }
    std::optional<std::wstring> text = DecodeForwardedCommandLine(buffer.data(), received);
    if (!text) continue;
    RaiseMainWindow();
    // Held during the call, so ClearCommandLineTarget cannot return while the target is in use.
    // The mutex is not recursive: HandleDeepLink must not call back into the target methods.
    std::lock_guard<std::mutex> lock(target_lock_);
    if (target_) target_->HandleDeepLink(*text);
  }
}

}  // namespace client
