/*
 * Carries out Windows file calls with POSIX ones, from opening, reading and writing to moving,
 * listing and finding the temporary folder. A caller's wide path goes through NativePath, which
 * makes it UTF-8 with forward slashes. Open descriptors and listings live in FileObject and
 * FindObject, handed out as handles that later calls look up and cast back to their type.
 * CreateFileW, ReadFile and WriteFile first offer the name or handle to winstub::pipes and go on
 * only if it is not a pipe. Failures are translated from errno into the last error, so errno has
 * to be read before another call can change it.
 */
#include "pipes_internal.h"
#include "win/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "win/error.h"
#include "win/handle_object.h"
#include "win/strings.h"
#include "utf_internal.h"

namespace {

// Several errno values share one Windows code, and those not listed become ERROR_INVALID_FUNCTION.
// ENOENT alone cannot tell a missing file from a missing folder, so callers that have the path ask
// MissingError instead.
DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

void SetErrorFromErrno() { SetLastError(ErrorFromErrno(errno)); }

std::string Utf8(std::wstring_view text) { return orvik_win_internal::WideToUtf8(text); }

std::wstring Wide(std::string_view text) {
  // File names here may be any bytes, so invalid UTF-8 is replaced and a listing does not fail
  // because of one odd name.
  return *orvik_win_internal::ConvertUtf8ToWide(text, orvik_win_internal::InvalidText::kReplace);
}

// The native path of a caller's path; false (and ERROR_INVALID_PARAMETER) for null or empty.
bool NativePath(LPCWSTR name, std::string* out) {
  // Null gives ERROR_INVALID_PARAMETER and an empty name ERROR_PATH_NOT_FOUND; `out` is left as it
  // was in both cases.
  if (!name || !*name) {
    SetLastError(name ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return false;
  }
  *out = ToFsPath(std::wstring_view(name)).string();
  return true;
}

// A missing parent folder is "path not found", a missing last component "file not found".
DWORD MissingError(const std::string& path) {
  // For "a/b.txt" the folder "a" is looked up; a bare "b.txt" has no parent to miss and is always
  // "file not found".
  std::string parent = std::filesystem::path(path).parent_path().string();
  struct stat st;
  if (!parent.empty() && ::stat(parent.c_str(), &st) != 0) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

// Owns the descriptor and closes it when the last reference goes. A call that has looked the
// object up holds a reference, so the descriptor stays open until that call is done, even if the
// handle is closed meanwhile.
class FileObject : public winstub::HandleObject {
 public:
  explicit FileObject(int fd) : fd_(fd) {}
  ~FileObject() override { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A listing taken once by FindFirstFileW. `next` is the index of the first name not yet tried, and
// FindNextFileW goes on from there.
class FindObject : public winstub::HandleObject {
 public:
  std::vector<std::string> names;
  std::string folder;
  std::size_t next = 0;
};

std::shared_ptr<FileObject> LookupFile(HANDLE handle) {
  auto file = std::dynamic_pointer_cast<FileObject>(winstub::LookupHandleObject(handle));
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

FILETIME ToFileTime(const struct timespec& ts) {
  // 100-nanosecond intervals since 1601-01-01.
  constexpr std::uint64_t kEpochDifference = 116444736000000000ull;
  // The Unix epoch itself gives kEpochDifference, and one second later adds 10000000. 1999 ns
  // count as 19 ticks. A negative tv_sec wraps in the unsigned arithmetic and comes out right once
  // the difference is added.
  std::uint64_t ticks = static_cast<std::uint64_t>(ts.tv_sec) * 10000000ull +
                        static_cast<std::uint64_t>(ts.tv_nsec) / 100 + kEpochDifference;
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
}

DWORD AttributesOf(const std::string& name, const struct stat& st) {
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // Judged by the owner's write bit, not by whether this process may write.
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  std::string base = std::filesystem::path(name).filename().string();
  // Names with a leading dot count as hidden, except "." and "..", which stand for folders
  // themselves.
  if (base.size() > 1 && base[0] == '.' && base != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
  // FILE_ATTRIBUTE_NORMAL is valid only alone, so it is given just when no other attribute
  // applies.
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

bool FillFindData(const FindObject& find, const std::string& name, WIN32_FIND_DATAW* data) {
  // The zeroes also end cFileName, which is copied below without a terminator.
  std::memset(data, 0, sizeof(*data));
  struct stat st;
  // Follows links, so a dangling link fails here just as a name deleted since the listing does;
  // both callers then go on to the next name.
  if (::stat((find.folder + "/" + name).c_str(), &st) != 0) return false;
  data->dwFileAttributes = AttributesOf(name, st);
  // This structure has no creation time, so the time of the last status change is given.
  data->ftCreationTime = ToFileTime(st.st_ctim);
  data->ftLastAccessTime = ToFileTime(st.st_atim);
  data->ftLastWriteTime = ToFileTime(st.st_mtim);
  std::uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
  std::wstring wide = Wide(name);
  // Longer names are cut to MAX_PATH - 1 characters, leaving room for the terminator.
  std::size_t n = std::min<std::size_t>(wide.size(), MAX_PATH - 1);
  std::wmemcpy(data->cFileName, wide.data(), n);
  return true;
}

// Windows matching: "*.*" matches every name, "*" and "?" as usual, letters compared blind to case.
bool MatchesPattern(const std::string& pattern, const std::string& name) {
  // Needed as a case of its own: to fnmatch "*.*" demands a dot, so a name like "README" would be
  // left out.
  if (pattern == "*" || pattern == "*.*") return true;
  return ::fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE | FNM_CASEFOLD) == 0;
}

// Copies for CopyFileW and for moves between file systems. On failure it sets the last error, and
// a target it had opened is removed, so no partial copy stays behind.
bool CopyContents(const std::string& from, const std::string& to, bool fail_if_exists) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    SetErrorFromErrno();
    return false;
  }
  struct stat st;
  ::fstat(in, &st);
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (fail_if_exists ? O_EXCL : O_TRUNC);
  // A new target takes the source's permission bits, less the umask; an existing one keeps its
  // own.
  int out = ::open(to.c_str(), flags, st.st_mode & 0777);
  if (out < 0) {
    // Comes before `in` is closed, since close may change errno.
    SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno));
    ::close(in);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  while (ok) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      // A write may take fewer bytes than asked, so the rest of the buffer is offered again from
      // `done`.
      ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += w;
    }
  }
  // Kept from the failed read or write, as the closes below may overwrite errno.
  int saved = errno;
  // Some file systems report a failed write only at close, so this too decides whether the copy
  // worked.
  if (::close(out) != 0 && ok) ok = false, saved = errno;
  ::close(in);
  if (!ok) {
    SetLastError(ErrorFromErrno(saved));
    ::unlink(to.c_str());
  }
  return ok;
}

}  // namespace

std::filesystem::path ToFsPath(std::wstring_view path) { return ToFsPath(Utf8(path)); }

std::filesystem::path ToFsPath(std::string_view path) {
  std::string native(path);
  // "dir\sub\a.txt" becomes "dir/sub/a.txt". A drive letter gets no special treatment: "C:\a"
  // becomes the relative path "C:/a".
  for (char& c : native)
    if (c == '\\') c = '/';
  return std::filesystem::path(native);
}

HANDLE CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD /*share_mode*/,
                   LPSECURITY_ATTRIBUTES /*security*/, DWORD creation_disposition,
                   DWORD flags_and_attributes, HANDLE /*template_file*/) {
  // Comes before NativePath, which would turn the backslashes of a pipe name into slashes.
  if (winstub::pipes::IsPipeName(file_name)) return winstub::pipes::OpenClient(file_name);
  std::string path;
  if (!NativePath(file_name, &path)) return INVALID_HANDLE_VALUE;
  // Only the generic bits are looked at, so an access of 0 opens the file for reading.
  const bool read = desired_access & (GENERIC_READ | GENERIC_ALL);
  const bool write = desired_access & (GENERIC_WRITE | GENERIC_ALL);
  int flags = O_CLOEXEC;
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (creation_disposition) {
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    // A disposition that may create never follows a link at the name: a link planted there
    // would have the file made or emptied elsewhere.
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC | O_NOFOLLOW;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT | O_NOFOLLOW;
      break;
    case TRUNCATE_EXISTING:
      // POSIX leaves O_TRUNC without write access undefined, so this is refused before the open.
      if (!write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  // Each write then returns only once its data has reached the device.
  if (flags_and_attributes & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;
  struct stat st;
  const bool creates = flags & O_CREAT;
  // Has to run before the open, which may create the file. When creating, lstat sees a link
  // itself, in line with O_NOFOLLOW, so even a dangling link counts as existing.
  const bool existed = (creates ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) == 0;
  // POSIX would open a folder for reading without complaint, so it has to be turned away here.
  if (existed && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    // EEXIST comes from CREATE_NEW and is reported as ERROR_FILE_EXISTS, not as the table's
    // ERROR_ALREADY_EXISTS. ELOOP when creating is how O_NOFOLLOW reports a link at the name.
    DWORD error = errno == ENOENT   ? MissingError(path)
                  : errno == EEXIST ? static_cast<DWORD>(ERROR_FILE_EXISTS)
                  : errno == ELOOP && creates ? static_cast<DWORD>(ERROR_ACCESS_DENIED)
                                    : ErrorFromErrno(errno);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = winstub::RegisterHandleObject(std::make_shared<FileObject>(fd));
  // As on Windows, CREATE_ALWAYS and OPEN_ALWAYS say whether the file was there already.
  const bool reports_existing =
      creation_disposition == CREATE_ALWAYS || creation_disposition == OPEN_ALWAYS;
  // Set after registration, so that nothing in between replaces it. On success too the last error
  // is written, and callers can rely on it to learn whether the file was new.
  SetLastError(reports_existing && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read,
              LPOVERLAPPED overlapped) {
  // Cleared first, so that the early failures below report zero bytes.
  if (bytes_read) *bytes_read = 0;
  // The return value says whether the handle was a pipe; `piped` then holds the outcome of the
  // read.
  if (BOOL piped; winstub::pipes::Read(file, buffer, bytes_to_read, bytes_read, &piped)) return piped;
  auto object = LookupFile(file);
  if (!object) return FALSE;
  if (!buffer && bytes_to_read) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::size_t done = 0;
  while (done < bytes_to_read) {
    ssize_t n;
    if (overlapped) {
      // High 1 and low 0 start at byte 4294967296. pread leaves the file position alone, so `done`
      // has to be added on each round. The call still finishes before it returns.
      off_t offset = static_cast<off_t>((static_cast<std::uint64_t>(overlapped->OffsetHigh) << 32) |
                                        overlapped->Offset) +
                     static_cast<off_t>(done);
      n = ::pread(object->fd(), static_cast<char*>(buffer) + done, bytes_to_read - done, offset);
    } else {
      n = ::read(object->fd(), static_cast<char*>(buffer) + done, bytes_to_read - done);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      SetErrorFromErrno();
      return FALSE;
    }
    if (n == 0) break;  // end of file: success with fewer bytes
    done += static_cast<std::size_t>(n);
  }
  if (bytes_read) *bytes_read = static_cast<DWORD>(done);
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written,
               LPOVERLAPPED overlapped) {
  if (bytes_written) *bytes_written = 0;
  if (BOOL piped; winstub::pipes::Write(file, buffer, bytes_to_write, bytes_written, &piped)) return piped;
  auto object = LookupFile(file);
  if (!object) return FALSE;
  if (!buffer && bytes_to_write) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::size_t done = 0;
  while (done < bytes_to_write) {
    ssize_t n;
    if (overlapped) {
      off_t offset = static_cast<off_t>((static_cast<std::uint64_t>(overlapped->OffsetHigh) << 32) |
                                        overlapped->Offset) +
                     static_cast<off_t>(done);
      n = ::pwrite(object->fd(), static_cast<const char*>(buffer) + done, bytes_to_write - done,
                   offset);
    } else {
      n = ::write(object->fd(), static_cast<const char*>(buffer) + done, bytes_to_write - done);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      // Earlier rounds may have written already, so the caller is told how much went out before
      // the failure.
      if (bytes_written) *bytes_written = static_cast<DWORD>(done);
      SetErrorFromErrno();
      return FALSE;
    }
    done += static_cast<std::size_t>(n);
  }
  if (bytes_written) *bytes_written = static_cast<DWORD>(done);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto object = LookupFile(file);
  if (!object) return FALSE;
  if (::fsync(object->fd()) != 0) {
    SetErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  auto object = LookupFile(file);
  if (!object) return FALSE;
  struct stat st;
  if (!size || ::fstat(object->fd(), &st) != 0) {
    // With a null `size` fstat never ran and errno means nothing, hence the separate code.
    SetLastError(size ? ErrorFromErrno(errno) : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size->QuadPart = st.st_size;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER new_position,
                      DWORD move_method) {
  auto object = LookupFile(file);
  if (!object) return FALSE;
  int whence = move_method == FILE_BEGIN     ? SEEK_SET
               : move_method == FILE_CURRENT ? SEEK_CUR
               : move_method == FILE_END     ? SEEK_END
                                             : -1;
  // An unknown method is refused here, so lseek sees only valid values of `whence`.
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // From FILE_END, a distance of -10 in a file of 100 bytes gives 90. A position past the end is
  // allowed and does not grow the file until something is written there.
  off_t position = ::lseek(object->fd(), static_cast<off_t>(distance.QuadPart), whence);
  if (position < 0) {
    SetLastError(errno == EINVAL ? 131L /* ERROR_NEGATIVE_SEEK */ : ErrorFromErrno(errno));
    return FALSE;
  }
  if (new_position) new_position->QuadPart = position;
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR file_name) {
  std::string path;
  if (!NativePath(file_name, &path)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  // Follows links: the attributes are those of the target, and a dangling link counts as missing.
  if (::stat(path.c_str(), &st) != 0) {
    SetLastError(errno == ENOENT ? MissingError(path) : ErrorFromErrno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(path, st);
}

BOOL CreateDirectoryW(LPCWSTR path_name, LPSECURITY_ATTRIBUTES /*security*/) {
  std::string path;
  if (!NativePath(path_name, &path)) return FALSE;
  if (::mkdir(path.c_str(), 0777) != 0) {
    // The last component is the one being made, so ENOENT can only mean that something before it
    // is missing.
    SetLastError(errno == ENOENT ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND) : ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path_name) {
  std::string path;
  if (!NativePath(path_name, &path)) return FALSE;
  if (::rmdir(path.c_str()) != 0) {
    // ENOTDIR gets its own code here in place of the table's "path not found". A folder that still
    // has entries is refused by rmdir itself.
    SetLastError(errno == ENOTDIR ? static_cast<DWORD>(ERROR_DIRECTORY) : ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR file_name) {
  std::string path;
  if (!NativePath(file_name, &path)) return FALSE;
  struct stat st;
  // lstat looks at the name itself, so a link to a folder is deleted as a link, while a real
  // folder is refused.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::unlink(path.c_str()) != 0) {
    SetLastError(errno == ENOENT ? MissingError(path) : ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR existing_file_name, LPCWSTR new_file_name, DWORD flags) {
  std::string from, to;
  if (!NativePath(existing_file_name, &from) || !NativePath(new_file_name, &to)) return FALSE;
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) {
    SetLastError(errno == ENOENT ? MissingError(from) : ErrorFromErrno(errno));
    return FALSE;
  }
  struct stat target;
  // rename would replace an existing file silently, so the target has to be checked first.
  if (::lstat(to.c_str(), &target) == 0) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    // Even with the replace flag a folder is not replaced; rename alone would let a folder take
    // the place of an empty one.
    if (S_ISDIR(target.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    // rename cannot cross file systems. A file is then copied, and the source is removed only
    // after the copy has succeeded, so a failure leaves it in place. Folders are not copied and
    // end in ERROR_NOT_SAME_DEVICE.
    if (errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && !S_ISDIR(st.st_mode)) {
      if (!CopyContents(from, to, false)) return FALSE;
      ::unlink(from.c_str());
    } else {
      // The source was seen just above, so ENOENT is judged by the target's path.
      SetLastError(errno == EXDEV ? static_cast<DWORD>(ERROR_NOT_SAME_DEVICE)
                                  : errno == ENOENT ? MissingError(to) : ErrorFromErrno(errno));
      return FALSE;
    }
  }
  if (flags & MOVEFILE_WRITE_THROUGH) {
    // A rename is recorded in the folder, so that is what gets synced; "." stands in for a bare
    // name. The move has already happened, so a failure here does not change the result.
    std::string folder = std::filesystem::path(to).parent_path().string();
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  return TRUE;
}

BOOL CopyFileW(LPCWSTR existing_file_name, LPCWSTR new_file_name, BOOL fail_if_exists) {
  std::string from, to;
  if (!NativePath(existing_file_name, &from) || !NativePath(new_file_name, &to)) return FALSE;
  return CopyContents(from, to, fail_if_exists) ? TRUE : FALSE;
}

namespace {

// Makes `path` (and missing parents) a folder; true when it is a folder now.
bool MakeFolders(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return true;
  // Climbs until a parent exists or can be made, then makes the rest on the way back. For
  // "/h/.cache/orvik/Temp" with ".cache" missing, it makes ".cache", "orvik" and "Temp" in that
  // order. It gives up at the root or at a name without a slash.
  if (errno == ENOENT) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || !MakeFolders(path.substr(0, slash), 0700)) return false;
    if (::mkdir(path.c_str(), mode) == 0) return true;
  }
  struct stat st;
  // errno is tested before stat can change it. EEXIST also covers a folder that another process
  // made in the meantime, and stat makes sure it is not a file.
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The user's own temporary folder, as Windows keeps one under the user's local application data:
// <cache home>/orvik/Temp, mode 0700. Empty when it cannot be made or is not the user's.
std::string UserTempFolder() {
  std::string cache;
  // A relative value is ignored, since the folder would then depend on the current directory.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
    cache = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    cache = std::string(home) + "/.cache";
  } else if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && *user->pw_dir == '/') {
    cache = std::string(user->pw_dir) + "/.cache";
  } else {
    return {};
  }
  const std::string folder = cache + "/orvik/Temp";
  if (!MakeFolders(folder, 0700)) return {};
  // Not a link, and nobody else's.
  struct stat st;
  // MakeFolders accepts a link to a folder, as it uses stat; lstat catches that here.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  // An older folder with mode 0755, say, is narrowed to 0700, and not used if that fails.
  if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return {};
  return folder;
}

}  // namespace

DWORD GetTempPathW(DWORD buffer_length, LPWSTR buffer) {
  std::string folder;
  // The first variable that is set and not empty wins, and its value is used without checking that
  // the folder exists.
  for (const char* variable : {"TMPDIR", "TMP", "TEMP"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      folder = value;
      break;
    }
  }
  if (folder.empty()) folder = UserTempFolder();
  if (folder.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  if (folder.back() != '/') folder.push_back('/');
  std::wstring wide = Wide(folder);
  // The needed size counts the terminator, the length on success does not: "/tmp/" gives 6 when
  // the buffer is too small and 5 when it fits. A caller can thus tell the cases apart by
  // comparing with buffer_length.
  if (wide.size() + 1 > buffer_length || !buffer) return static_cast<DWORD>(wide.size() + 1);
  std::wmemcpy(buffer, wide.c_str(), wide.size() + 1);
  return static_cast<DWORD>(wide.size());
}

HANDLE FindFirstFileW(LPCWSTR file_name, LPWIN32_FIND_DATAW find_data) {
  std::string path;
  if (!NativePath(file_name, &path)) return INVALID_HANDLE_VALUE;
  if (!find_data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>();
  std::size_t slash = path.rfind('/');
  find->folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = ::opendir(find->folder.c_str());
  if (!dir) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND)
                                                     : ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  // All names are read now and the directory is closed, so a find handle holds no descriptor.
  // Files added later do not show up.
  while (dirent* entry = ::readdir(dir)) {
    if (MatchesPattern(pattern, entry->d_name)) find->names.push_back(entry->d_name);
  }
  ::closedir(dir);
  while (find->next < find->names.size()) {
    if (FillFindData(*find, find->names[find->next++], find_data)) {
      // Registered only once there is a result, so the failures need no handle closed.
      return winstub::RegisterHandleObject(find);
    }
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

BOOL FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW find_data) {
  auto find = std::dynamic_pointer_cast<FindObject>(winstub::LookupHandleObject(handle));
  if (!find || !find_data) {
    SetLastError(find ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  while (find->next < find->names.size()) {
    if (FillFindData(*find, find->names[find->next++], find_data)) return TRUE;
  }
  SetLastError(ERROR_NO_MORE_FILES);
  return FALSE;
}

BOOL FindClose(HANDLE handle) {
  // Only find handles are accepted, so a file's handle passed here stays open.
  if (!std::dynamic_pointer_cast<FindObject>(winstub::LookupHandleObject(handle))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  winstub::CloseHandleObject(handle);
  return TRUE;
}
