/*
 * Keeps the install record as a text file of two lines, folder and then version, and replaces it
 * by renaming a finished temporary file over it.
 */
#include "install_record.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace orvikCamera::implementation {

std::string InstallRecordPath() {
  std::filesystem::path dir;
  // A variable that is set but empty counts as unset, and the next one is tried.
  if (const char* state = std::getenv("ORVIK_CAMERA_STATE_DIR"); state && *state) {
    dir = state;
  } else if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) {
    dir = std::filesystem::path(xdg) / "orvik";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dir = std::filesystem::path(home) / ".local" / "state" / "orvik";
  } else {
    dir = std::filesystem::temp_directory_path() / "orvik";
  }
  return (dir / "virtual-camera.record").string();
}

std::optional<InstallRecord> ReadInstallRecord() {
  std::ifstream in(InstallRecordPath());
  if (!in) return std::nullopt;
  InstallRecord record;
  // A file with fewer than two lines counts as no record.
  if (!std::getline(in, record.folder) || !std::getline(in, record.version)) return std::nullopt;
  return record;
}

bool WriteInstallRecord(const InstallRecord& record) {
  const std::filesystem::path path = InstallRecordPath();
  std::error_code ec;
  // An error here needs no check of its own: without the directory, opening the temporary file
  // fails.
  std::filesystem::create_directories(path.parent_path(), ec);
  const std::filesystem::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return false;
    out << record.folder << '\n' << record.version << '\n';
    // Buffered text may meet a full disk only now, and the old record must not be replaced by a
    // cut one.
    if (!out.flush()) return false;
  }
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

bool RemoveInstallRecord() {
  std::error_code ec;
  // remove returns false without an error when the file does not exist, so a missing record also
  // gives false.
  return std::filesystem::remove(InstallRecordPath(), ec) && !ec;
}

}  // namespace orvikCamera::implementation
