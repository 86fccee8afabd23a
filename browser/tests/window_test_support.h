// A running main context for the window suites: a test page on loopback HTTP, the internal
// pages, a log file in a temporary folder and a camera driver that is not installed.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "browser/app_settings.h"
#include "browser/browser_process_app.h"
#include "browser/main_context_impl.h"
#include "browser/main_message_loop_standard.h"
#include "browser/root_window_manager.h"
#include "browser/tests/main_context_test_support.h"
#include "include/cef_command_line.h"
#include "testing/cef_page_test_control.h"
#include "testing/loopback_http_server.h"
#include "testing/scoped_known_folders.h"
#include "testing/temp_dir.h"
#include "win/testing/registry_testing.h"
#include "win/testing/window_testing.h"

namespace orvik::testing {

// Drops every callback it is given, so no driver event ever reaches the context, and reports the
// camera as not installed. The install and update calls change nothing and return 0.
class NotInstalledNotifier : public orvikCamera::implementation::IDriverNotifier {
 public:
  void SetSessionCallback(SessionCallback) override {}
  void SetDisconnectionCallback(SessionCallback) override {}
  void SetConnectionCallback(StreamCallback) override {}
  std::shared_ptr<orvikCamera::implementation::CameraClient> GetCameraClient() override { return nullptr; }
  bool SendFrame(const orvikCamera::implementation::Nv12Frame&) override { return false; }
  void SetLogCallback(LogCallback) override {}
  bool IsVirtualCameraInstalled() override { return false; }
  std::int32_t InstallVirtualCamera(const std::wstring&) override { return 0; }
  std::int32_t UninstallVirtualCamera(const std::wstring&) override { return 0; }
  std::int32_t DriverNeedsUpdate(const std::wstring&) override { return 0; }
  std::int32_t UpdateDriver(const std::wstring&) override { return 0; }
};

// Derived suites call PreparePages, then StartContext, and StopContext at the end. Settings,
// registry folder, monitors and loggers are process-wide, so they are reset on both sides of a
// test to keep suites independent.
class WindowTestBase : public ::testing::Test {
 protected:
  // Default monitors and settings; "/app.html" titled `title`, the internal pages a fixed one.
  void PreparePages(const std::string& title) {
    orvik::win::testing::SetMonitors({});
    winstub::testing::SetRegistryFolder(logs_.path() / "registry");
    orvik::AppSettings::ResetFilePathForTesting();
    orvik::AppSettings::Get().ResetToDefaults();
    renderer_ = std::make_unique<RecordedRendererMessages>();
    // Served before the context starts, because the first window may ask for this page at once.
    server_.Serve("/app.html",
                  LoopbackHttpServer::Response{200, "text/html", "<html><title>" + title + "</title></html>", {}});
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("http", "orvik-client",
                                                new FixedPageFactory("<html><title>internal</title></html>")));
  }
  // Starts the main context with `line_text` and a log file under logs_.
  void StartContext(const std::string& line_text) {
    auto line = CefCommandLine::CreateCommandLine();
    // The path is quoted because a temporary folder may contain spaces, which would otherwise
    // split the switch.
    line->InitFromString(line_text + " --log-file=\"" + LogPath() + "\"");
    context_ = std::make_unique<client::MainContextImpl>(line, true, "1.2.3", [] {});
    // Both replacements go in before Initialize, so that nothing started there uses the real
    // address or driver. The lambda captures the fixture and ignores its argument.
    context_->SetWebClientUrlQueryForTesting([this](const std::wstring&) { return server_.Url("/app.html"); });
    context_->SetDriverNotifierFactoryForTesting([] { return std::make_shared<NotInstalledNotifier>(); });
    context_->FillCefSettings(settings_);
    ASSERT_TRUE(context_->Initialize(CefMainArgs(), settings_, app_, nullptr));
    manager_ = context_->GetRootWindowManager();
    ASSERT_TRUE(manager_);
  }
  // Closes every window, runs `after_close` and shuts the context down; then undoes PreparePages.
  void StopContext(const std::function<void()>& after_close = nullptr) {
    if (context_) {
      // manager_ is still null when Initialize failed, because the assertion left StartContext
      // early.
      if (manager_ && manager_->WindowCount()) {
        manager_->CloseAllWindows(true);
        // Closing finishes through window messages, so the loop has to run until the count is 0;
        // only then may Shutdown follow.
        RunUiUntil([&] { return manager_->WindowCount() == 0; });
      }
      // Runs while the context is still alive but has no windows left.
      if (after_close) after_close();
      context_->Shutdown();
    }
    // From here on the cleanup also runs when no context was ever created.
    CefRegisterSchemeHandlerFactory("http", "orvik-client", nullptr);
    // drop_all only releases the registry's own references, so the settings object has to give up
    // its logger separately.
    orvik::AppSettings::Get().SetLogger(nullptr);
    orvik::AppSettings::ResetFilePathForTesting();
    spdlog::drop_all();
    orvik::win::testing::SetMonitors({});
    winstub::testing::SetRegistryFolder(std::nullopt);
  }
  std::string LogPath() const { return (logs_.path() / "logs").string() + "\\ActivityLog.log"; }

  ScopedKnownFolders folders_;
  TempDir logs_;
  LoopbackHttpServer server_;
  client::MainMessageLoopStandard loop_;
  CefSettings settings_;
  CefRefPtr<client::BrowserProcessApp> app_ = new client::BrowserProcessApp;
  std::unique_ptr<RecordedRendererMessages> renderer_;
  // Declared after the server, settings and app, and therefore destroyed before them.
  std::unique_ptr<client::MainContextImpl> context_;
  // Not owned; belongs to the context and is set once Initialize has succeeded.
  client::RootWindowManager* manager_ = nullptr;
};

}  // namespace orvik::testing
