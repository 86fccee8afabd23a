// The browser process's application context: the state and services that windows, the client
// handler, the bridge dispatcher and the native services share. Reached through Get.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "browser/bridge_records.h"
#include "include/cef_browser.h"
#include "include/internal/cef_settings.h"

namespace spdlog {
class logger;
}

namespace orvik {
class AppController;
class MiniRemoteHandler;
class NativeCallbackRegistry;
}  // namespace orvik

namespace client {

class RootWindowManager;
class SingleInstance;

class MainContext {
 public:
  // The one main context; null before its construction and after its destruction.
  static MainContext* Get();

  virtual std::string GetConsoleLogPath() = 0;
  virtual std::string GetDownloadPath(const std::string& file_name) = 0;
  virtual std::string GetAppWorkingDirectory() = 0;
  virtual std::string GetMainUrl() = 0;
  virtual cef_log_severity_t GetLogSeverity() = 0;
  virtual std::shared_ptr<spdlog::logger> GetLogger() = 0;
  virtual cef_color_t GetBackgroundColor() = 0;
  virtual SingleInstance* GetSingleInstance() = 0;
  virtual std::shared_ptr<orvik::AppController> GetAppController() = 0;
  virtual void EndCameraAppSession() = 0;
  virtual void UpdateVirtualCameraStatus() = 0;
  virtual void CloseSecondaryWindows() = 0;
  virtual bool IsMainBrowser(CefRefPtr<CefBrowser> browser) = 0;
  virtual bool IsVirtualCameraInstalled() = 0;
  virtual void InstallVirtualCamera(const std::wstring& folder) = 0;
  virtual void UninstallVirtualCamera(const std::wstring& folder) = 0;
  virtual void SetVirtualCameraInstalled() = 0;
  virtual void SetVirtualCameraNotInstalled() = 0;
  virtual void OnWebAppInitialized(CefRefPtr<CefBrowser> browser, const CefString& build, const CefString& theme,
                                   const CefString& release_track) = 0;
  virtual bool UseChromeRuntime() = 0;
  virtual bool UseViews() = 0;
  virtual bool UseDefaultPopup() = 0;
  virtual std::wstring GetCommandLineString() = 0;
  virtual bool HasDeepLinkLaunch() = 0;
  virtual void SetDeepLinkLaunch(bool deep_link) = 0;
  virtual void SetWebAppBuild(std::string build) = 0;
  virtual std::string GetWebAppBuild() = 0;
  virtual void SetWebAppReleaseTrack(std::string release_track) = 0;
  virtual std::string GetWebAppReleaseTrack() = 0;
  virtual void SetWebAppFeatures(std::vector<std::string> features) = 0;
  virtual std::vector<std::string> GetWebAppFeatures() = 0;
  virtual CefRefPtr<CefBrowser> GetMainBrowser() = 0;
  virtual void FillCefSettings(CefSettings& settings) = 0;
  virtual void FillBrowserSettings(CefBrowserSettings& settings) = 0;
  virtual RootWindowManager* GetRootWindowManager() = 0;
  virtual std::string GetAppVersion() = 0;
  virtual void CheckVirtualCameraDriverUpdate(bool flag) = 0;
  virtual bool GetDriverUpdateFlag() = 0;
  virtual AppCapabilities GetAppCapabilities() = 0;
  virtual void SetAppCapabilities(AppCapabilities capabilities) = 0;
  virtual bool GetMainWindowFloating() = 0;
  virtual void SetMainWindowFloating(bool floating) = 0;
  virtual VirtualCameraState GetVirtualCameraState() = 0;
  virtual void SetVirtualCameraState(VirtualCameraState state) = 0;
  virtual void ReportTitlebarButtonClicked() = 0;
  virtual void OpenLaunchUrlPopup() = 0;
  virtual std::shared_ptr<orvik::MiniRemoteHandler> GetMiniRemoteHandler() = 0;
  virtual std::shared_ptr<orvik::NativeCallbackRegistry> GetPendingScriptResults() = 0;

  // The signed-in user's id and e-mail, as the web application reported them to the
  // application controller; empty until then.
  virtual std::string GetUserId() = 0;
  virtual std::string GetUserEmail() = 0;
  // The browser of the last activated root window, or the main browser when there is none.
  virtual CefRefPtr<CefBrowser> GetActiveBrowser() = 0;

  virtual ~MainContext();

 protected:
  MainContext();
  MainContext(const MainContext&) = delete;
  MainContext& operator=(const MainContext&) = delete;
};

}  // namespace client
