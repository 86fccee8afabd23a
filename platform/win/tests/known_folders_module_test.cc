/*
 * Checks the answers of the platform layer to folder lookups, module file name queries and version
 * resource queries. Some tests redirect these through winstub calls, to a temporary root, a forced
 * failure or another module name, and that state is reset afterwards so that later tests see the
 * defaults. The version tests share FixedInfo, which asks for the size, reads the data and queries
 * the root block in the order the API requires.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "win/testing/known_folders_testing.h"
#include "win/testing/module_testing.h"
#include "testing/temp_dir.h"

namespace {

// Copies each byte into one wide character without decoding, so it suits ASCII paths only.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class KnownFoldersTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so a test root or forced failure cannot reach the next test.
  void TearDown() override { winstub::ResetKnownFolders(); }
};

TEST_F(KnownFoldersTest, TestRootAndCreation) {
  orvik::testing::TempDir dir;
  winstub::SetKnownFolderRoot(dir.path());
  PWSTR path = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path), S_OK);
  EXPECT_EQ(std::wstring(path), Wide((dir.path() / "LocalAppData").string()));
  // The call allocated the string and the caller has to free it, here before the pointer is used
  // again.
  CoTaskMemFree(path);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "LocalAppData"));  // no flags: nothing made

  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_CREATE, nullptr, &path), S_OK);
  CoTaskMemFree(path);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "Documents"));

  wchar_t buffer[MAX_PATH];
  // This older call fills the caller's buffer, so there is nothing to free, and must name the same
  // folder.
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer), S_OK);
  EXPECT_EQ(std::wstring(buffer), Wide((dir.path() / "LocalAppData").string()));

  GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_TRUE(FAILED(SHGetKnownFolderPath(unknown, 0, nullptr, &path)));
  // The pointer still held the string freed above, so null shows that the failing call cleared it.
  EXPECT_EQ(path, nullptr);
}

TEST_F(KnownFoldersTest, FailureMode) {
  winstub::SetKnownFolderFailure(E_FAIL);
  // Starts as a value that is not null, so the check shows that a failure overwrites it. Freeing
  // null afterwards is allowed.
  PWSTR path = reinterpret_cast<PWSTR>(1);
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path), E_FAIL);
  EXPECT_EQ(path, nullptr);
  CoTaskMemFree(path);
}

TEST_F(KnownFoldersTest, UserFoldersFollowXdg) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the pointer from getenv. Later that pointer is just
  // tested for null, to tell an unset variable from an empty one.
  std::string restore = saved ? saved : "";
  setenv("XDG_DATA_HOME", "/xdg/data", 1);
  PWSTR path = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path), S_OK);
  EXPECT_EQ(std::wstring(path), L"/xdg/data");
  CoTaskMemFree(path);
  if (saved) setenv("XDG_DATA_HOME", restore.c_str(), 1); else unsetenv("XDG_DATA_HOME");
}

TEST(ModuleTest, FileNameOfTheRunningExecutable) {
  wchar_t buffer[4096];
  DWORD n = GetModuleFileNameW(nullptr, buffer, 4096);
  ASSERT_GT(n, 0u);
  std::wstring path(buffer, n);
  EXPECT_NE(path.find(L"platform_win_tests"), std::wstring::npos);

  wchar_t small[5];
  // A buffer that is too small returns its own size, 5, not the length of the path. It receives
  // four characters and a terminator.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::wstring(small), path.substr(0, 4));

  winstub::SetModuleFileNameOverride(std::wstring(L"C:\\Program Files\\orvik\\orvik-hybrid.exe"));
  n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  EXPECT_EQ(std::wstring(buffer, n), L"C:\\Program Files\\orvik\\orvik-hybrid.exe");
  // Removes the override, so that later tests get the real executable's path again.
  winstub::SetModuleFileNameOverride(std::nullopt);
}

// The result points into storage, so the caller must keep that string alive and unchanged while
// using it. Null means that one of the three steps failed.
const VS_FIXEDFILEINFO* FixedInfo(const std::wstring& file, std::string& storage) {
  // Starts at 7 so that the zero expected below must have been written by the call.
  DWORD handle = 7;
  DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  if (size == 0) return nullptr;
  storage.assign(size, '\0');
  if (!GetFileVersionInfoW(file.c_str(), 0, size, storage.data())) return nullptr;
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(storage.data(), L"\\", &value, &length)) return nullptr;
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  return static_cast<const VS_FIXEDFILEINFO*>(value);
}

TEST(VersionTest, TheBuildsVersionIsInTheExecutable) {
  wchar_t buffer[4096];
  DWORD n = GetModuleFileNameW(nullptr, buffer, 4096);
  std::string storage;
  const VS_FIXEDFILEINFO* info = FixedInfo(std::wstring(buffer, n), storage);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
  // Each DWORD packs two 16-bit numbers: major and minor here, with the patch in the upper half of
  // the next one.
  EXPECT_EQ(info->dwFileVersionMS, (static_cast<DWORD>(ORVIK_TEST_VERSION_MAJOR) << 16) |
                                       ORVIK_TEST_VERSION_MINOR);
  EXPECT_EQ(info->dwFileVersionLS >> 16, static_cast<DWORD>(ORVIK_TEST_VERSION_PATCH));
  LPVOID value = nullptr;
  UINT length = 0;
  EXPECT_FALSE(VerQueryValueW(storage.data(), L"\\StringFileInfo\\040904b0\\FileVersion", &value,
                              &length));
}

TEST(VersionTest, FilesWithAndWithoutAResource) {
  orvik::testing::TempDir dir;
  // The resource sits between arbitrary bytes in a file that is no real executable, so it has to
  // be found without valid headers.
  orvik::testing::WriteFile(dir / "app.exe",
                            "MZ padding" + winstub::MakeVersionResource(3, 4, 5, 6) + "tail");
  orvik::testing::WriteFile(dir / "plain.txt", "no resource here");
  std::string storage;
  const VS_FIXEDFILEINFO* info = FixedInfo(Wide((dir.path() / "app.exe").string()), storage);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->dwFileVersionMS, (3u << 16) | 4u);
  EXPECT_EQ(info->dwFileVersionLS, (5u << 16) | 6u);

  // Both failures return 0, and the last error separates a file without a resource from a missing
  // file. The handle argument may be null.
  EXPECT_EQ(GetFileVersionInfoSizeW(Wide((dir.path() / "plain.txt").string()).c_str(), nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_EQ(GetFileVersionInfoSizeW(Wide((dir.path() / "none").string()).c_str(), nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
