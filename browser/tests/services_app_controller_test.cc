/*
 * Checks the browser's AppController against real settings files in temporary folders and a
 * browser double that records the messages sent to it, and checks the log archive with the
 * system's tar. AppSettings is one shared object, so the fixture resets its path and values both
 * before and after each test. Tests call Load before they look at a setting, which compares what
 * was saved and not just what is in memory. The last test adds a loopback analytics server and a
 * registry folder to follow one user through two controllers.
 */
#include "browser/app_controller.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "browser/app_settings.h"
#include "services_test_support.h"
#include "testing/scoped_known_folders.h"
#include "testing/temp_dir.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;
using orvik::testing::ReadFile;
using orvik::testing::WriteFile;

class AppControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppSettings::ResetFilePathForTesting();
    AppSettings::Get().ResetToDefaults();
    context_.active_browser = browser_;
    // The stub for the program folder is an environment variable, which outlives the fixture
    // unless TearDown removes it.
    setenv("ORVIK_PROGRAM_FILES", (folders_.root() / "ProgramFiles").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ORVIK_PROGRAM_FILES");
    AppSettings::ResetFilePathForTesting();
    AppSettings::Get().ResetToDefaults();
  }
  // Creates placeholder files at the paths the controller code computes itself, so the test does
  // not repeat those paths. The content "exe" has no meaning; the cases differ by which files
  // exist.
  void Install(bool app, bool plugin) {
    if (app) WriteFile(ToFsPath(StreamDeckAppPath()), "exe");
    if (plugin) WriteFile(ToFsPath(StreamDeckPluginPath()), "exe");
  }
  std::vector<orvik::testing::SentMessage> Launches() {
    std::vector<orvik::testing::SentMessage> out;
    for (const auto& m : browser_->frame()->sent())
      if (m.name == "launch_url") out.push_back(m);
    return out;
  }
  // The leading "::" is needed: inside the class the plain name finds this member and hides the
  // global function.
  static fs::path ToFsPath(const std::wstring& path) { return ::ToFsPath(std::wstring_view(path)); }

  orvik::testing::ScopedKnownFolders folders_;
  orvik::testing::FakeMainContext context_;
  CefRefPtr<orvik::testing::RecordingBrowser> browser_{new orvik::testing::RecordingBrowser()};
};

TEST_F(AppControllerTest, ThemeNames) {
  // The match ignores case but covers the whole word: "LIGHT" is light, while "lights" and an
  // empty name count as dark.
  for (const wchar_t* light : {L"light", L"LIGHT", L"Light"}) EXPECT_FALSE(AppController::IsThemeDark(light)) << light;
  for (const wchar_t* dark : {L"", L"dark", L"lights", L"blue"}) EXPECT_TRUE(AppController::IsThemeDark(dark)) << dark;
  AppController controller(&context_, L"prod");
  EXPECT_EQ(0, controller.GetTheme());  // the default setting is "light"
  controller.SetTheme(L"whatever");
  // The unknown name was stored as "dark", not as given. The Load below confirms that the same
  // normalized value reached the file.
  EXPECT_EQ(L"dark", controller.GetThemeName());
  AppSettings::Get().Load();
  EXPECT_EQ("dark", AppSettings::Get().theme);
  // An unchanged theme writes nothing.
  fs::remove(ToFsPath(AppSettings::GetFilePath()));
  // With the file removed first, its absence after the call proves that no save took place.
  controller.SetTheme(L"dark");
  EXPECT_FALSE(fs::exists(ToFsPath(AppSettings::GetFilePath())));
}

TEST_F(AppControllerTest, StreamDeckPromptOnlyForAMissingPlugin) {
  struct Case {
    bool app, plugin, show, postpone;
    bool prompt;
  } cases[] = {
      {true, false, true, false, true},  {true, true, true, false, false}, {false, false, true, false, false},
      {true, false, false, false, false}, {true, false, true, true, false},
  };
  for (const Case& c : cases) {
    // Both folders are emptied so that files from the previous case cannot decide this one. The
    // settings are saved afterwards, since the removal would otherwise take them along.
    fs::remove_all(folders_.root() / "ProgramFiles");
    fs::remove_all(folders_.root() / "RoamingAppData");
    Install(c.app, c.plugin);
    AppSettings::Get().showStreamDeckPrompt = c.show;
    AppSettings::Get().postponeStreamDeckPrompt = c.postpone;
    AppSettings::Get().Save();
    browser_->frame()->Clear();
    AppController controller(&context_, L"prod");
    controller.ShowStreamDeckPromptIfNeeded();
    const auto launches = Launches();
    // An ASSERT, because launches[0] below must not be read when the list is empty.
    ASSERT_EQ(c.prompt ? 1u : 0u, launches.size());
    if (c.prompt) {
      EXPECT_EQ((std::vector<std::string>{"http://orvik-client/streamdeck/index.html?theme=light", "width=610,height=230"}),
                launches[0].strings);
    }
    AppSettings::Get().Load();
    // The last case starts with the flag true and must also end with false in the saved settings,
    // so a postponement holds back one prompt and is then used up.
    EXPECT_FALSE(AppSettings::Get().postponeStreamDeckPrompt);
  }
}

TEST_F(AppControllerTest, VirtualCameraStatusTexts) {
  // Each row gives a state, the client name, the expected text and the element state. The client
  // name is appended in state 2 only, and an empty one leaves the trailing space. States 3, 4 and
  // 5 share element state 1.
  struct Case {
    int state;
    std::wstring client, text;
    int element;
  } cases[] = {{0, L"", L"", 0},
               {1, L"", L"Camera is on standby", 3},
               {2, L"Zoom", L"Connected to Zoom", 2},
               {2, L"", L"Connected to ", 2},
               {3, L"", L"Installing orvik Camera", 1},
               {4, L"", L"Uninstalling orvik Camera", 1},
               {5, L"", L"Enable the orvik Camera", 1}};
  for (const Case& c : cases) {
    VirtualCameraStatus status{c.state, c.client};
    EXPECT_EQ(c.text, AppController::StatusText(status));
    EXPECT_EQ(c.element, AppController::StatusElementState(status));
  }
  AppController controller(&context_, L"prod");
  controller.UpdateVirtualCameraStatus(VirtualCameraStatus{2, L"Meet"});
  // State 6 lies beyond the states in the table. The update is ignored as a whole, so the client
  // name from the previous call remains.
  controller.UpdateVirtualCameraStatus(VirtualCameraStatus{6, L"x"});
  EXPECT_EQ(L"Meet", controller.GetVirtualCameraStatus().clientName);
}

TEST(LogArchiveTest, GnuTarListsAndExtractsTheFilesByteForByte) {
  orvik::testing::TempDir dir;
  WriteFile(dir / "a" / "ActivityLog.log", "line one\r\nline two\r\n");
  // The explicit length keeps the embedded null: 6 + 1 + 4 = 11 bytes. Without it the string would
  // end after "second".
  WriteFile(dir / "b" / "ActivityLog.log", std::string("second\0file", 11));
  // 20000 bytes is not a multiple of tar's 512-byte block: 39 blocks hold 19968, and the last 32
  // bytes need a padded fortieth. Wrong padding or a wrong size field would break the extraction
  // below.
  WriteFile(dir / "SystemReport.log", std::string(20000, 'r'));
  const std::wstring archive = (dir / "logs.tar.gz").wstring();
  // One path names a file that does not exist. The archive must still be made, with the other
  // three entries in it.
  CreateLogArchive(archive, {(dir / "a" / "ActivityLog.log").wstring(), (dir / "b" / "ActivityLog.log").wstring(),
                             (dir / "missing.log").wstring(), (dir / "SystemReport.log").wstring()});
  const std::string list_file = (dir / "list.txt").string();
  ASSERT_EQ(0, std::system(("tar -tvzf '" + (dir / "logs.tar.gz").string() + "' > '" + list_file + "'").c_str()));
  const std::string list = ReadFile(list_file);
  // Counts the matches by moving one character past each hit, so the search does not find the same
  // one again.
  EXPECT_EQ(2u, [&] {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = list.find("ActivityLog.log", at)) != std::string::npos; ++at) ++n;
    return n;
  }());
  EXPECT_NE(std::string::npos, list.find("-rw-r--r--"));
  EXPECT_NE(std::string::npos, list.find("SystemReport.log"));
  EXPECT_EQ(std::string::npos, list.find("missing.log"));
  const std::string names_file = (dir / "names.txt").string();
  ASSERT_EQ(0, std::system(("tar -tzf '" + (dir / "logs.tar.gz").string() + "' > '" + names_file + "'").c_str()));
  // Entries carry the bare file name without the folder and keep the order of the input list,
  // which is why two of them have the same name.
  EXPECT_EQ("ActivityLog.log\nActivityLog.log\nSystemReport.log\n", ReadFile(names_file));

  fs::create_directories(dir / "out");
  ASSERT_EQ(0, std::system(("tar -xzf '" + (dir / "logs.tar.gz").string() + "' -C '" + (dir / "out").string() +
                            "' SystemReport.log")
                               .c_str()));
  EXPECT_EQ(std::string(20000, 'r'), ReadFile(dir / "out" / "SystemReport.log"));
  // The first of the two same-named entries holds the CR LF text unchanged.
  ASSERT_EQ(0, std::system(("tar -xzf '" + (dir / "logs.tar.gz").string() + "' -O --occurrence=1 ActivityLog.log > '" +
                            (dir / "first.log").string() + "'")
                               .c_str()));
  EXPECT_EQ("line one\r\nline two\r\n", ReadFile(dir / "first.log"));
}

}  // namespace
}  // namespace orvik

#include <wininet.h>

#include "testing/log_capture.h"
#include "testing/loopback_http_server.h"
#include "testing/test_certificate_authority.h"
#include "win/registry.h"
#include "win/testing/registry_testing.h"
#include "win/testing/wininet_testing.h"

namespace orvik {
namespace {

// The controller's user handling against an analytics server on loopback HTTPS.
TEST_F(AppControllerTest, SignedInUserIsIdentifiedOncePerInstallation) {
  orvik::testing::TempDir dir;
  orvik::testing::TestCertificateAuthority authority;
  orvik::testing::LoopbackHttpServer server(authority, {"analytics.orvik.test"});
  server.Serve("/track", orvik::testing::LoopbackHttpServer::Response{200, "text/plain", "1", {}});
  authority.WriteCertificate(dir / "ca.pem");
  winstub::testing::SetInternetTestAuthority((dir / "ca.pem").string());
  winstub::testing::RedirectInternetHost(L"analytics.orvik.test", INTERNET_DEFAULT_HTTPS_PORT, server.port());
  winstub::testing::SetRegistryFolder(dir / "registry");
  // The analytics settings are in place before the first StartAnalytics call. This set-up belongs
  // to this test alone, so it is also undone by hand at the end.
  setenv("ORVIK_ANALYTICS_HOST", "analytics.orvik.test", 1);
  setenv("ORVIK_ANALYTICS_PROJECT_TOKEN", "0123456789abcdef0123456789abcdef", 1);
  orvik::testing::LogCapture log;
  context_.logger = log.logger();
  // Wraps plain text in a CefValue, the form in which OnPropertyChanged receives a property.
  auto text = [](const char* s) {
    auto v = CefValue::Create();
    v->SetString(s);
    return v;
  };
  {
    // No installation id yet: the identify attempt fails and is tried again on the next user.
    AppController controller(&context_, L"prod");
    controller.StartAnalytics();
    ASSERT_TRUE(controller.AnalyticsStarted());
    controller.OnPropertyChanged("userId", text("u1"));
    AppSettings::Get().Load();
    EXPECT_FALSE(AppSettings::Get().consolidatedUser);
  }
  // The id is stored between the two controllers, so the second one starts with it present.
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\OrvikDesktop", 0, nullptr,
                                           REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr));
  const std::wstring id = L"anon-1";
  RegSetValueExW(key, L"UserUUID", 0, REG_SZ, reinterpret_cast<const BYTE*>(id.c_str()),
                 static_cast<DWORD>((id.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  {
    AppController controller(&context_, L"prod");
    controller.StartAnalytics();
    // The same user counts as new to this controller. As the failed attempt left consolidatedUser
    // false, the identify message is now sent.
    controller.OnPropertyChanged("userId", text("u1"));
    controller.OnPropertyChanged("userId", text("u1"));  // unchanged: nothing
    // The wait comes while the controller is still alive, so the request is not cut off by its
    // destruction.
    ASSERT_TRUE(server.WaitForRequests(1));
    AppSettings::Get().Load();
    EXPECT_TRUE(AppSettings::Get().consolidatedUser);
    // An empty id clears the current user, so the next line is a real change of user. It updates
    // GetUserId but sends no second identify.
    controller.OnPropertyChanged("userId", text(""));
    controller.OnPropertyChanged("userId", text("u2"));  // already consolidated
    EXPECT_EQ("u2", controller.GetUserId());
  }
  // One request for five user changes across both controllers: the first was refused, the second
  // sent, and the rest needed none.
  EXPECT_EQ(1u, server.requests().size());
  // The body is form-encoded, so the search uses the plain letters and leaves out the "$" of the
  // event name.
  EXPECT_NE(std::string::npos, server.requests()[0].body.find("identify"));
  unsetenv("ORVIK_ANALYTICS_HOST");
  unsetenv("ORVIK_ANALYTICS_PROJECT_TOKEN");
  winstub::testing::SetRegistryFolder(std::nullopt);
  winstub::testing::SetInternetTestAuthority(std::nullopt);
  winstub::testing::ClearInternetRedirects();
}

}  // namespace
}  // namespace orvik
