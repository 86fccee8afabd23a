// The application controller: theme, signed-in user and the virtual-camera status texts. This
// build keeps the state; title bars, analytics and the Stream Deck prompt come with their
// windows and services.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "browser/virtual_camera_status.h"
#include "include/cef_browser.h"
#include "include/cef_values.h"

namespace client {
class MainContext;
}

namespace orvik {

class AppController {
 public:
  // Loads the settings file; the theme is dark unless the stored theme is "light" (any case).
  AppController(client::MainContext* context, std::wstring release_channel);

  // 0 light, 1 dark.
  int GetTheme() const;
  std::wstring GetThemeName() const;
  void SetAllowMiniRemoteCapture(bool allow);
  bool GetAllowMiniRemoteCapture() const;

  // Analytics stay off when the service cannot be made (logged).
  void StartAnalytics();
  bool AnalyticsStarted() const;

  void OnWebAppInitialized(CefRefPtr<CefBrowser> browser, const CefString& build, const CefString& theme,
                           const CefString& release_track);
  // "userId", "userEmail" and "theme"; other names are ignored.
  void OnPropertyChanged(const CefString& name, CefRefPtr<CefValue> value);
  std::string GetUserId() const;
  std::string GetUserEmail() const;

  // Closes the broadcast window, or asks the web application to open it. UI thread.
  void ToggleBroadcastWindow();

  // UI thread.
  void UpdateVirtualCameraStatus(VirtualCameraStatus&& status);
  VirtualCameraStatus GetVirtualCameraStatus() const;
  // The title-bar text of a status.
  static std::wstring StatusText(const VirtualCameraStatus& status);

  // Analytics events; nothing while analytics are off. Any thread.
  void TrackCameraAppConnected(const std::wstring& app_id, const std::wstring& session_id, std::int64_t seconds,
                               const std::wstring& build, const std::wstring& release_track);
  void TrackCameraAppDisconnected(const std::wstring& app_id, const std::wstring& session_id, std::int64_t seconds,
                                  const std::wstring& build, const std::wstring& release_track);
  void TrackVirtualCameraEvent(int kind, const std::wstring& build, const std::wstring& release_track,
                               const std::wstring& reason);

 private:
  void ApplyTheme(const std::string& theme);

  client::MainContext* const context_;
  const std::wstring release_channel_;
  mutable std::mutex lock_;
  int theme_ = 1;
  bool allow_mini_remote_capture_ = false;
  bool analytics_started_ = false;
  std::string user_id_;
  std::string user_email_;
  VirtualCameraStatus status_;
};

}  // namespace orvik
