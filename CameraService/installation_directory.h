// The folder that holds the application's installed executables: the one reference of the
// service's checks on the programs it serves.
#pragma once

#include <string>

namespace orvikCamera::implementation {

// The installer writes the folder into "installation-directory" beside the service's executable
// (a folder only administrators can change); without that file it is the executable's own folder.
// The result is a canonical path with a trailing "/"; empty when it cannot be found.
std::string InstallationDirectory();
// Whether `path` names an existing file whose canonical path lies inside `directory` (as
// InstallationDirectory gives it). Compared exactly: Linux file names are case-sensitive.
bool IsInsideDirectory(const std::string& path, const std::string& directory);
bool IsInsideDirectory(const std::wstring& path, const std::string& directory);
// Whether the executable of process `processId` lies inside `directory`; `executable` receives its
// canonical path (empty when it cannot be read).
bool IsInstalledProcess(unsigned long processId, const std::string& directory, std::string* executable);
// The canonical path of a process's executable, empty when it cannot be read.
std::string ProcessExecutable(unsigned long processId);

}  // namespace orvikCamera::implementation
