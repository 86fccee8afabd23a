// A main context of the test's making: it answers the state a test sets in its fields, and
// every other operation answers empty.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "browser/main_context.h"
#include "browser/root_window_manager.h"
#include "include/cef_browser.h"

namespace orvik::testing {

// Code under test reads a field at the moment it calls the getter, so a test can change an answer
// midway by assigning the field again. Setters other than SetWebAppFeatures drop their argument:
// after SetMainWindowFloating(true), GetMainWindowFloating() is still false.
class FakeMainContext : public client::MainContext {
 public:
  std::string GetConsoleLogPath() override { return {}; }
  std::string GetDownloadPath(const std::string&) override { return {}; }
  std::string GetAppWorkingDirectory() override { return {}; }
  std::string GetMainUrl() override { return main_url; }
  cef_log_severity_t GetLogSeverity() override { return severity; }
  std::shared_ptr<spdlog::logger> GetLogger() override { return logger; }
  // Zero is also zero alpha in CEF's ARGB colours, so this is fully transparent black.
  cef_color_t GetBackgroundColor() override { return 0; }
  client::SingleInstance* GetSingleInstance() override { return nullptr; }
  std::shared_ptr<orvik::AppController> GetAppController() override { return app_controller; }
  void EndCameraAppSession() override {}
  void UpdateVirtualCameraStatus() override {}
  // Closes nothing; a test compares the count before and after to see that the request was made.
  void CloseSecondaryWindows() override { ++close_secondary_calls; }
  // False even for the browser held in main_browser, so code that branches on this takes the path
  // for other browsers.
  bool IsMainBrowser(CefRefPtr<CefBrowser>) override { return false; }
  bool IsVirtualCameraInstalled() override { return false; }
  void InstallVirtualCamera(const std::wstring&) override {}
  void UninstallVirtualCamera(const std::wstring&) override {}
  void SetVirtualCameraInstalled() override {}
  void SetVirtualCameraNotInstalled() override {}
  void OnWebAppInitialized(CefRefPtr<CefBrowser>, const CefString&, const CefString&, const CefString&) override {}
  bool UseChromeRuntime() override { return chrome_runtime; }
  bool UseViews() override { return false; }
  bool UseDefaultPopup() override { return default_popup; }
  std::wstring GetCommandLineString() override { return {}; }
  bool HasDeepLinkLaunch() override { return false; }
  void SetDeepLinkLaunch(bool) override {}
  void SetWebAppBuild(std::string) override {}
  std::string GetWebAppBuild() override { return {}; }
  void SetWebAppReleaseTrack(std::string) override {}
  std::string GetWebAppReleaseTrack() override { return {}; }
  // Replaces the whole list rather than adding to it: after {"a"} and then {"b"},
  // GetWebAppFeatures() returns just {"b"}.
  void SetWebAppFeatures(std::vector<std::string> f) override { features = std::move(f); }
  std::vector<std::string> GetWebAppFeatures() override { return features; }
  CefRefPtr<CefBrowser> GetMainBrowser() override { return main_browser; }
  void FillCefSettings(CefSettings&) override {}
  void FillBrowserSettings(CefBrowserSettings&) override {}
  // The context keeps ownership. The result is null until a test fills the field, and a pointer
  // obtained earlier dangles once the field is reset or the context is destroyed.
  client::RootWindowManager* GetRootWindowManager() override { return manager.get(); }
  std::string GetAppVersion() override { return app_version; }
  void CheckVirtualCameraDriverUpdate(bool) override {}
  bool GetDriverUpdateFlag() override { return false; }
  client::AppCapabilities GetAppCapabilities() override { return {}; }
  void SetAppCapabilities(client::AppCapabilities) override {}
  bool GetMainWindowFloating() override { return false; }
  void SetMainWindowFloating(bool) override {}
  client::VirtualCameraState GetVirtualCameraState() override { return {}; }
  void SetVirtualCameraState(client::VirtualCameraState) override {}
  void ReportTitlebarButtonClicked() override {}
  void OpenLaunchUrlPopup() override {}
  std::shared_ptr<orvik::MiniRemoteHandler> GetMiniRemoteHandler() override { return mini_remote; }
  std::shared_ptr<orvik::NativeCallbackRegistry> GetPendingScriptResults() override { return nullptr; }
  std::string GetUserId() override { return {}; }
  std::string GetUserEmail() override { return {}; }
  // Independent of main_browser: setting one leaves the other null, so a test that needs the same
  // browser in both roles assigns both.
  CefRefPtr<CefBrowser> GetActiveBrowser() override { return active_browser; }

  std::string main_url;
  cef_log_severity_t severity = LOGSEVERITY_INFO;
  // Null by default, and GetLogger() passes that null on, so a test whose code logs through it has
  // to assign one first.
  std::shared_ptr<spdlog::logger> logger;
  bool chrome_runtime = false;
  bool default_popup = false;
  std::string app_version;
  int close_secondary_calls = 0;
  std::shared_ptr<orvik::AppController> app_controller;
  std::shared_ptr<orvik::MiniRemoteHandler> mini_remote;
  std::vector<std::string> features;
  // Holds a reference, so the browser lives at least until this field is cleared or the context
  // goes away.
  CefRefPtr<CefBrowser> main_browser;
  CefRefPtr<CefBrowser> active_browser;
  // Declared last and therefore destroyed first, while the browsers, logger and controllers above
  // still exist. The unique_ptr needs the complete manager type to delete it, which the
  // root_window_manager.h include provides.
  std::unique_ptr<client::RootWindowManager> manager;
};

}  // namespace orvik::testing
