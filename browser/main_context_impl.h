// The browser process's one main context.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/camera_driver_link.h"
#include "browser/main_context.h"
#include "browser/single_instance.h"
#include "include/cef_app.h"
#include "include/cef_command_line.h"

namespace client {

class MainContextImpl : public MainContext, private CameraDriverLink::Delegate {
 public:
  MainContextImpl(CefRefPtr<CefCommandLine> command_line, bool terminate_when_all_windows_closed,
                  std::string version, std::function<void()> close_splash_callback);
  ~MainContextImpl() override;

  // MainContext
  std::string GetConsoleLogPath() override;
  std::string GetDownloadPath(const std::string& file_name) override;
  std::string GetAppWorkingDirectory() override;
  std::string GetMainUrl() override;
  cef_log_severity_t GetLogSeverity() override;
  std::shared_ptr<spdlog::logger> GetLogger() override;
  cef_color_t GetBackgroundColor() override;
  SingleInstance* GetSingleInstance() override;
  std::shared_ptr<orvik::AppController> GetAppController() override;
  void EndCameraAppSession() override;
  void UpdateVirtualCameraStatus() override;
  void CloseSecondaryWindows() override;
  bool IsMainBrowser(CefRefPtr<CefBrowser> browser) override;
  bool IsVirtualCameraInstalled() override;
  void InstallVirtualCamera(const std::wstring& folder) override;
  void UninstallVirtualCamera(const std::wstring& folder) override;
  void SetVirtualCameraInstalled() override;
  void SetVirtualCameraNotInstalled() override;
  void OnWebAppInitialized(CefRefPtr<CefBrowser> browser, const CefString& build, const CefString& theme,
                           const CefString& release_track) override;
  bool UseChromeRuntime() override;
  bool UseViews() override;
  bool UseDefaultPopup() override;
  std::wstring GetCommandLineString() override;
  bool HasDeepLinkLaunch() override;
  void SetDeepLinkLaunch(bool deep_link) override;
  void SetWebAppBuild(std::string build) override;
  std::string GetWebAppBuild() override;
  void SetWebAppReleaseTrack(std::string release_track) override;
  std::string GetWebAppReleaseTrack() override;
  void SetWebAppFeatures(std::vector<std::string> features) override;
  std::vector<std::string> GetWebAppFeatures() override;
  CefRefPtr<CefBrowser> GetMainBrowser() override;
  void FillCefSettings(CefSettings& settings) override;
  void FillBrowserSettings(CefBrowserSettings& settings) override;
  RootWindowManager* GetRootWindowManager() override;
  std::string GetAppVersion() override;
  void CheckVirtualCameraDriverUpdate(bool flag) override;
  bool GetDriverUpdateFlag() override;
  AppCapabilities GetAppCapabilities() override;
  void SetAppCapabilities(AppCapabilities capabilities) override;
  bool GetMainWindowFloating() override;
  void SetMainWindowFloating(bool floating) override;
  VirtualCameraState GetVirtualCameraState() override;
  void SetVirtualCameraState(VirtualCameraState state) override;
  void ReportTitlebarButtonClicked() override;
  void OpenLaunchUrlPopup() override;
  std::shared_ptr<orvik::MiniRemoteHandler> GetMiniRemoteHandler() override;
  std::shared_ptr<orvik::NativeCallbackRegistry> GetPendingScriptResults() override;
  std::string GetUserId() override;
  std::string GetUserEmail() override;
  CefRefPtr<CefBrowser> GetActiveBrowser() override;

  // Brings the browser process up; false when another instance runs or CefInitialize failed.
  bool Initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                  void* windows_sandbox_info);
  // Ends the listener, the logging registry, the root-window manager and the embedded browser.
  void Shutdown();

  // The activity logger for `path` (a folder or the log file); empty when the folder cannot be made.
  std::shared_ptr<spdlog::logger> CreateActivityLogger(const std::string& path);

  // Any thread: sends the report to the main window and the page-API tester, from the main thread.
  void SendToAppWindows(const std::string& name, CefRefPtr<CefDictionaryValue> dictionary);

  static cef_color_t ParseColorName(const std::string& name);
  static cef_log_severity_t ParseLogSeverity(const std::string& value);

  bool initialized() const { return initialized_; }
  bool shutdown() const { return shutdown_; }

  // The start address of the web application for a release track (empty: keep the default).
  // Replaceable for tests; by default the API server is asked.
  using WebClientUrlQuery = std::function<std::string(const std::wstring& track)>;
  void SetWebClientUrlQueryForTesting(WebClientUrlQuery query) { web_client_url_query_ = std::move(query); }
  // The camera-driver notifier of the initialisation; by default the camera-client library's.
  using DriverNotifierFactory = std::function<std::shared_ptr<CameraDriverLink::IDriverNotifier>()>;
  void SetDriverNotifierFactoryForTesting(DriverNotifierFactory factory) {
    driver_notifier_factory_ = std::move(factory);
  }
  CameraDriverLink* camera_driver_link() { return camera_driver_link_.get(); }

 private:
  // CameraDriverLink::Delegate
  void EditVirtualCameraClients(const std::function<void(std::vector<std::string>& clients)>& edit) override;
  void SetVirtualCameraStateCode(int code, const std::string& additional_info) override;
  void ShowVirtualCameraStatus(int status, const std::wstring& client_name) override;
  void TrackCameraAppConnected(const std::wstring& app_id, const std::wstring& session_id,
                               std::int64_t seconds) override;
  void TrackCameraAppDisconnected(const std::wstring& app_id, const std::wstring& session_id,
                                  std::int64_t seconds) override;
  void TrackVirtualCameraEvent(int kind, const std::wstring& reason) override;
  void SendToMainWindow(CefRefPtr<CefProcessMessage> message) override;
  bool IsRunning() override;

  CefRefPtr<CefCommandLine> command_line_;
  const bool terminate_when_all_windows_closed_;
  bool initialized_ = false;
  bool shutdown_ = false;
  std::string main_url_;
  cef_color_t background_color_ = 0;
  bool deep_link_launch_ = false;
  bool use_chrome_runtime_ = false;
  bool use_views_ = false;
  cef_log_severity_t log_severity_ = LOGSEVERITY_INFO;
  AppCapabilities capabilities_;
  bool main_window_floating_ = false;
  VirtualCameraState virtual_camera_state_;
  std::unique_ptr<RootWindowManager> root_window_manager_;
  std::shared_ptr<orvik::MiniRemoteHandler> mini_remote_handler_;
  std::shared_ptr<orvik::NativeCallbackRegistry> pending_script_results_;
  SingleInstance single_instance_;
  std::shared_ptr<orvik::AppController> app_controller_;
  // The camera-driver notifier, the camera records and the install guard live in the link.
  std::shared_ptr<CameraDriverLink> camera_driver_link_;
  std::string console_log_path_;
  std::string version_;
  std::mutex web_app_lock_;  // the build, the release track and the two running flags
  std::string web_app_build_;
  std::string web_app_release_track_;
  std::vector<std::string> web_app_features_;
  std::mutex capabilities_lock_;
  std::mutex virtual_camera_lock_;
  std::shared_ptr<spdlog::logger> activity_logger_;
  std::function<void()> close_splash_callback_;
  WebClientUrlQuery web_client_url_query_;
  DriverNotifierFactory driver_notifier_factory_;
};

}  // namespace client
