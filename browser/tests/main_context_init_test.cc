/*
 * Runs the start-up and shutdown of the main context in one process, with a loopback server and a
 * fake camera notifier in place of the real services. A fixture builds each context with its hooks
 * already set, then calls Initialize with the settings that the context itself filled. The tests
 * follow the ways out of Initialize: a second instance, a failed browser start, and a full start
 * with windows and renderer messages. Single-instance guard, settings, loggers and scheme
 * factories outlive one context, so each test has to give back what it took.
 */
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "browser/app_constants.h"
#include "browser/app_settings.h"
#include "browser/browser_process_app.h"
#include "browser/main_context_impl.h"
#include "browser/main_message_loop_standard.h"
#include "browser/release_track.h"
#include "browser/root_window_manager.h"
#include "browser/single_instance.h"
#include "browser/tests/main_context_test_support.h"
#include "include/cef_command_line.h"
#include "testing/cef_page_test_control.h"
#include "testing/cef_test_control.h"
#include "testing/loopback_http_server.h"
#include "testing/scoped_known_folders.h"
#include "testing/temp_dir.h"

namespace {

using client::MainContextImpl;
using orvikCamera::implementation::IDriverNotifier;

// A notifier that only answers whether the virtual camera is installed.
class InstalledFlagNotifier : public IDriverNotifier {
 public:
  explicit InstalledFlagNotifier(bool installed) : installed_(installed) {}
  // The four callback setters (session, disconnection, connection, log) share one counter, so a
  // test can prove that each was wired without keeping the callbacks.
  void SetSessionCallback(SessionCallback) override { ++callbacks; }
  void SetDisconnectionCallback(SessionCallback) override { ++callbacks; }
  void SetConnectionCallback(StreamCallback) override { ++callbacks; }
  std::shared_ptr<orvikCamera::implementation::CameraClient> GetCameraClient() override { return nullptr; }
  bool SendFrame(const orvikCamera::implementation::Nv12Frame&) override { return false; }
  void SetLogCallback(LogCallback) override { ++callbacks; }
  bool IsVirtualCameraInstalled() override { return installed_; }
  std::int32_t InstallVirtualCamera(const std::wstring&) override { return 0; }
  std::int32_t UninstallVirtualCamera(const std::wstring&) override { return 0; }
  std::int32_t DriverNeedsUpdate(const std::wstring&) override { return 0; }
  std::int32_t UpdateDriver(const std::wstring&) override { return 0; }
  int callbacks = 0;

 private:
  bool installed_;
};
using orvik::testing::LoopbackHttpServer;
using orvik::testing::ReadFile;
using orvik::testing::RecordedRendererMessages;
using orvik::testing::PageLoaded;
using orvik::testing::RunUiUntil;

// The hooks made here capture the fixture, so a context must not be used after its fixture is
// gone. The tests keep theirs in a local variable, which ends first.
class MainContextInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // AppSettings is one object for the whole process. Path and values are both reset, or a test
    // would start from what an earlier one left behind.
    orvik::AppSettings::ResetFilePathForTesting();
    orvik::AppSettings::Get().ResetToDefaults();
    renderer_ = std::make_unique<RecordedRendererMessages>();
    // The file name is joined with a backslash, as on a Windows command line. The "logs" folder is
    // not made here, so start-up has to cope with its absence.
    log_path_ = (logs_.path() / "logs").string() + "\\ActivityLog.log";
    server_.Serve("/app.html", LoopbackHttpServer::Response{200, "text/html", "<html><title>app</title></html>", {}});
  }
  void TearDown() override {
    // The forced failure is not tied to a fixture. Left on, it would make the browser start fail
    // in the tests that follow.
    cef_testing::SetInitializeFails(false);
    // The settings let go of the logger before the registry is emptied, so they do not carry this
    // test's log file into the next test.
    orvik::AppSettings::Get().SetLogger(nullptr);
    orvik::AppSettings::ResetFilePathForTesting();
    spdlog::drop_all();
  }

  // Returns a context that is ready for Initialize. Both hooks must be in place before that call,
  // since start-up is when they are used.
  std::unique_ptr<MainContextImpl> Make(const std::string& switches) {
    auto line = CefCommandLine::CreateCommandLine();
    // The path is quoted because a temporary folder may contain spaces, which would otherwise
    // split the switch in two.
    line->InitFromString("orvik-hybrid.exe --use-native --log-file=\"" + log_path_ + "\" " + switches);
    auto context = std::make_unique<MainContextImpl>(line, true, "1.2.3", [this] { ++splash_closed_; });
    // Stands in for the lookup of the web client's address. It notes the release track asked for
    // and counts the calls, so that zero proves the lookup was skipped.
    context->SetWebClientUrlQueryForTesting([this](const std::wstring& track) {
      queried_track_ = track;
      ++queries_;
      return server_.Url("/app.html");
    });
    // The member is read when the factory runs, not here. A test can therefore swap the notifier
    // at any point before Initialize.
    context->SetDriverNotifierFactoryForTesting([this] {
      ++notifiers_made_;
      return notifier_;
    });
    context->FillCefSettings(settings_);
    return context;
  }
  bool Initialize(MainContextImpl& context) { return context.Initialize(CefMainArgs(), settings_, app_, nullptr); }

  orvik::testing::ScopedKnownFolders folders_;
  orvik::testing::TempDir logs_;
  LoopbackHttpServer server_;
  std::string log_path_;
  CefSettings settings_;
  CefRefPtr<client::BrowserProcessApp> app_ = new client::BrowserProcessApp;
  std::unique_ptr<RecordedRendererMessages> renderer_;
  std::shared_ptr<InstalledFlagNotifier> notifier_ = std::make_shared<InstalledFlagNotifier>(false);
  int notifiers_made_ = 0;
  int splash_closed_ = 0;
  int queries_ = 0;
  std::wstring queried_track_;
};

TEST_F(MainContextInitTest, SecondInstanceForwardsItsCommandLineAndGoesNoFurther) {
  client::SingleInstance first;
  // The guard has to be taken before the context starts, as this is what makes the context the
  // second instance.
  ASSERT_TRUE(first.TryAcquire());
  client::MainMessageLoopStandard loop;
  auto context = Make("orvik-hybrid:token=abc");
  EXPECT_FALSE(Initialize(*context));
  EXPECT_FALSE(cef_testing::IsInitialized());
  EXPECT_EQ(context->GetRootWindowManager(), nullptr);
  // The splash callback is not run on this path, unlike after a failed browser start.
  EXPECT_EQ(splash_closed_, 0);
  EXPECT_EQ(queries_, 0);
  EXPECT_FALSE(context->HasDeepLinkLaunch());
  EXPECT_EQ(notifiers_made_, 0);
  EXPECT_TRUE(context->GetLogger());  // made before the guard was asked

  std::vector<char> buffer(8192);
  // The first instance reads what the second one sent, waiting at most 2000 ms. The message is a
  // 4-byte length followed by UTF-16 text.
  int n = first.ring().Read(buffer.data(), static_cast<int>(buffer.size()), 2000);
  // More than 4 bytes means that some text follows the length. The link alone has 22 characters,
  // or 44 bytes, so a full message has at least 48.
  ASSERT_GT(n, 4);
  std::int32_t bytes = 0;
  std::memcpy(&bytes, buffer.data(), 4);
  // The length counts the text only, not its own 4 bytes.
  ASSERT_EQ(bytes + 4, n);
  // Two bytes make one UTF-16 unit, so the byte count is halved: 44 bytes give 22 units.
  std::u16string text(reinterpret_cast<const char16_t*>(buffer.data() + 4), static_cast<size_t>(bytes) / 2);
  // Searches rather than compares, because the forwarded command line also holds the program name
  // and the other switches.
  EXPECT_NE(text.find(u"orvik-hybrid:token=abc"), std::u16string::npos);
  first.Stop();
}

TEST_F(MainContextInitTest, FailedBrowserStartStillClosesTheSplashScreen) {
  cef_testing::SetInitializeFails(true, 23);
  client::MainMessageLoopStandard loop;
  auto context = Make("");
  EXPECT_FALSE(Initialize(*context));
  EXPECT_EQ(splash_closed_, 1);
  EXPECT_EQ(context->GetRootWindowManager(), nullptr);
  EXPECT_EQ(CefGetExitCode(), 23);
  // This context took the guard before the browser failed, and Shutdown is not called here.
  // Without Stop the guard could stay taken for the next test.
  context->GetSingleInstance()->Stop();
}

TEST_F(MainContextInitTest, GivenUrlIsNotReplacedAndAnInstalledCameraStartsInstalled) {
  notifier_ = std::make_shared<InstalledFlagNotifier>(true);
  client::MainMessageLoopStandard loop;
  auto context = Make("--url=http://127.0.0.1:1/given");
  ASSERT_TRUE(Initialize(*context));
  // One call for each of the four setters; a fifth would mean that a callback was registered
  // twice.
  EXPECT_EQ(notifier_->callbacks, 4);
  EXPECT_EQ(context->GetVirtualCameraState().state.rawState, 3);
  EXPECT_EQ(context->GetVirtualCameraState().state.description, "installed");
  // An address on the command line makes the lookup needless, so the server is not asked.
  EXPECT_EQ(queries_, 0);
  EXPECT_EQ(context->GetMainUrl(), "http://127.0.0.1:1/given");
  EXPECT_FALSE(context->HasDeepLinkLaunch());
  context->Shutdown();
}

TEST_F(MainContextInitTest, InitialisesInOrderReportsToTheWindowsAndShutsDown) {
  cef_testing::ResetDoMessageLoopWorkCount();
  client::MainMessageLoopStandard loop;
  auto context = Make("orvik-hybrid:talk/123");
  ASSERT_TRUE(Initialize(*context));
  EXPECT_TRUE(context->initialized());
  EXPECT_EQ(splash_closed_, 1);
  ASSERT_NE(context->GetRootWindowManager(), nullptr);
  EXPECT_TRUE(context->HasDeepLinkLaunch());
  EXPECT_EQ(queries_, 1);
  EXPECT_EQ(queried_track_, orvik::WebAppTrack);
  EXPECT_EQ(context->GetMainUrl(), server_.Url("/app.html"));
  EXPECT_EQ(context->GetConsoleLogPath(), log_path_);
  EXPECT_EQ(notifiers_made_, 1);
  EXPECT_EQ(context->GetVirtualCameraState().state.rawState, 0);
  EXPECT_EQ(context->GetVirtualCameraState().state.description, "notInstalled");
  for (const auto& device : {context->GetAppCapabilities().camera, context->GetAppCapabilities().microphone}) {
    EXPECT_EQ(device.rawState, 3);
    EXPECT_EQ(device.description, "authorized");
    EXPECT_EQ(device.additionalInfo, "");
  }
  // The analytics attempt comes before the warm-up, which comes before the settings are read.
  const std::string log_file = (logs_.path() / "logs" / "ActivityLog.log").string();
  // Log lines may still sit in the logger's buffer; they must reach the file before it is read.
  context->GetLogger()->flush();
  std::string log = ReadFile(log_file);
  size_t analytics = log.find("Error constructing mixpanel service");
  size_t warmup = log.find("Starting model warmup procedure...");
  size_t settings = log.find("settings file");
  ASSERT_NE(analytics, std::string::npos) << log;
  ASSERT_NE(warmup, std::string::npos) << log;
  EXPECT_LT(analytics, warmup);
  // The settings line is optional. Its place is checked only when it was logged, as npos would
  // pass the comparison without proving anything.
  if (settings != std::string::npos) {
    EXPECT_LT(warmup, settings);
  }

  // The main window and the page-API tester.
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory(
      "http", "orvik-client", new orvik::testing::FixedPageFactory("<html><title>tester</title></html>")));
  client::RootWindowManager* manager = context->GetRootWindowManager();
  manager->CreateRootWindow(std::make_unique<client::WindowLaunchConfig>());
  // Looks the window up anew on each call, because it may not exist yet when the wait begins.
  auto loaded = [&](orvik::WindowKind kind) {
    auto window = manager->FindWindowByKind(kind);
    return window && PageLoaded(window->GetBrowser());
  };
  ASSERT_TRUE(RunUiUntil([&] { return loaded(orvik::WindowKindMain); }));
  // The tester opens as a popup of the main window, whose kind comes from its address.
  CefRefPtr<CefFrame> main_frame = manager->FindWindowByKind(orvik::WindowKindMain)->GetBrowser()->GetMainFrame();
  main_frame->ExecuteJavaScript(std::string("window.open('") + orvik::kApiTesterUrl + "')", main_frame->GetURL(), 0);
  ASSERT_TRUE(RunUiUntil([&] { return loaded(orvik::WindowKindMain) && loaded(orvik::WindowKindApiTester); }));
  CefRefPtr<CefBrowser> main_browser = context->GetMainBrowser();
  ASSERT_TRUE(main_browser);
  EXPECT_TRUE(context->IsMainBrowser(main_browser));
  EXPECT_FALSE(context->IsMainBrowser(manager->FindWindowByKind(orvik::WindowKindApiTester)->GetBrowser()));
  // Messages sent while the pages loaded would upset the exact counts below.
  renderer_->Clear();

  // A report from another thread reaches both windows later, from the main thread, main first.
  std::thread worker([&] {
    // Starts from a copy of the current values, so the report differs from them in the operating
    // system name alone.
    client::AppCapabilities capabilities = context->GetAppCapabilities();
    capabilities.hardwareInfo.os = "Windows 11";
    context->SetAppCapabilities(capabilities);
  });
  worker.join();
  // Joining proves that the setter has returned, yet nothing may have arrived: delivery needs the
  // UI loop, which runs only inside RunUiUntil.
  EXPECT_TRUE(renderer_->received().empty());
  ASSERT_TRUE(RunUiUntil([&] { return renderer_->received().size() == 2; }));
  auto received = renderer_->received();
  EXPECT_EQ(received[0].name, "reportAppCapabilities");
  EXPECT_EQ(received[0].url, server_.Url("/app.html"));
  EXPECT_EQ(received[1].url, orvik::kApiTesterUrl);
  ASSERT_TRUE(received[1].has_dictionary);
  EXPECT_EQ(received[1].dictionary->GetDictionary("hardwareInfo")->GetString("os").ToString(), "Windows 11");

  renderer_->Clear();
  context->SetMainWindowFloating(true);
  context->ReportTitlebarButtonClicked();
  context->OpenLaunchUrlPopup();
  // Two windows get the floating report (0 and 1) and the title bar report (2 and 3), while the
  // launch request goes to the main window alone (4), which makes five.
  ASSERT_TRUE(RunUiUntil([&] { return renderer_->received().size() == 5; }));
  received = renderer_->received();
  EXPECT_EQ(received[0].name, "reportAppWindows");
  EXPECT_TRUE(received[0].dictionary->GetDictionary("mainAppWindow")->GetBool("isFloating"));
  EXPECT_EQ(received[2].name, "reportTitlebarButtonClicked");
  EXPECT_FALSE(received[2].has_dictionary);
  EXPECT_EQ(received[4].name, "launch_url");
  EXPECT_EQ(received[4].url, server_.Url("/app.html"));
  EXPECT_EQ(received[4].strings, (std::vector<std::string>{orvik::kApiTesterUrl, "width=500,height=800"}));

  // Closing the main window closes the tester too.
  manager->FindWindowByKind(orvik::WindowKindMain)->CloseWindow(false);
  ASSERT_TRUE(RunUiUntil([&] { return manager->WindowCount() == 0; }));
  EXPECT_FALSE(context->GetMainBrowser());
  // A null factory removes the registration, so the fixed page does not answer requests in later
  // tests.
  CefRegisterSchemeHandlerFactory("http", "orvik-client", nullptr);

  context->Shutdown();
  EXPECT_TRUE(context->shutdown());
  // Shutdown does not take back the initialized flag; the two flags together tell a finished
  // context from one that never started.
  EXPECT_TRUE(context->initialized());
  EXPECT_EQ(context->GetRootWindowManager(), nullptr);
  // The name leaves the registry, but the context keeps its own pointer, so late log calls still
  // find a logger.
  EXPECT_EQ(spdlog::get("orvikdesktoplogger"), nullptr);
  EXPECT_TRUE(context->GetLogger());
  EXPECT_FALSE(cef_testing::IsInitialized());
  // The guard is free again.
  client::SingleInstance next;
  EXPECT_TRUE(next.TryAcquire());
  next.Stop();
}

}  // namespace

namespace {

TEST_F(MainContextInitTest, CameraEventsGoToTheFirstWindowThatIsNoPopup) {
  client::MainMessageLoopStandard loop;
  auto context = Make("");
  ASSERT_TRUE(Initialize(*context));
  // Only a window on the page-API tester's address is open: it is the main window (the first
  // that is no popup), whatever its address.
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory(
      "http", "orvik-client", new orvik::testing::FixedPageFactory("<html><title>tester</title></html>")));
  client::RootWindowManager* manager = context->GetRootWindowManager();
  auto tester = std::make_unique<client::WindowLaunchConfig>();
  tester->url = orvik::kApiTesterUrl;
  manager->CreateRootWindow(std::move(tester));
  ASSERT_TRUE(RunUiUntil([&] {
    auto window = manager->FindMainWindow();
    return window && PageLoaded(window->GetBrowser());
  }));
  renderer_->Clear();
  // The event name becomes the message name, and "zoom" travels inside the JSON text that is the
  // message's only string argument.
  context->camera_driver_link()->SendWebAppEvent("camera_app_connected", 1, "zoom", "", 0);
  // Other reports may arrive in between, so the wait looks for the name instead of counting
  // messages.
  auto connected = [&] {
    for (const auto& r : renderer_->received())
      if (r.name == "camera_app_connected") return true;
    return false;
  };
  ASSERT_TRUE(RunUiUntil(connected));
  for (const auto& r : renderer_->received()) {
    if (r.name != "camera_app_connected") continue;
    EXPECT_EQ(r.url, orvik::kApiTesterUrl);
    EXPECT_EQ(r.strings, std::vector<std::string>{client::CameraDriverLink::CameraEventJson("zoom")});
  }
  manager->FindMainWindow()->CloseWindow(true);
  ASSERT_TRUE(RunUiUntil([&] { return manager->WindowCount() == 0; }));
  CefRegisterSchemeHandlerFactory("http", "orvik-client", nullptr);
  context->Shutdown();
}

}  // namespace
