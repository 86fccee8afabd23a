// Product analytics: queued messages sent over HTTPS by one worker thread, with bounded retries.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace spdlog {
class logger;
}

namespace orvik {

enum class MixPanelEventType : int {
  CameraAppConnected = 0,
  CameraAppDisconnected = 1,
  VirtualCameraInstallationAttempted = 2,
  VirtualCameraInstallationSuccessful = 3,
  VirtualCameraInstallationCancelled = 4,
  VirtualCameraInstallationFailed = 5,
  VirtualCameraUninstallationSuccessful = 6,
  VirtualCameraUninstallationFailed = 7,
};

class MixPanelService {
 public:
  // Reads the installation id and starts the worker; std::system_error when the thread cannot
  // start. `retry_step` is the growth of the delay between retries.
  MixPanelService(std::wstring track_name, std::wstring version, std::shared_ptr<spdlog::logger> logger,
                  std::chrono::milliseconds retry_step = std::chrono::milliseconds(500));
  // Stops and joins the worker; queued messages are dropped unsent.
  ~MixPanelService() noexcept(false);
  MixPanelService(const MixPanelService&) = delete;
  MixPanelService& operator=(const MixPanelService&) = delete;

  // False, with nothing queued, when the user id or the installation id is empty.
  bool Identify(const std::wstring& user_id);
  void ResetUser();
  void TrackEvent(MixPanelEventType type, const std::wstring& user_id, const std::wstring& bundle_id,
                  const std::wstring& session_id, std::int32_t duration, const std::wstring& build,
                  const std::wstring& release_track, const std::wstring& error_signature);

  // Throws std::invalid_argument "Unknown MixPanelEventType" for other values.
  static std::string GetEventName(MixPanelEventType type);

 private:
  struct QueuedMessage {
    std::int64_t due_ms = 0;
    std::int32_t attempts = 0;
    std::string body;
  };
  struct Later {
    bool operator()(const QueuedMessage& a, const QueuedMessage& b) const { return a.due_ms > b.due_ms; }
  };
  struct MixPanelEvent {
    std::string user_id, bundle_id, session_id, build, release_track, error_signature;
    std::int32_t duration = 0;
  };

  std::string BuildIdentifyMessage() const;
  std::string BuildEventMessage(MixPanelEventType type, const MixPanelEvent& event) const;
  std::string NewInsertId() const;
  void ReadDistinctId();
  void Queue(std::string body);
  void SendLoop();
  // {ok, retryable}.
  std::pair<bool, bool> Send(const std::string& body);

  std::wstring distinct_id_;
  std::wstring user_id_;
  const std::wstring version_;
  const std::wstring track_name_;
  const std::chrono::milliseconds retry_step_;
  std::priority_queue<QueuedMessage, std::vector<QueuedMessage>, Later> queue_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> running_{false};
  std::shared_ptr<spdlog::logger> logger_;
  std::thread worker_;
};

}  // namespace orvik
