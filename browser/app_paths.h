// The per-user data folder and the paths inside it, and the running executable's location.
// Paths are wide Windows-form texts built by appending the folder and file name constants; an
// empty base gives an empty path. Nothing is created on disk.
#pragma once

#include <string>
#include <vector>

namespace orvik {

// The user's local application-data folder; empty when it cannot be obtained.
std::wstring GetLocalAppDataFolder();
std::wstring GetAppDataDirectory();
std::wstring GetCacheDirectory();
std::wstring GetLogsDirectory();
std::wstring GetActivityLogPath();
std::wstring GetCrashDatabaseDirectory();
std::wstring GetDriverClientLogPath();
std::wstring GetDriverNotifierLogPath();
std::wstring GetServiceConnectorLogPath();
std::wstring GetSystemReportPath();

// The existing ones of the activity log, service connector log, driver notifier log, driver client
// log and system report, in this order. Throws std::filesystem::filesystem_error when the state
// of a file cannot be determined.
std::vector<std::wstring> CollectLogFiles();

// The full path of the running executable.
std::wstring GetExecutablePath();
// The folder of the running executable; empty when the path has no folder part.
std::wstring GetModuleDirectory();

}  // namespace orvik
