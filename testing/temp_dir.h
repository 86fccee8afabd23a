#pragma once

#include <filesystem>
#include <string>

namespace orvik::testing {

// A fresh folder under the system's temporary folder, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes and reads whole files, for fixtures.
void WriteFile(const std::filesystem::path& path, const std::string& contents);
std::string ReadFile(const std::filesystem::path& path);
// The file's contents, empty when it cannot be read (say, a /proc file of a process that ended).
std::string ReadFileOrEmpty(const std::filesystem::path& path);

}  // namespace orvik::testing
