// Test controls of the Windows stand-in's services, event log and named pipes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "win/event_log.h"
#include "win/services.h"

namespace winstub::testing {

// Delivers a session change (WTS_SESSION_*) to the running service, as Windows does for every
// session of the computer; false when the service does not run.
bool SendServiceSessionChange(const std::wstring& service, DWORD eventType, DWORD sessionId = 1);
// The process of a running service, 0 when it does not run.
DWORD ServiceProcessId(const std::wstring& service);
// Every status this process reported with SetServiceStatus while recording, oldest first.
// Recording is off unless a test turns it on; turning it off drops the records.
void SetServiceStatusRecording(bool recording);
std::vector<SERVICE_STATUS> ReportedServiceStatuses();

struct EventLogRecord {
  WORD type = 0;
  std::wstring source;
  DWORD id = 0;
  std::vector<std::wstring> strings;
};
// The events written so far to the event log file, oldest first.
std::vector<EventLogRecord> ReadEventLog();
// The event log file's path.
std::string EventLogPath();
// The event log's size bound instead of 20 MiB while set.
void SetEventLogMaxBytes(std::optional<std::size_t> bytes);

}  // namespace winstub::testing
