/*
 * Runs a program as a child process with a controlled environment and turns the way it ended into
 * one integer. The environment is assembled from two fixed entries plus the inherited ones that
 * are not replaced or dropped, then handed to posix_spawn. A caller that uses SpawnExecutable
 * directly has to pass the id to WaitForExit, which also reaps the child.
 */
#include "testing/executable_run.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace orvik::testing {

pid_t SpawnExecutable(const std::string& executable, const std::vector<std::string>& args,
                      const std::filesystem::path& known_folders_root, const std::string& object_namespace,
                      const std::vector<std::string>& dropped) {
  std::vector<std::string> env = {"ORVIK_KNOWN_FOLDERS_ROOT=" + known_folders_root.string(),
                                  "ORVIK_OBJECT_NAMESPACE=" + object_namespace};
  std::vector<std::string> replaced = {"ORVIK_KNOWN_FOLDERS_ROOT=", "ORVIK_OBJECT_NAMESPACE="};
  // The "=" makes the prefix match whole names only: dropping FOO removes "FOO=1" but keeps
  // "FOOBAR=1".
  for (const auto& name : dropped) replaced.push_back(name + "=");
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool keep = true;
    for (const auto& prefix : replaced)
      if (entry.rfind(prefix, 0) == 0) keep = false;
    if (keep) env.push_back(entry);
  }
  std::vector<std::string> argv = {executable};
  argv.insert(argv.end(), args.begin(), args.end());
  // Pointers are taken only once both string vectors are complete, since further growth could move
  // the strings. Both arrays must end in a null pointer.
  std::vector<char*> argv_ptrs, env_ptrs;
  for (auto& a : argv) argv_ptrs.push_back(a.data());
  argv_ptrs.push_back(nullptr);
  for (auto& e : env) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv_ptrs[0], nullptr, nullptr, argv_ptrs.data(), env_ptrs.data()) != 0) return -1;
  return pid;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by signal 9 gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunExecutable(const std::string& executable, const std::vector<std::string>& args,
                  const std::filesystem::path& known_folders_root, const std::string& object_namespace) {
  const pid_t pid = SpawnExecutable(executable, args, known_folders_root, object_namespace);
  return pid < 0 ? -1 : WaitForExit(pid);
}

}  // namespace orvik::testing
