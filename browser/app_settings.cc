/*
 * Moves six settings between the public fields of one shared object and a JSON file. Load parses
 * into a separate record and copies it to the fields only at the end, so a half-read document
 * never reaches them. Save builds the whole text first, sets a damaged file aside, then writes a
 * temporary file and renames it over the old one. Both use the same parser to decide what counts
 * as damaged, so a file that Load replaced by defaults is also one that Save keeps.
 */
#include "browser/app_settings.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "browser/app_constants.h"
#include "browser/app_paths.h"
#include "win/files.h"

#include <fcntl.h>
#include <unistd.h>

namespace orvik {

namespace {

// A settings file larger than this is taken as damaged.
constexpr std::uintmax_t kMaxSettingsFileSize = 1 << 20;

// Shared by the static path functions without a lock, which is enough while they stay on one
// thread.
std::wstring g_settings_file_path;

// A macro rather than a function, so that the file and line in the log are those of the place that
// logs. The do-while makes it a single statement, usable in an unbraced if.
#define ORVIK_SETTINGS_LOG(logger, level, text)                                             \
  do {                                                                                      \
    if (logger)                                                                             \
      (logger)->log(spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, level, text); \
  } while (false)

// These defaults repeat the initial values of AppSettings and those in ResetToDefaults; a changed
// default has to be changed in all three, or a damaged file would load differently from a reset.
struct SettingsRecord {
  bool balancedMode = false;
  bool consolidatedUser = false;
  bool showStreamDeckPrompt = true;
  bool postponeStreamDeckPrompt = true;
  std::string theme = "light";
  std::string segmentationType = "unknown";
};

// Reads one JSON value from the stream (text after it is ignored) into a record that starts from
// the defaults; nullopt for a parse error, a document that is not an object or a mistyped key.
std::optional<SettingsRecord> ParseSettings(std::istream& in) {
  nlohmann::json document;
  try {
    in >> document;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!document.is_object()) return std::nullopt;
  SettingsRecord record;
  // The return value means "acceptable", not "found": a missing key returns true and keeps the
  // default, so files without a newer key still load. A key of the wrong type returns false.
  auto read_bool = [&](const char* key, bool& field) {
    auto it = document.find(key);
    if (it == document.end()) return true;
    if (!it->is_boolean()) return false;
    field = it->get<bool>();
    return true;
  };
  auto read_string = [&](const char* key, std::string& field) {
    auto it = document.find(key);
    if (it == document.end()) return true;
    if (!it->is_string()) return false;
    field = it->get<std::string>();
    return true;
  };
  // One mistyped key rejects the whole document: {"balancedMode": true, "theme": 5} gives nullopt,
  // and balancedMode is dropped with the local record.
  if (!read_bool("balancedMode", record.balancedMode) ||
      !read_bool("consolidatedUser", record.consolidatedUser) ||
      !read_bool("showStreamDeckPrompt", record.showStreamDeckPrompt) ||
      !read_bool("postponeStreamDeckPrompt", record.postponeStreamDeckPrompt) ||
      !read_string("theme", record.theme) ||
      !read_string("segmentationType", record.segmentationType))
    return std::nullopt;
  return record;
}

bool IsDamaged(const std::filesystem::path& file) {
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return false;  // missing or unreadable: nothing to keep
  // Judged by size alone, without parsing, as Load does.
  if (size > kMaxSettingsFileSize) return true;
  std::ifstream in(file);
  // A file that cannot be opened cannot be judged, so it is not reported as damaged.
  if (!in) return false;
  return !ParseSettings(in).has_value();
}

// Loops because write may take only part of the bytes: with 300 to write and 200 taken, the next
// call starts at offset 200 with 100 left. An interrupted call is repeated; other errors end the
// loop with part of the data written.
bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

AppSettings& AppSettings::Get() {
  static AppSettings settings;
  return settings;
}

std::wstring AppSettings::GetFilePath() {
  if (!g_settings_file_path.empty()) return g_settings_file_path;
  const std::wstring folder = GetAppDataDirectory();
  // The empty result is not stored, so a later call tries again once the folder can be found.
  if (folder.empty()) return {};
  g_settings_file_path = folder + kSettingsFolderName + kSettingsFileName;
  return g_settings_file_path;
}

void AppSettings::ResetFilePathForTesting() { g_settings_file_path.clear(); }

void AppSettings::SetLogger(std::shared_ptr<spdlog::logger> logger) { logger_ = std::move(logger); }

void AppSettings::ResetToDefaults() {
  balancedMode = false;
  consolidatedUser = false;
  showStreamDeckPrompt = true;
  postponeStreamDeckPrompt = true;
  theme = "light";
  segmentationType = "unknown";
}

void AppSettings::Load() {
  const std::wstring path = GetFilePath();
  if (path.empty()) {
    ORVIK_SETTINGS_LOG(logger_, spdlog::level::err, "Setting file path is empty.");
    return;
  }
  const std::filesystem::path file = ToFsPath(path);
  std::error_code state_error;
  std::ifstream in;
  // The check keeps directories out, since opening one as a stream can succeed on Linux and would
  // then look like a damaged file. The error_code form reports a missing file as false instead of
  // throwing.
  if (std::filesystem::is_regular_file(file, state_error)) in.open(file);
  if (!in.is_open()) {
    ORVIK_SETTINGS_LOG(logger_, spdlog::level::err, "Unable to open settings file.");
    return;
  }
  std::error_code ec;
  std::optional<SettingsRecord> record;
  // When the size cannot be read, file_size returns the largest value and sets ec, so the parser
  // is skipped and record stays empty. An oversized file takes the same way to the defaults.
  if (std::filesystem::file_size(file, ec) <= kMaxSettingsFileSize && !ec) record = ParseSettings(in);
  if (!record) {
    ORVIK_SETTINGS_LOG(logger_, spdlog::level::info,
                       "Error parsing settings file, use default values");
    record = SettingsRecord{};
  } else {
    ORVIK_SETTINGS_LOG(logger_, spdlog::level::info, "Successfully loaded settings file.");
  }
  balancedMode = record->balancedMode;
  consolidatedUser = record->consolidatedUser;
  showStreamDeckPrompt = record->showStreamDeckPrompt;
  postponeStreamDeckPrompt = record->postponeStreamDeckPrompt;
  theme = record->theme;
  segmentationType = record->segmentationType;
}

bool AppSettings::Save() {
  const std::wstring path = GetFilePath();
  const std::filesystem::path file = ToFsPath(path);
  if (!path.empty()) {
    std::filesystem::path folder = file.parent_path();
    // A first save finds no settings folder yet, and opening the temporary file below would fail
    // without it.
    if (!folder.empty() && !std::filesystem::exists(folder)) {
      std::filesystem::create_directories(folder);  // throws on failure
    }
  }
  if (path.empty()) {
    ORVIK_SETTINGS_LOG(logger_, spdlog::level::err, "Settings file path is empty.");
    return false;
  }

  // The text first: invalid UTF-8 raises here, before any file is touched.
  nlohmann::json document = {
      {"balancedMode", balancedMode},
      {"consolidatedUser", consolidatedUser},
      {"showStreamDeckPrompt", showStreamDeckPrompt},
      {"postponeStreamDeckPrompt", postponeStreamDeckPrompt},
      {"theme", theme},
      {"segmentationType", segmentationType},
  };
  // The indent is four spaces, and non-ASCII text stays as UTF-8 instead of becoming escapes.
  const std::string compact = document.dump(4, ' ', false);
  std::string text;
  text.reserve(compact.size() + 16);
  for (char c : compact) {
    // Line breaks inside values are already escaped by dump, so only layout breaks are met here.
    // Six keys and two braces make eight lines, thus seven added characters, within the 16
    // reserved.
    if (c == '\n') text.push_back('\r');  // text-mode line ends
    text.push_back(c);
  }

  // A damaged file is kept beside the new one instead of being lost.
  if (IsDamaged(file)) {
    std::filesystem::path kept = file;
    kept += ".corrupt";
    std::error_code ec;
    // An older ".corrupt" file is replaced, so only the latest damaged one is kept.
    std::filesystem::rename(file, kept, ec);
    if (ec) {
      // Writing now would lose the damaged file.
      ORVIK_SETTINGS_LOG(logger_, spdlog::level::err, "Unable to write settings file.");
      return false;
    }
    ORVIK_SETTINGS_LOG(logger_, spdlog::level::info, "Kept damaged settings file.");
  }

  // Written to a temporary file that replaces the old one only when complete.
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  // The temporary file lies in the same folder, so the rename stays within one file system and
  // swaps the file in a single step. O_TRUNC drops what an interrupted save may have left.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    ORVIK_SETTINGS_LOG(logger_, spdlog::level::err, "Unable to open settings file.");
    return false;
  }
  // The data is forced to disk before the rename; otherwise a crash could leave the new name on an
  // incomplete file.
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  // close stands first so that it runs even when writing failed.
  ok = ::close(fd) == 0 && ok;
  std::error_code ec;
  if (ok) std::filesystem::rename(temporary, file, ec);
  if (!ok || ec) {
    // This call overwrites ec, which no longer matters: the failure is already decided, and the
    // old settings file has not been replaced.
    std::filesystem::remove(temporary, ec);
    ORVIK_SETTINGS_LOG(logger_, spdlog::level::err, "Unable to write settings file.");
    return false;
  }
  return true;
}

}  // namespace orvik
