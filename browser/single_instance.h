// The single-instance guard of the browser process: the named mutex "orvik_desktop_mutex", the
// ring of forwarded command lines and the thread that listens for them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "browser/singleton_ring.h"
#include "include/cef_command_line.h"

namespace client {

// Receives the command lines that later instances forward (the native main window).
class CommandLineTarget {
 public:
  // Called on the listener thread; must only hand the text on (post window messages).
  virtual void HandleDeepLink(const std::wstring& command_line) = 0;

 protected:
  virtual ~CommandLineTarget() = default;
};

// The command line of a received record (int32 byte count, then UTF-16LE text); none when the
// count is negative, odd or beyond the bytes received.
std::optional<std::wstring> DecodeForwardedCommandLine(const std::uint8_t* bytes, int received);

// Early probe of the process entry: true when the mutex exists already.
bool IsAnotherInstanceRunning();

class SingleInstance {
 public:
  static constexpr int kSlotCount = 5;
  static constexpr int kSlotSize = 5120;
  static constexpr DWORD kReadTimeoutMs = 500;

  SingleInstance();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this process now holds the mutex; otherwise raises the running instance's window.
  bool TryAcquire();
  // Writes the command line's string form into the ring (silently nothing when that fails).
  void ForwardCommandLine(CefRefPtr<CefCommandLine> command_line);
  void StartListening();
  // Ends the listener (waiting for its current read) and releases the mutex.
  void Stop();

  bool HasCommandLineTarget() const;
  // Registers the receiving window; only the first registration counts.
  void SetCommandLineTarget(CommandLineTarget* target);
  // Withdraws a registered window before it is destroyed; waits for a hand-over to it to end.
  void ClearCommandLineTarget(CommandLineTarget* target);

  bool HoldsMutex() const { return mutex_ != nullptr; }
  SingletonRing& ring() { return ring_; }

 private:
  void ListenLoop();
  // Waits `ms` or until Stop; false when stopping.
  bool PauseListener(DWORD ms);

  HANDLE mutex_ = nullptr;
  SingletonRing ring_;
  std::thread listener_;
  std::atomic<bool> running_{false};
  mutable std::mutex target_lock_;
  CommandLineTarget* target_ = nullptr;
  std::mutex pause_lock_;
  std::condition_variable pause_cv_;
};

}  // namespace client
