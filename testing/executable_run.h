#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvik::testing {

// Starts `executable` with `args` and this process's environment, in which ORVIK_KNOWN_FOLDERS_ROOT
// is `known_folders_root`, ORVIK_OBJECT_NAMESPACE is `object_namespace`, and the variables named in
// `dropped` are left out. Returns the child's id, or -1 when it cannot be started.
pid_t SpawnExecutable(const std::string& executable, const std::vector<std::string>& args,
                      const std::filesystem::path& known_folders_root, const std::string& object_namespace,
                      const std::vector<std::string>& dropped = {});

// Waits for the child to end; returns its exit code, 128 + the signal that ended it, or -1.
int WaitForExit(pid_t pid);

// SpawnExecutable, then WaitForExit.
int RunExecutable(const std::string& executable, const std::vector<std::string>& args,
                  const std::filesystem::path& known_folders_root, const std::string& object_namespace);

}  // namespace orvik::testing
