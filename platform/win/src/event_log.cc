// The event log: one line per event appended to a text file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <atomic>
#include <memory>
#include <string>

#include "../testing/services_testing.h"
#include "utf_internal.h"
#include "win/event_log.h"
#include "win/handle_object.h"
#include "win/kernel.h"

namespace {

using orvik_win_internal::Utf8ToWide;
using orvik_win_internal::WideToUtf8;

// As Windows' Application log, the log holds at most 20 MiB and overwrites its oldest events.
constexpr std::size_t kDefaultMaxBytes = 20u << 20;
// Atomic because ReportEventW and MakeRoom read it while SetEventLogMaxBytes may store from
// another thread; the file lock does not cover it.
std::atomic<std::size_t> g_max_bytes{kDefaultMaxBytes};

// With the log locked: when `adding` more bytes would pass the bound, drops the oldest events
// until the log holds at most three quarters of it.
bool MakeRoom(int fd, std::size_t adding) {
  // Copied once, so that a concurrent change of the bound cannot fall between the check and the
  // trimming.
  const std::size_t bound = g_max_bytes;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  if (size + adding <= bound) return true;
  std::string contents(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, contents.data() + done, size - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  contents.resize(done);
  // With the default bound of 20971520 bytes, three quarters are 15728640, so a line of 100 bytes
  // leaves 15728540 for old events. Freeing a quarter keeps the costly rewrite from recurring at
  // each event. An `adding` above three quarters gives 0, where the unsigned subtraction would
  // wrap.
  const std::size_t keep_at_most = bound / 4 * 3 > adding ? bound / 4 * 3 - adding : 0;
  std::size_t start = contents.size() > keep_at_most ? contents.size() - keep_at_most : 0;
  // Whole events only.
  if (start > 0) {
    // Searching from start - 1 keeps an event that begins exactly at start: in "ab\ncd\n", start 3
    // finds the newline at 2 and stays 3, while start 4 moves on to 6.
    const std::size_t newline = contents.find('\n', start - 1);
    start = newline == std::string::npos ? contents.size() : newline + 1;
  }
  const std::string kept = contents.substr(start);
  // Rewritten in place, not replaced by a new file: processes waiting for the lock already have
  // this one open.
  if (ftruncate(fd, 0) != 0) return false;
  for (std::size_t written = 0; written < kept.size();) {
    const ssize_t n = pwrite(fd, kept.data() + written, kept.size() - written, static_cast<off_t>(written));
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Holds only the name, since the log is opened anew for each event. The type itself lets
// ReportEventW and DeregisterEventSource turn away handles of other kinds.
class EventSource : public winstub::HandleObject {
 public:
  explicit EventSource(std::wstring source) : source(std::move(source)) {}
  const std::wstring source;
};

std::string LogPath() {
  if (const char* path = std::getenv("ORVIK_EVENT_LOG"); path && *path) return path;
  std::string base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.local/state";
  } else {
    base = "/tmp";
  }
  // Results are ignored because the folders usually exist; one that could not be made shows up
  // when the log is opened.
  mkdir(base.c_str(), 0700);
  base += "/orvik";
  mkdir(base.c_str(), 0700);
  return base + "/event-log.txt";
}

// Tabs separate fields and newlines separate events, so neither may appear raw inside a field. The
// backslash is doubled so that Unescape can tell a typed "\t" from an escaped tab.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char n = text[++i];
      // Any other character after a backslash stands for itself, which is how a doubled backslash
      // becomes one.
      out += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName) {
  if ((lpUNCServerName && *lpUNCServerName) || !lpSourceName || !*lpSourceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return winstub::RegisterHandleObject(std::make_shared<EventSource>(lpSourceName));
}

BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD, DWORD dwEventID, PSID, WORD wNumStrings, DWORD, LPCWSTR* lpStrings,
                  LPVOID) {
  auto source = std::dynamic_pointer_cast<EventSource>(winstub::LookupHandleObject(hEventLog));
  if (!source) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::string line = std::to_string(wType) + "\t" + Escape(WideToUtf8(source->source)) + "\t" + std::to_string(dwEventID);
  // A null string still gets its empty field, so the strings after it keep their positions.
  for (WORD i = 0; i < wNumStrings; ++i) line += "\t" + Escape(lpStrings && lpStrings[i] ? WideToUtf8(lpStrings[i]) : "");
  line += "\n";
  // One write per event, under the log's lock: lines of several processes never interleave, and
  // one process's trimming never loses another's event.
  int fd = open(LogPath().c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // The size test comes first: MakeRoom would otherwise empty the log for a line that can never
  // fit.
  const bool written = line.size() <= g_max_bytes && MakeRoom(fd, line.size()) &&
                       write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // This also releases the lock, so it has to follow the write.
  close(fd);
  if (!written) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  return TRUE;
}

BOOL DeregisterEventSource(HANDLE hEventLog) {
  // Checked before closing, so that a handle of another kind is not closed by mistake.
  if (!std::dynamic_pointer_cast<EventSource>(winstub::LookupHandleObject(hEventLog))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(hEventLog);
}

namespace winstub::testing {

std::string EventLogPath() { return LogPath(); }

// No value restores the default; a lower bound trims nothing until the next event is written.
void SetEventLogMaxBytes(std::optional<std::size_t> bytes) { g_max_bytes = bytes.value_or(kDefaultMaxBytes); }

std::vector<EventLogRecord> ReadEventLog() {
  std::vector<EventLogRecord> records;
  std::ifstream in(LogPath());
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      const size_t tab = line.find('\t', start);
      // Split before unescaping, as Unescape brings back tabs that would look like separators.
      // Empty fields are kept: a line ending in a tab yields a last empty string.
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (fields.size() < 3) continue;
    EventLogRecord record;
    record.type = static_cast<WORD>(std::strtoul(fields[0].c_str(), nullptr, 10));
    record.source = Utf8ToWide(Unescape(fields[1]));
    record.id = static_cast<DWORD>(std::strtoul(fields[2].c_str(), nullptr, 10));
    for (size_t i = 3; i < fields.size(); ++i) record.strings.push_back(Utf8ToWide(Unescape(fields[i])));
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace winstub::testing
