// The main context's link to the camera-driver notifier of the camera-client library: client
// applications that connect to and disconnect from the virtual camera, and the installation,
// removal and driver update of the virtual camera.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "include/cef_process_message.h"
#include "orvikCameraClient/driver_notifier.h"

namespace spdlog {
class logger;
}

namespace client {

class CameraDriverLink : public std::enable_shared_from_this<CameraDriverLink> {
 public:
  using StreamParams = orvikCamera::implementation::StreamParams;
  using SessionParams = orvikCamera::implementation::SessionParams;
  using IDriverNotifier = orvikCamera::implementation::IDriverNotifier;

  // Virtual-camera state codes set here.
  enum StateCode : int {
    kStateNotInstalled = 0,
    kStateInstalled = 3,
    kStateInstalling = 4,
    kStateUninstalling = 7,
    kStateError = 8,
  };
  // Status-line values (VirtualCameraStatus).
  enum Status : int {
    kStatusStandby = 1,
    kStatusConnected = 2,
    kStatusInstalling = 3,
    kStatusUninstalling = 4,
    kStatusNeedsEnabling = 5,
  };
  // Analytics event kinds (MixPanelEventType).
  enum EventKind : int {
    kInstallAttempted = 2,
    kInstallSucceeded = 3,
    kInstallCancelled = 4,
    kInstallFailed = 5,
    kUninstallSucceeded = 6,
    kUninstallFailed = 7,
  };

  // What the link needs of the main context. Called on the threads noted; the delegate must
  // outlive the link.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Any thread: changes the client list of the virtual-camera state under the state's lock,
    // then reports the state to the web application (also when nothing changed).
    virtual void EditVirtualCameraClients(
        const std::function<void(std::vector<std::string>& clients)>& edit) = 0;
    // Sets code, description (the code's name) and additional information, keeps the clients,
    // and reports the state.
    virtual void SetVirtualCameraStateCode(int code, const std::string& additional_info) = 0;
    // The application controller's status line (Status, with the client's name for
    // kStatusConnected); nothing when there is no controller. UI thread, except from
    // UpdateVirtualCameraStatus, which runs on its caller's thread.
    virtual void ShowVirtualCameraStatus(int status, const std::wstring& client_name) = 0;
    // Analytics, with the web application's build and release track added. Any thread.
    virtual void TrackCameraAppConnected(const std::wstring& app_id, const std::wstring& session_id,
                                         std::int64_t seconds) = 0;
    virtual void TrackCameraAppDisconnected(const std::wstring& app_id,
                                            const std::wstring& session_id,
                                            std::int64_t seconds) = 0;
    virtual void TrackVirtualCameraEvent(int kind, const std::wstring& reason) = 0;
    // UI thread: sends the message to the renderer through the main window's main frame;
    // nothing when there is no main window or browser.
    virtual void SendToMainWindow(CefRefPtr<CefProcessMessage> message) = 0;
    // The activity logger, or null.
    virtual std::shared_ptr<spdlog::logger> GetLogger() = 0;
    // True once the embedded browser is initialised and until the context is shut down.
    virtual bool IsRunning() = 0;
  };

  static std::shared_ptr<CameraDriverLink> Create(Delegate* delegate);
  ~CameraDriverLink();

  // Holds the notifier and registers the session, connection, disconnection and log callbacks,
  // in this order. A null notifier leaves the link without one.
  void Connect(std::shared_ptr<IDriverNotifier> notifier);
  // Stops the notifier's callbacks from reaching the delegate, waiting for those under way; call
  // it before the delegate goes. Later callbacks are dropped.
  void Detach();
  // The stream record zeroed, the session record zeroed with the empty session identifier.
  void ResetRecords();

  // Notifier callbacks (camera-client threads).
  void OnCameraSessionParams(SessionParams params);
  void OnCameraAppConnected(StreamParams params);
  void OnCameraAppDisconnected(SessionParams params);
  void OnCameraDriverLog(const char* text);

  void EndCameraAppSession();
  void UpdateVirtualCameraStatus();
  bool IsVirtualCameraInstalled();
  void InstallVirtualCamera(const std::wstring& folder);
  void UninstallVirtualCamera(const std::wstring& folder);
  void SetVirtualCameraInstalled();
  void SetVirtualCameraNotInstalled();
  void SetVirtualCameraInstalling();
  void SetVirtualCameraUninstalling();
  void CheckVirtualCameraDriverUpdate(bool flag);
  bool GetDriverUpdateFlag() const { return driver_update_flag_; }
  bool IsCameraAppConnected() const { return camera_app_connected_; }

  // UI-thread completions of the installation jobs.
  void OnInstallFinished(std::int32_t result);
  void OnUninstallFinished(std::int32_t result);

  void SendWebAppEvent(const std::string& name, int flag, const std::string& app_id,
                       const std::string& session_id, std::int64_t seconds);
  void ReportCameraAppDisconnected(int flag, const std::string& session_id, std::int64_t seconds);
  void AddVirtualCameraClient(const std::string& name);
  void RemoveVirtualCameraClient(const std::string& name);
  void ShowConnectedStatus(const std::wstring& name);
  void ShowIdleStatus();

  // The compact event text {"appID": ..., "appName": "windows.hybrid.app"}.
  static std::string CameraEventJson(const std::string& app_id);
  // The leading text of a record, never read past the record.
  static std::string AppIdOf(const StreamParams& params);
  static std::string SessionIdOf(const SessionParams& params);

 private:
  explicit CameraDriverLink(Delegate* delegate);
  std::shared_ptr<IDriverNotifier> notifier() const;
  // Runs the driver operation on the blocking file thread, then `finished` on the UI thread.
  void PostDriverJob(std::function<std::int32_t(IDriverNotifier*)> job, std::int32_t without_notifier,
                     void (CameraDriverLink::*finished)(std::int32_t));

  // Runs a notifier callback unless the link was detached.
  template <typename Callback>
  void FromNotifier(const Callback& callback);

  Delegate* const delegate_;
  std::shared_mutex detach_lock_;
  bool detached_ = false;
  mutable std::mutex notifier_lock_;
  std::shared_ptr<IDriverNotifier> notifier_;
  std::atomic<bool> camera_app_connected_{false};
  std::mutex camera_lock_;  // the two records and the connection time
  StreamParams stream_record_{};
  SessionParams session_record_{};
  std::int64_t connection_time_ = 0;  // 100-nanosecond ticks since 1601
  std::atomic<bool> install_in_progress_{false};
  std::atomic<bool> driver_update_flag_{false};
};

}  // namespace client
