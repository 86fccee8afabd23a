/*
 * Gives each user and namespace a private directory tree and a way to replace files in it whole.
 * RuntimeFolder picks a base directory, then creates the user, namespace and area levels one at a
 * time, since mkdir makes a single level, and gives up at the first that fails. ObjectNamespace
 * supplies the middle level.
 */
#include "runtime_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace orvik_win_internal {
namespace {

bool MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  // An existing path counts as success only if it is a directory, so repeated calls pass and a
  // plain file of that name fails.
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string ObjectNamespace() {
  const char* env = std::getenv("ORVIK_OBJECT_NAMESPACE");
  std::string ns = env && *env ? env : "orvik-" + std::to_string(getuid());
  // Outside input becomes a single, plain folder name.
  for (char& c : ns) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    if (!ok) c = '_';
  }
  // A leading dot gets a prefix: ".." becomes "_..", which cannot climb out of the parent folder.
  if (ns.empty() || ns[0] == '.') ns = "_" + ns;
  return ns;
}

std::string RuntimeFolder(const std::string& area) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string base = "/tmp";
  struct stat st{};
  if (xdg && *xdg == '/' && stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) base = xdg;
  std::string path = base + "/orvik-win-" + std::to_string(getuid());
  if (!MakeDir(path)) return {};
  // The folder must be ours and private (it may sit in a shared /tmp).
  if (stat(path.c_str(), &st) != 0 || st.st_uid != getuid()) return {};
  if ((st.st_mode & 0077) != 0) chmod(path.c_str(), 0700);
  path += "/" + ObjectNamespace();
  if (!MakeDir(path)) return {};
  path += "/" + area;
  if (!MakeDir(path)) return {};
  return path;
}

bool WriteFileAtomically(const std::string& path, const std::string& contents) {
  static std::atomic<unsigned> counter{0};
  // Pid and counter keep concurrent writers apart, and staying in the target's directory keeps the
  // rename within one filesystem.
  std::string tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace orvik_win_internal
