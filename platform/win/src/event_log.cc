// The event log: one line per event appended to a text file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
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
  mkdir(base.c_str(), 0700);
  base += "/orvik";
  mkdir(base.c_str(), 0700);
  return base + "/event-log.txt";
}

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
  for (WORD i = 0; i < wNumStrings; ++i) line += "\t" + Escape(lpStrings && lpStrings[i] ? WideToUtf8(lpStrings[i]) : "");
  line += "\n";
  // One write per event: lines of several processes never interleave.
  int fd = open(LogPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  if (!written) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  return TRUE;
}

BOOL DeregisterEventSource(HANDLE hEventLog) {
  if (!std::dynamic_pointer_cast<EventSource>(winstub::LookupHandleObject(hEventLog))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(hEventLog);
}

namespace winstub::testing {

std::string EventLogPath() { return LogPath(); }

std::vector<EventLogRecord> ReadEventLog() {
  std::vector<EventLogRecord> records;
  std::ifstream in(LogPath());
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      const size_t tab = line.find('\t', start);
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
