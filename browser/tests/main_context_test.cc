/*
 * Checks the main context without starting the browser: how switches and the stored theme become
 * settings, which paths it gives, how its activity logger is made, and which state it keeps while
 * no window exists. Each test builds a context from a command line text and reads the result
 * through its getters. A context registers itself as the global one for its lifetime, so two
 * should not be alive together. Stored settings go through the redirected known folders, and
 * loggers through the process-wide spdlog registry.
 */
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "browser/app_controller.h"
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

using client::MainContext;
using client::MainContextImpl;
using orvik::testing::ReadFile;
using orvik::testing::RunUiUntil;
using orvik::testing::ScopedKnownFolders;
using orvik::testing::TempDir;

// The deployment settings of this test (see CMakeLists.txt).
constexpr char kDefaultUrl[] = "https://web.invalid/talk";
constexpr char kBenchmarkUrl[] = "https://bench.invalid/";
constexpr char kDraggableUrl[] = "http://drag.invalid/draggable";

// Builds the command line from text alone, so the test program's own arguments never mix with the
// switches under test.
CefRefPtr<CefCommandLine> Line(const std::string& text) {
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromString(text);
  return line;
}

class MainContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvik::AppSettings::ResetFilePathForTesting();
    orvik::AppSettings::Get().ResetToDefaults();
  }
  void TearDown() override {
    orvik::AppSettings::Get().SetLogger(nullptr);
    // Resets memory as well as the path, since a theme loaded by one test would change the default
    // background colour in another.
    orvik::AppSettings::Get().ResetToDefaults();
    orvik::AppSettings::ResetFilePathForTesting();
  }
  // Writes the theme to the settings file and then clears it from memory. A context that shows the
  // theme afterwards must have read it from the file.
  void StoreTheme(const std::string& theme) {
    orvik::AppSettings::Get().theme = theme;
    ASSERT_TRUE(orvik::AppSettings::Get().Save());
    orvik::AppSettings::Get().ResetToDefaults();
  }
  std::unique_ptr<MainContextImpl> Make(const std::string& line, std::function<void()> splash = nullptr) {
    return std::make_unique<MainContextImpl>(Line(line), true, "1.2.3", std::move(splash));
  }

  // As a member it is built before SetUp and destroyed after TearDown, so the redirection covers
  // both.
  ScopedKnownFolders folders_;
};

TEST_F(MainContextTest, RegistersItselfForItsLifetime) {
  EXPECT_EQ(MainContext::Get(), nullptr);
  {
    auto context = Make("orvik-hybrid.exe --use-native");
    EXPECT_EQ(MainContext::Get(), context.get());
    // Windows and browsers come with Initialize, so these getters have to answer null before it
    // instead of failing.
    EXPECT_EQ(context->GetRootWindowManager(), nullptr);
    EXPECT_FALSE(context->GetMainBrowser());
    EXPECT_FALSE(context->GetActiveBrowser());
    EXPECT_FALSE(context->IsMainBrowser(nullptr));
    EXPECT_TRUE(context->GetMiniRemoteHandler());
    EXPECT_TRUE(context->GetPendingScriptResults());
    EXPECT_EQ(context->GetAppVersion(), "1.2.3");
    EXPECT_EQ(context->GetLogSeverity(), LOGSEVERITY_INFO);
    // The logger too is made during start-up; callers must expect an empty pointer until then.
    EXPECT_FALSE(context->GetLogger());
  }
  EXPECT_EQ(MainContext::Get(), nullptr);
}

// Each row gives a command line and the values it must lead to. An explicit address wins over both
// the benchmark and the frameless page, and "hide-frame" changes the address only with Views. An
// unknown colour counts as none given: white for native windows, as the "mauve" row shows.
TEST_F(MainContextTest, ConstructorSwitchTable) {
  struct Case {
    const char* line;
    std::string url;
    bool chrome_runtime;
    bool views;
    // Alpha, red, green and blue from the top byte down, so opaque red is 0xFFFF0000. With Views
    // and no colour switch the value is 0, which is fully transparent.
    cef_color_t color;
  } cases[] = {
      {"x --use-native", kDefaultUrl, true, false, 0xFFFFFFFF},
      {"x --use-native --background-color=red", kDefaultUrl, true, false, 0xFFFF0000},
      {"x --use-native --background-color=RED", kDefaultUrl, true, false, 0xFFFF0000},
      {"x --use-native --background-color=Blue", kDefaultUrl, true, false, 0xFF0000FF},
      {"x --use-native --background-color=mauve", kDefaultUrl, true, false, 0xFFFFFFFF},
      {"x --use-views", kDefaultUrl, true, true, 0},
      {"x --use-views --background-color=green", kDefaultUrl, true, true, 0xFF00FF00},
      {"x --use-views --hide-frame", kDraggableUrl, true, true, 0},
      {"x --use-views --hide-frame --url=http://a.test/", "http://a.test/", true, true, 0},
      {"x --use-native --hide-frame", kDefaultUrl, true, false, 0xFFFFFFFF},
      {"x --use-native --url=http://a.test/ --benchmark", "http://a.test/", true, false, 0xFFFFFFFF},
      {"x --use-native --benchmark", kBenchmarkUrl, true, false, 0xFFFFFFFF},
      // Without "use-native" the Chrome runtime takes the Views framework.
      {"x", kDefaultUrl, true, true, 0},
      {"x --disable-chrome-runtime", kDefaultUrl, false, false, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    // The context ends with each round, so the next one registers itself with no other alive.
    auto context = Make(c.line);
    EXPECT_EQ(context->GetMainUrl(), c.url) << c.line;
    EXPECT_EQ(context->UseChromeRuntime(), c.chrome_runtime) << c.line;
    EXPECT_EQ(context->UseViews(), c.views) << c.line;
    EXPECT_EQ(context->GetBackgroundColor(), c.color) << c.line;
  }
}

TEST_F(MainContextTest, DarkThemeColourAndFlags) {
  StoreTheme("Dark");
  auto context = Make("x --use-native --disable-native-segmentation --allow-mini-remote-capture --use-default-popup");
  // No colour switch is given, so this dark value can come only from the stored theme.
  EXPECT_EQ(context->GetBackgroundColor(), 0xFF16161Au);
  EXPECT_FALSE(context->GetAppCapabilities().nativeSeg);
  // One switch has two effects: the page is told of the capability, and the controller allows the
  // capture.
  EXPECT_TRUE(context->GetAppCapabilities().supportsWebMiniRemote);
  EXPECT_TRUE(context->GetAppController()->GetAllowMiniRemoteCapture());
  EXPECT_TRUE(context->UseDefaultPopup());
  // Must end before the next Make. Plain assignment would build the new context while the old one
  // still exists, and the old one's destructor would run after the new registration.
  context.reset();

  StoreTheme("LIGHT");
  context = Make("x --use-native");
  EXPECT_EQ(context->GetBackgroundColor(), 0xFFFFFFFFu);
  EXPECT_TRUE(context->GetAppCapabilities().nativeSeg);
  EXPECT_FALSE(context->GetAppController()->GetAllowMiniRemoteCapture());
  EXPECT_FALSE(context->UseDefaultPopup());
}

TEST_F(MainContextTest, ParseTables) {
  const std::pair<const char*, cef_log_severity_t> severities[] = {
      {"default", LOGSEVERITY_DEFAULT}, {"verbose", LOGSEVERITY_VERBOSE}, {"debug", LOGSEVERITY_VERBOSE},
      {"info", LOGSEVERITY_INFO},       {"warning", LOGSEVERITY_WARNING}, {"error", LOGSEVERITY_ERROR},
      {"fatal", LOGSEVERITY_FATAL},     {"Info", LOGSEVERITY_DISABLE},    {"", LOGSEVERITY_DISABLE},
  };
  // Severity names are case-sensitive: "info" is known, while "Info" and the empty text turn
  // logging off. "debug" is a second name for verbose.
  for (const auto& [text, severity] : severities) EXPECT_EQ(MainContextImpl::ParseLogSeverity(text), severity) << text;
  const std::pair<const char*, cef_color_t> colors[] = {
      {"black", 0xFF000000}, {"BLUE", 0xFF0000FF}, {"green", 0xFF00FF00}, {"Red", 0xFFFF0000},
      {"white", 0xFFFFFFFF}, {"grey", 0},          {"", 0},
  };
  // Colour names ignore case, unlike severities. Unknown or empty text gives 0, which no named
  // colour uses because they all have full alpha.
  for (const auto& [text, color] : colors) EXPECT_EQ(MainContextImpl::ParseColorName(text), color) << text;
}

TEST_F(MainContextTest, FillsTheBrowserSettings) {
  auto context = Make(
      "x --use-native --cache-path=/tmp/c --lang=de-DE --log-file=/tmp/l/a.log --log-severity=debug "
      "--external-message-pump");
  CefSettings settings;
  // Preset to a value that the switch does not ask for, so the change to verbose proves that the
  // switch was applied.
  settings.log_severity = LOGSEVERITY_WARNING;
  context->FillCefSettings(settings);
  EXPECT_EQ(settings.external_message_pump, 1);
  EXPECT_EQ(CefString(settings.cache_path).ToString(), "/tmp/c");
  EXPECT_EQ(CefString(settings.accept_language_list).ToString(), "de-DE");
  EXPECT_EQ(CefString(settings.log_file).ToString(), "/tmp/l/a.log");
  EXPECT_EQ(settings.log_severity, LOGSEVERITY_VERBOSE);
  EXPECT_EQ(context->GetLogSeverity(), LOGSEVERITY_VERBOSE);
  EXPECT_EQ(CefString(settings.user_agent_product).ToString(), "Chrome/131.0.0.0 orvik/1.2.3");
  // The context's colour is not copied into the settings, although native windows default to
  // white.
  EXPECT_EQ(settings.background_color, 0u);
  context.reset();

  context = Make("x --use-native");
  CefSettings plain;
  plain.log_severity = LOGSEVERITY_WARNING;
  context->FillCefSettings(plain);
  EXPECT_EQ(plain.external_message_pump, 0);
  EXPECT_TRUE(CefString(plain.cache_path).empty());
  EXPECT_TRUE(CefString(plain.log_file).empty());
  // Without the switch the caller's value stays as it was, while the context reports its own
  // default, info.
  EXPECT_EQ(plain.log_severity, LOGSEVERITY_WARNING);
  EXPECT_EQ(context->GetLogSeverity(), LOGSEVERITY_INFO);

  CefBrowserSettings browser_settings;
  context->FillBrowserSettings(browser_settings);
  EXPECT_EQ(browser_settings.chrome_status_bubble, STATE_DISABLED);
  EXPECT_EQ(browser_settings.chrome_zoom_bubble, STATE_DISABLED);
  EXPECT_EQ(browser_settings.background_color, 0u);
}

TEST_F(MainContextTest, PathsBeforeInitialisation) {
  auto context = Make("x --use-native");
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(context->GetAppWorkingDirectory(), cwd + "\\");
  EXPECT_EQ(context->GetConsoleLogPath(), cwd + "\\console.log");
  // The download folder is the redirected Documents folder, so the test never touches the user's
  // own files.
  EXPECT_EQ(context->GetDownloadPath("report.txt"), (folders_.root() / "Documents").string() + "\\report.txt");
  EXPECT_EQ(context->GetCommandLineString(), L"x --use-native");
}

TEST_F(MainContextTest, ActivityLoggerFolderFileAndFailure) {
  TempDir dir;
  auto context = Make("x --use-native --log-severity=warning");
  CefSettings settings;
  // Runs before the logger is made, as in a normal start, so the severity switch has been handled
  // when the level is chosen.
  context->FillCefSettings(settings);

  // An existing folder gets the log file inside it.
  auto logger = context->CreateActivityLogger(dir.path().string());
  ASSERT_TRUE(logger);
  EXPECT_EQ(logger->name(), "orvikdesktoplogger");
  // The registry holds the same object, so code that asks by name writes to the same file.
  EXPECT_EQ(spdlog::get("orvikdesktoplogger"), logger);
  EXPECT_EQ(logger->level(), spdlog::level::warn);
  // The macro records the source file and line, which the pattern below expects; a direct call to
  // the logger would leave them out.
  SPDLOG_LOGGER_WARN(logger, "warned {}", 1);
  // Info is below the warning level and must not reach the file. The pattern has to match the
  // whole text, so one extra line would fail the test.
  SPDLOG_LOGGER_INFO(logger, "below the level");
  logger->flush();
  std::string text = ReadFile(dir / "ActivityLog.log");
  std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[warning\] \[\d+/\d+\] \[main_context_test\.cc:\d+\] warned 1\r\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;

  // A file in a missing folder: the folder is made (Windows separators accepted).
  std::string nested = (dir / "a" / "b").string() + "\\activity.log";
  // The name is still registered from the logger above, so making another one must not fail on the
  // duplicate.
  ASSERT_TRUE(context->CreateActivityLogger(nested));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b"));

  // A regular file where the folder should be: no logger.
  orvik::testing::WriteFile(dir / "plain", "x");
  // A folder cannot be made where a plain file has the same name. The failure shows as an empty
  // pointer, which callers must check.
  EXPECT_FALSE(context->CreateActivityLogger((dir / "plain" / "x.log").string()));
  spdlog::drop_all();
}

TEST_F(MainContextTest, ActivityLoggerLevels) {
  const std::pair<const char*, spdlog::level::level_enum> levels[] = {
      {"default", spdlog::level::info}, {"info", spdlog::level::info},   {"verbose", spdlog::level::trace},
      {"warning", spdlog::level::warn}, {"error", spdlog::level::err},   {"fatal", spdlog::level::critical},
      {"nonsense", spdlog::level::off},
  };
  TempDir dir;
  for (const auto& [severity, level] : levels) {
    auto context = Make(std::string("x --use-native --log-severity=") + severity);
    CefSettings settings;
    context->FillCefSettings(settings);
    auto logger = context->CreateActivityLogger(dir.path().string());
    ASSERT_TRUE(logger);
    EXPECT_EQ(logger->level(), level) << severity;
    // Flush level equals log level, so each message that passes the filter is written out at once
    // and survives a crash.
    EXPECT_EQ(logger->flush_level(), level) << severity;
  }
  spdlog::drop_all();
}

TEST_F(MainContextTest, StateWithoutWindowsIsKeptAndReportsAreDropped) {
  // Initialize is never called, so there is no window manager and each report below has nobody to
  // go to.
  auto context = Make("x --use-native");
  client::MainMessageLoopStandard loop;
  client::AppCapabilities capabilities;
  capabilities.camera = client::AuthorizationState(2, "blocked");
  capabilities.hardwareInfo.gpuName = "gpu";
  context->SetAppCapabilities(capabilities);
  // The description follows from the number: 2 gives "denied", and the text "blocked" passed in is
  // not kept.
  EXPECT_EQ(context->GetAppCapabilities().camera.description, "denied");
  EXPECT_EQ(context->GetAppCapabilities().hardwareInfo.gpuName, "gpu");
  context->SetMainWindowFloating(true);
  EXPECT_TRUE(context->GetMainWindowFloating());
  client::VirtualCameraState state;
  state.state = client::VirtualCameraStatusInfo(9, "x");
  state.clients = {"a", "b"};
  context->SetVirtualCameraState(state);
  // A number outside the known states, here 9, becomes "error" instead of keeping the caller's
  // text.
  EXPECT_EQ(context->GetVirtualCameraState().state.description, "error");
  EXPECT_EQ(context->GetVirtualCameraState().clients, (std::vector<std::string>{"a", "b"}));
  // These three calls pass if they return without a crash, as there is no window to send to or
  // close.
  context->ReportTitlebarButtonClicked();
  context->OpenLaunchUrlPopup();
  context->CloseSecondaryWindows();

  context->SetWebAppBuild("b1");
  context->SetWebAppReleaseTrack("beta");
  context->SetWebAppFeatures({"f1", "f2"});
  context->SetDeepLinkLaunch(true);
  EXPECT_EQ(context->GetWebAppBuild(), "b1");
  EXPECT_EQ(context->GetWebAppReleaseTrack(), "beta");
  EXPECT_EQ(context->GetWebAppFeatures(), (std::vector<std::string>{"f1", "f2"}));
  EXPECT_TRUE(context->HasDeepLinkLaunch());

  // The browser may be null here. The call still sets the driver update flag and hands the theme
  // to the controller, where "light" is 0.
  context->OnWebAppInitialized(nullptr, "b2", "light", "beta");
  EXPECT_TRUE(context->GetDriverUpdateFlag());
  EXPECT_EQ(context->GetAppController()->GetTheme(), 0);

  // The lambda is called on the spot, because a CefValue has to be created first and filled
  // afterwards.
  context->GetAppController()->OnPropertyChanged("userId", [] {
    auto v = CefValue::Create();
    v->SetString("user-7");
    return v;
  }());
  context->GetAppController()->OnPropertyChanged("userEmail", [] {
    auto v = CefValue::Create();
    v->SetString("u@example.invalid");
    return v;
  }());
  // The user's id and address reach the context through the controller's properties; the test
  // calls no setter on the context for them.
  EXPECT_EQ(context->GetUserId(), "user-7");
  EXPECT_EQ(context->GetUserEmail(), "u@example.invalid");
}

}  // namespace
