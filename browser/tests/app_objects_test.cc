/*
 * Checks the application objects handed to the embedded browser: how the process type is read from
 * a command line, which switches are added for which process, which handlers and settings the
 * objects supply, and what happens once the browser context is ready. Line builds a command line
 * from text and SwitchesOf reads it back as an ordered list, so the switch tests can compare order
 * as well as content. The context tests work on process-wide state, and their fixture resets the
 * crash-reporting part of it after each test.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser/browser_process_app.h"
#include "browser/client_app.h"
#include "browser/helper_process_app.h"
#include "include/cef_command_line.h"
#include "renderer/client_app_renderer.h"
#include "testing/cef_test_control.h"
#include "win/command_line.h"

namespace {

using client::BrowserProcessApp;
using client::ClientApp;

CefRefPtr<CefCommandLine> Line(const std::string& text) {
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromString(text);
  return line;
}

// Switch names and values in the order they stand on the command line.
std::vector<std::string> SwitchesOf(CefRefPtr<CefCommandLine> line) {
  std::vector<CefString> argv;
  line->GetArgv(argv);
  std::vector<std::string> out;
  // Starts at 1 because argv[0] is the program, not a switch.
  for (size_t i = 1; i < argv.size(); ++i) out.push_back(argv[i].ToString());
  return out;
}

// The order is part of the expectation, since the tests compare whole lists. The disabled features
// come from the class itself here; their exact text is checked in a test of its own.
const std::vector<std::string> kFixedSwitches = {
    "--disable-popup-blocking",
    std::string("--disable-features=") + BrowserProcessApp::kDisabledFeatures,
    "--disable-backgrounding-occluded-windows",
    "--disable-background-timer-throttling",
    "--disable-ipc-flooding-protection",
    "--disable-renderer-backgrounding",
    "--disable-background-media-suspend",
    "--enable-media-stream",
    "--enable-usermedia-screen-capturing",
    "--use-fake-ui-for-media-stream",
    "--force-renderer-accessibility",
};

TEST(ProcessTypeTest, FromTheTypeSwitch) {
  // Only a real --type switch counts, not the same words inside a URL. Its value is compared with
  // case, so "Renderer" is an other process, and an empty value still marks a sub-process, because
  // the switch is present.
  struct Case {
    const char* line;
    ClientApp::ProcessType type;
  } cases[] = {
      {"orvik-hybrid.exe", ClientApp::BrowserProcess},
      {"orvik-hybrid.exe --url=http://x/?type=renderer", ClientApp::BrowserProcess},
      {"orvik-hybrid.exe --type=renderer", ClientApp::RendererProcess},
      {"orvik-hybrid.exe --type=Renderer", ClientApp::OtherProcess},
      {"orvik-hybrid.exe --type=", ClientApp::OtherProcess},
      {"orvik-hybrid.exe --type=gpu-process", ClientApp::OtherProcess},
      {"orvik-hybrid.exe --type=utility --renderer", ClientApp::OtherProcess},
  };
  for (const auto& c : cases) EXPECT_EQ(ClientApp::GetProcessType(Line(c.line)), c.type) << c.line;
}

TEST(SwitchListTest, DisabledFeaturesTextIsExact) {
  EXPECT_STREQ(BrowserProcessApp::kDisabledFeatures,
               "CalculateNativeWinOcclusion,IntensiveWakeUpThrottling, TimeoutHangingVideoCaptureStarts, "
               "IPH_DemoMode, UserEducationExperienceVersion2, WebRtcHideLocalIpsWithMdns");
}

TEST(SwitchListTest, BrowserProcessGetsTheFixedListInOrder) {
  CefRefPtr<BrowserProcessApp> app = new BrowserProcessApp;
  auto line = Line("orvik-hybrid.exe --url=http://a/");
  // The embedded browser passes an empty process type for the browser process; a sub-process gets
  // its type's name.
  app->OnBeforeCommandLineProcessing(CefString(), line);
  std::vector<std::string> expected = {"--url=http://a/"};
  // The fixed switches go behind those already given, which keep their place.
  expected.insert(expected.end(), kFixedSwitches.begin(), kFixedSwitches.end());
  EXPECT_EQ(SwitchesOf(line), expected);
  EXPECT_FALSE(line->HasSwitch("top-chrome-md"));
}

TEST(SwitchListTest, ViewsGetsTopChromeFirstUnlessGiven) {
  CefRefPtr<BrowserProcessApp> app = new BrowserProcessApp;
  auto line = Line("orvik-hybrid.exe --use-views");
  app->OnBeforeCommandLineProcessing(CefString(), line);
  auto switches = SwitchesOf(line);
  // The given --use-views, the added --top-chrome-md and the 11 fixed switches make 13. The fatal
  // check also covers the reads of switches[1] and switches[2].
  ASSERT_EQ(switches.size(), 2 + kFixedSwitches.size());
  EXPECT_EQ(switches[1], "--top-chrome-md=non-material");
  EXPECT_EQ(switches[2], kFixedSwitches[0]);

  auto given = Line("orvik-hybrid.exe --use-views --top-chrome-md=material");
  app->OnBeforeCommandLineProcessing(CefString(), given);
  EXPECT_EQ(given->GetSwitchValue("top-chrome-md").ToString(), "material");
  // Again 13: the given --top-chrome-md takes the place of the added one and is neither repeated
  // nor overwritten.
  EXPECT_EQ(SwitchesOf(given).size(), 2 + kFixedSwitches.size());
}

TEST(SwitchListTest, SubProcessesGetNothing) {
  CefRefPtr<BrowserProcessApp> browser_app = new BrowserProcessApp;
  auto line = Line("orvik-hybrid.exe --type=renderer");
  // The same kind of object that adds the fixed list for an empty process type must leave the line
  // alone for a named one.
  browser_app->OnBeforeCommandLineProcessing("renderer", line);
  EXPECT_EQ(SwitchesOf(line), std::vector<std::string>{"--type=renderer"});

  // The objects of the other processes add nothing either, whatever type they are asked about.
  CefRefPtr<CefApp> apps[] = {new client::ClientAppRenderer, new client::HelperProcessApp};
  for (auto& app : apps) {
    auto sub = Line("orvik-hybrid.exe --type=gpu-process");
    app->OnBeforeCommandLineProcessing("gpu-process", sub);
    EXPECT_EQ(SwitchesOf(sub), std::vector<std::string>{"--type=gpu-process"});
  }
}

TEST(BrowserProcessAppTest, HandlersAndSettings) {
  CefRefPtr<BrowserProcessApp> app = new BrowserProcessApp;
  // The object is its own browser process handler. The cast converts to that base first, so that
  // two pointers of the same type are compared.
  EXPECT_EQ(app->GetBrowserProcessHandler().get(), static_cast<CefBrowserProcessHandler*>(app.get()));
  EXPECT_FALSE(app->GetRenderProcessHandler());
  EXPECT_FALSE(app->GetResourceBundleHandler());
  EXPECT_FALSE(app->GetDefaultClient());
  EXPECT_FALSE(app->OnAlreadyRunningAppRelaunch(Line("x"), "/"));
  EXPECT_EQ(app->delegates().size(), 1u);
  // No externally pumped loop: the schedule goes nowhere (and does not crash).
  app->OnScheduleMessagePumpWork(5);

  CefSettings settings;
  // The "x" stands for the program name, so the switch is the first real argument.
  BrowserProcessApp::FillSettings(Line("x --external-message-pump"), settings);
  EXPECT_EQ(settings.external_message_pump, 1);
  EXPECT_TRUE(CefString(settings.cookieable_schemes_list).empty());
  CefSettings multi;
  multi.multi_threaded_message_loop = 1;
  BrowserProcessApp::FillSettings(Line("x --external-message-pump"), multi);
  // With a multi-threaded message loop the switch is ignored: the two settings exclude each other,
  // and the loop setting made beforehand wins.
  EXPECT_EQ(multi.external_message_pump, 0);

  EXPECT_FALSE(CefRefPtr<CefApp>(new client::HelperProcessApp)->GetBrowserProcessHandler());
  CefRefPtr<client::ClientAppRenderer> renderer = new client::ClientAppRenderer;
  EXPECT_TRUE(renderer->GetRenderProcessHandler());
}

class ContextInitializedTest : public ::testing::Test {
 protected:
  // Crash reporting and its keys belong to the process, not to the application object, so they
  // would carry over into later tests.
  void TearDown() override {
    cef_testing::SetCrashReportingEnabled(false);
    cef_testing::ClearCrashKeys();
  }
};

TEST_F(ContextInitializedTest, RevocationSetFromTheGlobalCommandLine) {
  // The embedded browser's global command line is the process's; it is read on first use.
  orvik::win::SetProcessCommandLine(L"orvik-hybrid.exe \"--crl-sets-path=C:\\crl sets\\set.bin\"");
  // Fatal, because the rest means nothing if something read the global command line earlier in
  // this process and fixed it to other text.
  ASSERT_EQ(CefCommandLine::GetGlobalCommandLine()->GetSwitchValue("crl-sets-path").ToString(),
            "C:\\crl sets\\set.bin");
  CefRefPtr<BrowserProcessApp> app = new BrowserProcessApp;
  app->OnContextInitialized();
  EXPECT_EQ(cef_testing::LoadedCrlSetsFiles(), std::vector<std::string>{"C:\\crl sets\\set.bin"});
}

// The same object is notified twice, so the check for crash reporting has to be made at each call
// and not once when the object is created.
TEST_F(ContextInitializedTest, CrashKeysOnlyWithCrashReporting) {
  CefRefPtr<BrowserProcessApp> app = new BrowserProcessApp;
  cef_testing::SetCrashReportingEnabled(false);
  app->OnContextInitialized();
  EXPECT_TRUE(cef_testing::CrashKeys().empty());

  cef_testing::SetCrashReportingEnabled(true);
  app->OnContextInitialized();
  // Compared as an ordered list, so the keys must be set in this order and none may be added.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"testkey_small1", "value1_small_browser"},   {"testkey_small2", "value2_small_browser"},
      {"testkey_medium1", "value1_medium_browser"}, {"testkey_medium2", "value2_medium_browser"},
      {"testkey_large1", "value1_large_browser"},   {"testkey_large2", "value2_large_browser"},
  };
  EXPECT_EQ(cef_testing::CrashKeys(), expected);
}

}  // namespace
