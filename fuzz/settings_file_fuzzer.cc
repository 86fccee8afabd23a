// The settings file: Load reads whatever lies in "settings.json"; Save then writes a file that
// loads back to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "browser/app_settings.h"
#include "win/files.h"

namespace {

// The static's initializer runs once, on the first input. The environment variable is set before
// the cached path is reset and asked for, so that the path is worked out with the temporary root
// in place. mkdtemp replaces the X's in the string itself, hence the writable data().
std::filesystem::path SettingsFile() {
  static const std::filesystem::path file = [] {
    std::string root = (std::filesystem::temp_directory_path() / "orvik-settings-fuzz-XXXXXX").string();
    if (!mkdtemp(root.data())) std::abort();
    setenv("ORVIK_KNOWN_FOLDERS_ROOT", root.c_str(), 1);
    orvik::AppSettings::ResetFilePathForTesting();
    std::filesystem::path path = ToFsPath(orvik::AppSettings::GetFilePath());
    std::filesystem::create_directories(path.parent_path());
    return path;
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = SettingsFile();
  {
    // The enclosing block closes the stream, so the bytes are flushed before Load opens the file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  orvik::AppSettings& settings = orvik::AppSettings::Get();
  // The settings object is shared by all runs; without the reset, a field the input does not set
  // could keep the previous input's value.
  settings.ResetToDefaults();
  settings.Load();
  const auto before = std::make_tuple(settings.balancedMode, settings.consolidatedUser,
                                      settings.showStreamDeckPrompt, settings.postponeStreamDeckPrompt,
                                      settings.theme, settings.segmentationType);
  bool saved = false;
  try {
    saved = settings.Save();
  } catch (const std::exception&) {
    return 0;  // text that is not UTF-8 is refused by Save
  }
  if (!saved) return 0;
  // Back to defaults first, so a field that Save failed to write cannot pass the comparison by
  // still being in memory.
  settings.ResetToDefaults();
  settings.Load();
  const auto after = std::make_tuple(settings.balancedMode, settings.consolidatedUser,
                                     settings.showStreamDeckPrompt, settings.postponeStreamDeckPrompt,
                                     settings.theme, settings.segmentationType);
  if (before != after) std::abort();
  std::error_code ignored;
  std::filesystem::remove(file.string() + ".corrupt", ignored);
  return 0;
}
