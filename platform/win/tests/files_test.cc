/*
 * Exercises the file calls of the Windows API against real files in a temporary folder, checking
 * both the result and the last error, since callers tell failures apart by the code. Paths go in
 * with backslashes through W, while the outcome is often read back with the ordinary file helpers,
 * so a mistake in path mapping shows up as a missing file. Later tests cover links found at a name
 * about to be created and the choice of the temporary folder, which depends on environment
 * variables that the test must put back.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_dir.h"

namespace {

namespace ot = orvik::testing;
using orvik::testing::TempDir;

// A Windows-form path under the folder: "\" separators are mapped at the boundary.
std::wstring W(const TempDir& dir, const std::wstring& relative) {
  // Each byte of the folder's path becomes one wide character, so this relies on that path being
  // ASCII.
  std::string base = dir.path().string();
  return std::wstring(base.begin(), base.end()) + L"\\" + relative;
}

TEST(FilesTest, ToFsPathMapsBackslashes) {
  EXPECT_EQ(ToFsPath(std::wstring_view(L"/a\\b\\c.json")).string(), "/a/b/c.json");
  EXPECT_EQ(ToFsPath(std::string_view("x\\y")).string(), "x/y");
  // Wide text becomes UTF-8: U+00E9 turns into the bytes C3 A9 and U+00E0 into C3 A0.
  EXPECT_EQ(ToFsPath(std::wstring_view(L"/d\u00E9j\u00E0")).string(), "/d\xC3\xA9j\xC3\xA0");
}

TEST(FilesTest, CreateWriteReadAndClose) {
  TempDir dir;
  const std::wstring path = W(dir, L"sub\\data.bin");
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);  // the folder is missing
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  ASSERT_TRUE(CreateDirectoryW(W(dir, L"sub").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(W(dir, L"sub").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Only the last folder of a path is created; a missing parent is an error and is not made along
  // the way.
  EXPECT_FALSE(CreateDirectoryW(W(dir, L"no\\such").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                  nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The last error still held ERROR_PATH_NOT_FOUND from the failed folder creation, so this proves
  // that a successful CREATE_ALWAYS on a new file resets it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &written, nullptr));
  EXPECT_EQ(written, 11u);
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));
  // The first close ended the handle, so the same value must now be refused.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(ot::ReadFile(dir.path() / "sub/data.bin"), "hello world");

  h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // OPEN_ALWAYS succeeds either way; the last error is how the caller learns that the file was
  // already there.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 11);
  char buffer[32] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(h, buffer, 5, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "hello");
  // Reads go on from the file position: 5 of 11 bytes are taken, so a request for 32 returns the
  // remaining 6.
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), " world");
  // Reading at the end is a success with a count of 0, not a failure.
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));  // end of file
  EXPECT_EQ(read, 0u);
  EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));  // opened for reading only
  EXPECT_TRUE(CloseHandle(h));

  EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(CreateFileW(W(dir, L"missing").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                        nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A folder opened like a plain file gives ERROR_ACCESS_DENIED, which keeps it distinct from a
  // missing name.
  EXPECT_EQ(CreateFileW(W(dir, L"sub").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                        nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(0x12345), buffer, 1, &read, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(FilesTest, AttributesDeleteAndMove) {
  TempDir dir;
  ot::WriteFile(dir / "a.txt", "A");
  ot::WriteFile(dir / "b.txt", "B");
  EXPECT_EQ(GetFileAttributesW(W(dir, L"a.txt").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  // The empty name leaves a path ending in a separator, which must still resolve to the folder.
  EXPECT_TRUE(GetFileAttributesW(W(dir, L"").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(W(dir, L"none").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The two codes differ on purpose: a missing last name is ERROR_FILE_NOT_FOUND, a missing folder
  // before it is ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(GetFileAttributesW(W(dir, L"none\\x").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // Without MOVEFILE_REPLACE_EXISTING the move must fail and leave the target's content as it was.
  EXPECT_FALSE(MoveFileExW(W(dir, L"a.txt").c_str(), W(dir, L"b.txt").c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(ot::ReadFile(dir / "b.txt"), "B");
  EXPECT_TRUE(MoveFileExW(W(dir, L"a.txt").c_str(), W(dir, L"b.txt").c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(ot::ReadFile(dir / "b.txt"), "A");
  EXPECT_EQ(GetFileAttributesW(W(dir, L"a.txt").c_str()), INVALID_FILE_ATTRIBUTES);

  // The final TRUE means fail if the target exists, so the first copy works and the same call
  // repeated does not.
  EXPECT_TRUE(CopyFileW(W(dir, L"b.txt").c_str(), W(dir, L"c.txt").c_str(), TRUE));
  EXPECT_FALSE(CopyFileW(W(dir, L"b.txt").c_str(), W(dir, L"c.txt").c_str(), TRUE));
  EXPECT_EQ(ot::ReadFile(dir / "c.txt"), "A");

  EXPECT_TRUE(DeleteFileW(W(dir, L"b.txt").c_str()));
  EXPECT_FALSE(DeleteFileW(W(dir, L"b.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(CreateDirectoryW(W(dir, L"d").c_str(), nullptr));
  // DeleteFileW refuses a folder even when it is empty; RemoveDirectoryW is the call for that.
  EXPECT_FALSE(DeleteFileW(W(dir, L"d").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(RemoveDirectoryW(W(dir, L"d").c_str()));

  wchar_t temp[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, temp);
  ASSERT_GT(n, 0u);
  // The returned length leaves out the terminator, so n - 1 is the last real character: the path
  // must end in a separator.
  EXPECT_EQ(temp[n - 1], L'/');
}

TEST(FilesTest, FindFiles) {
  TempDir dir;
  ot::WriteFile(dir / "one.log", "1");
  ot::WriteFile(dir / "two.LOG", "22");
  ot::WriteFile(dir / "three.txt", "333");
  WIN32_FIND_DATAW data;
  // Matching ignores case, so "*.log" must also find two.LOG.
  HANDLE find = FindFirstFileW(W(dir, L"*.log").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::set<std::wstring> names;
  do {
    names.insert(data.cFileName);
    EXPECT_FALSE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  } while (FindNextFileW(find, &data));
  // The loop ends on any failure; this code tells the normal end of the listing from an error, and
  // it is read before FindClose can change it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(find));
  EXPECT_EQ(names, (std::set<std::wstring>{L"one.log", L"two.LOG"}));

  find = FindFirstFileW(W(dir, L"*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  names.clear();
  // "*" also returns "." and "..", which callers that walk folders have to skip.
  do names.insert(data.cFileName);
  while (FindNextFileW(find, &data));
  FindClose(find);
  EXPECT_EQ(names, (std::set<std::wstring>{L".", L"..", L"one.log", L"two.LOG", L"three.txt"}));

  // With no match the search fails at the first call, so there is no handle to close.
  EXPECT_EQ(FindFirstFileW(W(dir, L"*.none").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileW(W(dir, L"missing\\*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// Dispositions that may create never follow a link planted at the name; opening an existing
// file does.
TEST(FilesTest, CreatingDoesNotFollowAPlantedLink) {
  TempDir dir;
  ot::WriteFile(dir / "victim.txt", "precious");
  std::filesystem::create_symlink(dir.path() / "victim.txt", dir.path() / "link.txt");
  std::filesystem::create_symlink(dir.path() / "made-elsewhere.txt", dir.path() / "dangling.txt");
  // CREATE_NEW reports that the name is taken, while the other two refuse the link itself; both
  // hold whether or not the link's target exists.
  const struct {
    DWORD disposition;
    DWORD error;
  } cases[] = {{CREATE_ALWAYS, ERROR_ACCESS_DENIED}, {OPEN_ALWAYS, ERROR_ACCESS_DENIED}, {CREATE_NEW, ERROR_FILE_EXISTS}};
  for (const auto& c : cases) {
    for (const wchar_t* name : {L"link.txt", L"dangling.txt"}) {
      HANDLE h = CreateFileW(W(dir, name).c_str(), GENERIC_WRITE, 0, nullptr, c.disposition, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
      EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.disposition;
      EXPECT_EQ(GetLastError(), c.error) << c.disposition;
      // Reached only after a failed expectation; closing the handle keeps the remaining cases
      // independent.
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  }
  EXPECT_EQ(ot::ReadFile(dir / "victim.txt"), "precious");
  // Looks at the target's own path, so it catches a file made through the dangling link.
  EXPECT_FALSE(std::filesystem::exists(dir / "made-elsewhere.txt"));
  HANDLE h = CreateFileW(W(dir, L"link.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buffer[16] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(h, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "precious");
  CloseHandle(h);
}

// Without TMPDIR, TMP or TEMP the temporary folder is the user's own, never a shared one.
TEST(FilesTest, TemporaryFolderIsTheUsersOwn) {
  TempDir dir;
  // An empty optional means the variable was not set, which is kept apart from set but empty so
  // that the end of the test can restore either.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "XDG_CACHE_HOME"}) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    unsetenv(name);
  }
  // Gives an empty string when the call fails, so a refusal compares equal to L"".
  auto temp_path = [] {
    wchar_t temp[MAX_PATH] = {};
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    return n == 0 ? std::wstring() : std::wstring(temp, n);
  };
  setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
  const std::filesystem::path own = dir.path() / "cache" / "orvik" / "Temp";
  EXPECT_EQ(temp_path(), own.wstring() + L"/");
  // Masked to the permission bits, the mode must be exactly read, write and search for the owner,
  // with nothing for group or others.
  EXPECT_EQ(std::filesystem::status(own).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  // A folder opened to others is closed again; a link put in its place is refused.
  std::filesystem::permissions(own, std::filesystem::perms::all);
  EXPECT_EQ(temp_path(), own.wstring() + L"/");
  EXPECT_EQ(std::filesystem::status(own).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir.path() / "elsewhere");
  std::filesystem::create_directories(dir.path() / "planted" / "orvik");
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "planted" / "orvik" / "Temp");
  setenv("XDG_CACHE_HOME", (dir.path() / "planted").c_str(), 1);
  EXPECT_EQ(temp_path(), L"");
  // With no buffer the call would normally return the size needed, so 0 shows that the size query
  // is refused too.
  EXPECT_EQ(GetTempPathW(0, nullptr), 0u);
  // The user's own choice still counts.
  setenv("TMP", dir.path().c_str(), 1);
  // XDG_CACHE_HOME still names the folder with the link, so success here shows that TMP is taken
  // first.
  EXPECT_EQ(temp_path(), dir.path().wstring() + L"/");
  // The environment belongs to the whole process, so later tests would see these changes. The
  // checks above use EXPECT rather than ASSERT, so a failed one still reaches this loop.
  for (const auto& [name, value] : saved) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

}  // namespace
