// The persistent user settings of "settings.json" in the data folder; one object per process,
// used on the browser process's main thread only.
#pragma once

#include <memory>
#include <string>

namespace spdlog {
class logger;
}

namespace orvik {

class AppSettings {
 public:
  static AppSettings& Get();

  // The settings file path (data folder + "\settings\settings.json"), stored once it is known.
  static std::wstring GetFilePath();
  // Forgets the stored path, so that the next call computes it again (for tests).
  static void ResetFilePathForTesting();

  // Replaces all six fields from the file. A missing or unreadable file leaves them unchanged;
  // a damaged one sets them to the defaults (the file stays until the next Save, which keeps
  // it beside the new one as "settings.json.corrupt").
  void Load();
  // Writes all six fields; the new file replaces the old one only once it is complete. False
  // when nothing was written. Throws std::filesystem::filesystem_error when the settings folder
  // cannot be created, nlohmann::json::exception for text that is not valid UTF-8.
  bool Save();

  // The logger of Load and Save; while it is empty they log nothing.
  void SetLogger(std::shared_ptr<spdlog::logger> logger);

  // Back to the initial values (the logger stays).
  void ResetToDefaults();

  bool balancedMode = false;
  bool consolidatedUser = false;
  bool showStreamDeckPrompt = true;
  bool postponeStreamDeckPrompt = true;
  std::string theme = "light";
  std::string segmentationType = "unknown";

 private:
  AppSettings() = default;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace orvik
