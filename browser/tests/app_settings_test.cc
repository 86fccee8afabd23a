/*
 * Checks the data-folder paths, the settings file and the executable's version against real files
 * in temporary folders. DataFolderTest redirects the known folders and, around each test, resets
 * the one shared AppSettings object and its stored file path. Its tests prepare or damage the
 * settings file, call Load or Save, and compare the values, the captured log records and the bytes
 * on disk. VersionTest instead points the module file name at files with or without a version
 * resource.
 */
#include "browser/app_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "browser/app_paths.h"
#include "browser/app_version.h"
#include "win/testing/known_folders_testing.h"
#include "win/testing/module_testing.h"
#include "testing/log_capture.h"
#include "testing/scoped_known_folders.h"
#include "testing/temp_dir.h"
#include "win/error.h"
#include "win/files.h"

namespace orvik {
namespace {

using orvik::testing::LogCapture;
namespace ot = orvik::testing;

// Widens byte by byte, which is right only for ASCII paths; a multi-byte UTF-8 character would
// become several wide ones.
std::wstring Wide(const std::filesystem::path& p) {
  std::string s = p.string();
  return std::wstring(s.begin(), s.end());
}

class DataFolderTest : public ::testing::Test {
 protected:
  // The members exist before SetUp runs, so the known folders are already redirected here. The
  // stored file path has to go first of all, since it would still lead to the folder of an earlier
  // test.
  void SetUp() override {
    AppSettings::ResetFilePathForTesting();
    AppSettings::Get().ResetToDefaults();
    AppSettings::Get().SetLogger(log_.logger());
  }
  void TearDown() override {
    // The logger belongs to log_, which is destroyed after TearDown, while the settings object
    // lives on; it must not keep using it.
    AppSettings::Get().SetLogger(nullptr);
    AppSettings::Get().ResetToDefaults();
    AppSettings::ResetFilePathForTesting();
  }
  std::filesystem::path SettingsFile() const {
    return folders_.local_app_data() / "orvik-desktop" / "settings" / "settings.json";
  }

  ot::ScopedKnownFolders folders_;
  LogCapture log_;
};

TEST_F(DataFolderTest, PathsKeepTheWindowsForm) {
  const std::wstring base = Wide(folders_.local_app_data());
  EXPECT_EQ(GetLocalAppDataFolder(), base);
  EXPECT_EQ(GetAppDataDirectory(), base + L"\\orvik-desktop");
  EXPECT_EQ(GetCacheDirectory(), base + L"\\orvik-desktop\\cache");
  EXPECT_EQ(GetLogsDirectory(), base + L"\\orvik-desktop\\logs");
  EXPECT_EQ(GetActivityLogPath(), base + L"\\orvik-desktop\\logs\\ActivityLog.log");
  EXPECT_EQ(GetCrashDatabaseDirectory(), base + L"\\orvik-desktop\\.sentry-native");
  EXPECT_EQ(GetDriverClientLogPath(), base + L"\\orvik-desktop\\logs\\orvikDriverClient.log");
  EXPECT_EQ(GetDriverNotifierLogPath(), base + L"\\orvik-desktop\\logs\\orvikDriverNotifier.log");
  EXPECT_EQ(GetServiceConnectorLogPath(),
            base + L"\\orvik-desktop\\logs\\orvikServiceConnector.log");
  EXPECT_EQ(GetSystemReportPath(), base + L"\\orvik-desktop\\logs\\SystemReport.log");
  EXPECT_EQ(AppSettings::GetFilePath(), base + L"\\orvik-desktop\\settings\\settings.json");
  // The settings path uses backslashes; ToFsPath turns it into the form the file functions here
  // can open.
  EXPECT_EQ(ToFsPath(AppSettings::GetFilePath()), SettingsFile());
  // Asking for paths creates nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(folders_.local_app_data() / "orvik-desktop"));
}

TEST_F(DataFolderTest, NoKnownFolderGivesEmptyPathsAndLeavesSettingsAlone) {
  winstub::SetKnownFolderFailure(E_FAIL);
  EXPECT_EQ(GetLocalAppDataFolder(), L"");
  EXPECT_EQ(GetAppDataDirectory(), L"");
  EXPECT_EQ(GetActivityLogPath(), L"");
  EXPECT_EQ(GetSystemReportPath(), L"");
  EXPECT_EQ(AppSettings::GetFilePath(), L"");
  EXPECT_TRUE(CollectLogFiles().empty());
  // A value other than the default "light" shows that Load stops before touching the settings when
  // there is no path. A damaged file, by contrast, puts the defaults back.
  AppSettings::Get().theme = "dark";
  AppSettings::Get().Load();
  EXPECT_TRUE(log_.Contains(spdlog::level::err, "Setting file path is empty."));
  EXPECT_EQ(AppSettings::Get().theme, "dark");
  EXPECT_FALSE(AppSettings::Get().Save());
  // Save says "Settings" where Load says "Setting", so the two records cannot be taken for each
  // other.
  EXPECT_TRUE(log_.Contains(spdlog::level::err, "Settings file path is empty."));

  // An empty path is not stored: once the folder is back, the path is found.
  winstub::SetKnownFolderFailure(S_OK);
  winstub::SetKnownFolderRoot(folders_.root());
  EXPECT_NE(AppSettings::GetFilePath(), L"");
}

TEST_F(DataFolderTest, FirstStartThenSaveCreatesTheFile) {
  AppSettings& settings = AppSettings::Get();
  settings.Load();
  // A missing file is logged as an error, but the settings stay usable with their defaults.
  EXPECT_TRUE(log_.Contains(spdlog::level::err, "Unable to open settings file."));
  EXPECT_EQ(settings.theme, "light");
  std::filesystem::create_directories(SettingsFile());  // a folder is no settings file
  log_.Clear();
  settings.Load();
  EXPECT_TRUE(log_.Contains(spdlog::level::err, "Unable to open settings file."));
  // The empty folder has to go, or it would stand in the way of the file Save is about to put
  // there.
  std::filesystem::remove(SettingsFile());
  settings.theme = "dark";
  ASSERT_TRUE(settings.Save());
  ASSERT_TRUE(std::filesystem::exists(SettingsFile()));
  // Save writes to a ".tmp" file beside the target first, and none may remain after a success.
  EXPECT_FALSE(std::filesystem::exists(SettingsFile().string() + ".tmp"));
  // Back to "light", so that the "dark" found below can only come from the file.
  settings.ResetToDefaults();
  settings.Load();
  EXPECT_EQ(settings.theme, "dark");
  EXPECT_TRUE(log_.Contains(spdlog::level::info, "Successfully loaded settings file."));
}

TEST_F(DataFolderTest, SavedFileHasTheExactLayout) {
  AppSettings& settings = AppSettings::Get();
  ASSERT_TRUE(settings.Save());
  // The layout is fixed byte for byte: keys in alphabetical order, four blanks of indent, CR LF
  // between lines and no line end after the closing brace. These values are also the defaults.
  EXPECT_EQ(ot::ReadFile(SettingsFile()),
            "{\r\n"
            "    \"balancedMode\": false,\r\n"
            "    \"consolidatedUser\": false,\r\n"
            "    \"postponeStreamDeckPrompt\": true,\r\n"
            "    \"segmentationType\": \"unknown\",\r\n"
            "    \"showStreamDeckPrompt\": true,\r\n"
            "    \"theme\": \"light\"\r\n"
            "}");
  settings.segmentationType = "gpu-\xC3\xA9";  // non-ASCII written as UTF-8
  ASSERT_TRUE(settings.Save());
  EXPECT_NE(ot::ReadFile(SettingsFile()).find("\"segmentationType\": \"gpu-\xC3\xA9\""),
            std::string::npos);
  EXPECT_TRUE(log_.records().empty());  // nothing is logged on success
}

TEST_F(DataFolderTest, LoadTable) {
  struct Case {
    const char* file;
    bool parsed;
    const char* theme;
    bool balanced;
  };
  // Text after a complete object is accepted, while one value of the wrong type rejects the whole
  // file. A file that holds no object, is cut short or is empty is rejected too.
  const Case cases[] = {
      {"{\"theme\": \"dark\"}", true, "dark", false},
      {"{\"balancedMode\": true} trailing text", true, "light", true},
      {"{\"theme\": 5}", false, "light", false},
      {"[]", false, "light", false},
      {"{\"theme\": \"dark\", ", false, "light", false},  // cut short
      {"", false, "light", false},
      {"{\"balancedMode\": \"yes\"}", false, "light", false},
  };
  for (const Case& c : cases) {
    ot::WriteFile(SettingsFile(), c.file);
    AppSettings& settings = AppSettings::Get();
    // Each field is first set away from its default, so a field Load forgets to reset shows up.
    // For {"theme": "dark"}, balancedMode is true here and must come back false.
    settings.balancedMode = true;
    settings.consolidatedUser = true;
    settings.showStreamDeckPrompt = false;
    settings.postponeStreamDeckPrompt = false;
    settings.theme = "other";
    settings.segmentationType = "other";
    log_.Clear();
    settings.Load();
    EXPECT_EQ(log_.Contains(spdlog::level::info, "Successfully loaded settings file."), c.parsed)
        << c.file;
    // Unlike a file that cannot be opened, a damaged one is reported at info level.
    EXPECT_EQ(log_.Contains(spdlog::level::info, "Error parsing settings file, use default values"),
              !c.parsed)
        << c.file;
    EXPECT_EQ(settings.theme, c.theme) << c.file;
    EXPECT_EQ(settings.balancedMode, c.balanced) << c.file;
    // Absent keys are back at their defaults.
    EXPECT_FALSE(settings.consolidatedUser);
    EXPECT_TRUE(settings.showStreamDeckPrompt);
    EXPECT_TRUE(settings.postponeStreamDeckPrompt);
    EXPECT_EQ(settings.segmentationType, "unknown");
    EXPECT_EQ(ot::ReadFile(SettingsFile()), c.file);  // the file is not touched by loading
  }
}

TEST_F(DataFolderTest, DeepOrHugeFilesAreDamagedNotFatal) {
  // Brackets nested 200000 deep could exhaust the stack of a parser that recurses without a limit.
  ot::WriteFile(SettingsFile(), std::string(200000, '[') + std::string(200000, ']'));
  AppSettings::Get().Load();
  EXPECT_TRUE(log_.Contains(spdlog::level::info, "Error parsing settings file, use default values"));
  log_.Clear();
  // This is well-formed JSON, but its theme has 2 << 20 = 2097152 characters. The file is refused
  // for its size, and theme falls back to "light".
  ot::WriteFile(SettingsFile(), "{\"theme\": \"" + std::string(2 << 20, 'x') + "\"}");
  AppSettings::Get().Load();
  EXPECT_TRUE(log_.Contains(spdlog::level::info, "Error parsing settings file, use default values"));
  EXPECT_EQ(AppSettings::Get().theme, "light");
}

TEST_F(DataFolderTest, DamagedFileIsKeptWhenSaving) {
  const std::string damaged = "{\"theme\": \"dark\", \"balancedMode\": tr";
  ot::WriteFile(SettingsFile(), damaged);
  AppSettings& settings = AppSettings::Get();
  settings.Load();
  settings.showStreamDeckPrompt = false;
  // Load found the file damaged, so this Save first moves it aside as ".corrupt" and then writes
  // the new one.
  ASSERT_TRUE(settings.Save());
  EXPECT_EQ(ot::ReadFile(SettingsFile().string() + ".corrupt"), damaged);
  EXPECT_NE(ot::ReadFile(SettingsFile()).find("\"showStreamDeckPrompt\": false"), std::string::npos);
  // A good file is simply replaced.
  ASSERT_TRUE(settings.Save());
  // The copy must still hold the damaged text. Had the second Save moved the good file aside as
  // well, the copy would have been replaced.
  EXPECT_EQ(ot::ReadFile(SettingsFile().string() + ".corrupt"), damaged);
}

TEST_F(DataFolderTest, DamagedFileThatCannotBeKeptIsNotOverwritten) {
  const std::string damaged = "{\"theme\": ";
  ot::WriteFile(SettingsFile(), damaged);
  // A non-empty folder where the kept copy should go makes the rename fail.
  std::filesystem::create_directories(SettingsFile().string() + ".corrupt/blocker");
  AppSettings& settings = AppSettings::Get();
  settings.Load();
  // When the damaged file cannot be moved aside, Save gives up instead of overwriting what the
  // user might still recover.
  EXPECT_FALSE(settings.Save());
  EXPECT_TRUE(log_.Contains(spdlog::level::err, "Unable to write settings file."));
  EXPECT_EQ(ot::ReadFile(SettingsFile()), damaged);
}

TEST_F(DataFolderTest, FailedSaveKeepsTheGoodFile) {
  AppSettings& settings = AppSettings::Get();
  settings.theme = "dark";
  ASSERT_TRUE(settings.Save());
  const std::string good = ot::ReadFile(SettingsFile());

  // Invalid UTF-8 raises before anything is written.
  settings.theme = "bad \xC3";
  // The byte C3 opens a two-byte sequence whose second byte is missing. Save answers this with an
  // exception and not with false, so callers have to expect both.
  EXPECT_ANY_THROW(settings.Save());
  EXPECT_EQ(ot::ReadFile(SettingsFile()), good);

  // A folder that cannot be written to: reported, and the old file stays.
  settings.theme = "light";
  const auto folder = SettingsFile().parent_path();
  // Root may write in spite of the permission bits, so this part would fail under that account and
  // is skipped.
  if (::geteuid() != 0) {
    ::chmod(folder.c_str(), 0500);
    // Mode 0500 lets the folder be entered and read but no file be created in it, so the temporary
    // file cannot be opened. The old file is not touched, because it is replaced only after the
    // new text is written.
    EXPECT_FALSE(settings.Save());
    EXPECT_TRUE(log_.Contains(spdlog::level::err, "Unable to open settings file."));
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(ot::ReadFile(SettingsFile()), good);
  }
  // A directory where the file should be: the write fails and is reported.
  std::filesystem::remove(SettingsFile());
  std::filesystem::create_directories(SettingsFile() / "blocker");
  log_.Clear();
  EXPECT_FALSE(settings.Save());
  EXPECT_TRUE(log_.Contains(spdlog::level::err, "Unable to write settings file."));
  // After a failed replacement the temporary file is removed as well.
  EXPECT_FALSE(std::filesystem::exists(SettingsFile().string() + ".tmp"));
}

TEST_F(DataFolderTest, SettingsFolderThatCannotBeMadeRaises) {
  // A file stands where the data folder should be.
  ot::WriteFile(folders_.local_app_data() / "orvik-desktop", "not a folder");
  // A folder that cannot be created raises, while a file that cannot be written makes Save return
  // false.
  EXPECT_THROW(AppSettings::Get().Save(), std::filesystem::filesystem_error);
}

TEST_F(DataFolderTest, CollectLogFilesInOrder) {
  const auto logs = folders_.local_app_data() / "orvik-desktop" / "logs";
  // Written in another order than expected below, so the result must follow the function's own
  // order and not that of creation. The driver client and service connector logs do not exist and
  // are left out.
  ot::WriteFile(logs / "SystemReport.log", "r");
  ot::WriteFile(logs / "ActivityLog.log", "a");
  ot::WriteFile(logs / "orvikDriverNotifier.log", "n");
  std::vector<std::wstring> files = CollectLogFiles();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], GetActivityLogPath());
  EXPECT_EQ(files[1], GetDriverNotifierLogPath());
  EXPECT_EQ(files[2], GetSystemReportPath());
}

class VersionTest : public ::testing::Test {
 protected:
  // The override holds for the whole process, so without this reset later version queries would
  // read a file that is already deleted.
  void TearDown() override { winstub::SetModuleFileNameOverride(std::nullopt); }
  ot::TempDir dir_;
};

TEST_F(VersionTest, FromTheExecutablesResource) {
  // The resource lies between other bytes, as in a real executable, so the reader has to find it
  // and cannot expect it at the start.
  ot::WriteFile(dir_ / "orvik-hybrid", "ELF..." + winstub::MakeVersionResource(3, 4, 5, 6) + "...");
  winstub::SetModuleFileNameOverride(Wide(dir_ / "orvik-hybrid"));
  AppVersion v = GetExecutableVersion();
  EXPECT_EQ(v.major, 3u);
  EXPECT_EQ(v.minor, 4u);
  EXPECT_EQ(v.build, 5u);
  EXPECT_EQ(v.revision, 6u);
  EXPECT_EQ(v.ToString(), L"3.4.5.6");
  // The short form drops the fourth number, the revision, which only ToString shows.
  EXPECT_EQ(GetAppVersionString(), "3.4.5");
  EXPECT_EQ(GetAppVersionStringWide(), L"3.4.5");
  EXPECT_EQ(GetExecutablePath(), Wide(dir_ / "orvik-hybrid"));
  EXPECT_EQ(GetModuleDirectory(), Wide(dir_.path()));
}

TEST_F(VersionTest, NoResourceGivesZeros) {
  ot::WriteFile(dir_ / "plain", "no version here");
  winstub::SetModuleFileNameOverride(Wide(dir_ / "plain"));
  // Without a resource the version is four zeros and not an error, so callers cannot tell it from
  // a real 0.0.0.0.
  EXPECT_EQ(GetExecutableVersion().ToString(), L"0.0.0.0");
  EXPECT_EQ(GetAppVersionString(), "0.0.0");
  winstub::SetModuleFileNameOverride(std::wstring(L"orvik-hybrid.exe"));
  // A bare file name has no separator, so there is no folder to return; with one, the result ends
  // before the last separator.
  EXPECT_EQ(GetModuleDirectory(), L"");
  winstub::SetModuleFileNameOverride(std::wstring(L"C:\\Apps\\orvik\\orvik-hybrid.exe"));
  EXPECT_EQ(GetModuleDirectory(), L"C:\\Apps\\orvik");
}

TEST_F(VersionTest, TheTestExecutableCarriesTheBuildVersion) {
  // No override is set here, so the running test program itself is read. The expected numbers are
  // macros given by the build, and the revision is not compared.
  AppVersion v = GetExecutableVersion();
  EXPECT_EQ(v.major, static_cast<std::uint32_t>(ORVIK_TEST_VERSION_MAJOR));
  EXPECT_EQ(v.minor, static_cast<std::uint32_t>(ORVIK_TEST_VERSION_MINOR));
  EXPECT_EQ(v.build, static_cast<std::uint32_t>(ORVIK_TEST_VERSION_PATCH));
}

}  // namespace
}  // namespace orvik
