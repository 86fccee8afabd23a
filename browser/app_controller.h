// The application controller: the signed-in user, the colour theme, analytics, the Stream Deck
// prompt, the virtual-camera status texts and the broadcast window; and the log archive.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/mix_panel_service.h"
#include "browser/virtual_camera_status.h"
#include "include/cef_browser.h"
#include "include/cef_values.h"

namespace client {
class MainContext;
class RootWindow;
}

namespace orvik {

class AppController {
 public:
  // Loads the settings file; the theme is light when the stored theme is "light" (any case).
  AppController(client::MainContext* context, std::wstring release_channel);

  // 0 light, 1 dark.
  int GetTheme() const;
  std::wstring GetThemeName() const;
  // True unless the name is "light" in any letter case.
  static bool IsThemeDark(const std::wstring& theme);
  // Stores a changed theme in the settings.
  void SetTheme(const std::wstring& theme);
  void SetAllowMiniRemoteCapture(bool allow);
  bool GetAllowMiniRemoteCapture() const;
  bool AllowMiniRemoteCapture() const { return GetAllowMiniRemoteCapture(); }

  // Analytics stay off when the service cannot be made (logged).
  void StartAnalytics();
  bool AnalyticsStarted() const;

  // The web application's bridge has initialised: theme, Stream Deck prompt.
  void OnWebAppInitialized(CefRefPtr<CefBrowser> browser, const CefString& build, const CefString& theme,
                           const CefString& release_track);
  // "userId", "userEmail" and "theme"; other names are ignored.
  void OnPropertyChanged(const CefString& name, CefRefPtr<CefValue> value);
  std::string GetUserId() const;
  std::string GetUserEmail() const;

  // The virtual-camera status of every native root window is marked open, then cleared again.
  // UI thread.
  void OnCameraSupportViewDidAppear();
  void OnCameraSupportViewWillDisappear();
  // The mini-remote window (when open) and the main window; empty without a main window.
  std::vector<CefRefPtr<client::RootWindow>> GetRootWindowHosts() const;

  // UI thread.
  void UpdateVirtualCameraStatus(VirtualCameraStatus&& status);
  VirtualCameraStatus GetVirtualCameraStatus() const;
  // The title-bar text of a status.
  static std::wstring StatusText(const VirtualCameraStatus& status);
  // The title-bar element state of a status (0 none, 1 busy, 2 connected, 3 standby).
  static int StatusElementState(const VirtualCameraStatus& status);

  // Closes an open broadcast window, else asks the web application to open one.
  void ToggleBroadcastWindow();
  void OpenBroadcastWindow();

  void SetShowStreamDeckPrompt(bool show);
  void ShowStreamDeckPromptIfNeeded();

  // Analytics events; nothing while analytics are off. Any thread.
  void TrackCameraAppConnected(const std::wstring& app_id, const std::wstring& session_id, std::int64_t seconds,
                               const std::wstring& build, const std::wstring& release_track);
  void TrackCameraAppDisconnected(const std::wstring& app_id, const std::wstring& session_id, std::int64_t seconds,
                                  const std::wstring& build, const std::wstring& release_track);
  void TrackVirtualCameraEvent(int kind, const std::wstring& build, const std::wstring& release_track,
                               const std::wstring& reason);

 private:
  template <typename Operation>
  void ForEachHostWindow(Operation operation) const;

  client::MainContext* const context_;
  mutable std::mutex lock_;
  int theme_ = 1;
  bool allow_mini_remote_capture_ = false;
  bool analytics_started_ = false;
  std::string user_id_;
  std::string user_email_;
  VirtualCameraStatus status_;
  std::unique_ptr<MixPanelService> analytics_;
};

// The Stream Deck application and the application's plug-in; any error counts as not installed.
bool IsStreamDeckAppInstalled();
bool IsStreamDeckPluginInstalled();
std::wstring StreamDeckAppPath();
std::wstring StreamDeckPluginPath();

// Writes the files, by base name and in order, into a gzip-compressed restricted pax tar archive.
// A file that cannot be read is left out; other failures leave the archive incomplete.
void CreateLogArchive(const std::wstring& output_path, const std::vector<std::wstring>& files);

}  // namespace orvik
