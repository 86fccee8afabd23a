// The event log of the Windows stand-in: a text file of events (ORVIK_EVENT_LOG, by default
// "orvik/event-log.txt" in the state folder), one line per event: type, source, event id and the
// strings, separated by tabs (tabs, line feeds and backslashes in strings written as \t, \n, \\).
#pragma once

#include "win/types.h"

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004

using PSID = void*;

HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid, WORD wNumStrings,
                  DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData);
BOOL DeregisterEventSource(HANDLE hEventLog);
