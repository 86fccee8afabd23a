// Test seams of the Windows UI stand-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace orvik::win::testing {

// A foreground request (SetForegroundWindow) that reached this process.
struct ForegroundRequest {
  HWND hwnd;
  DWORD requester_pid;
};
// The requests for this process's windows, made here or in other processes, oldest first, kept
// only while a test records them (off by default; turning it off drops them).
void RecordForegroundRequests(bool on);
std::vector<ForegroundRequest> ForegroundRequests();
void ClearForegroundRequests();

// The interval a timer was armed with (as passed to SetTimer), or none when it is not armed.
std::optional<UINT> ArmedTimerDelay(HWND hwnd, UINT_PTR id);

// Replaces the machine's memory figures; nullopt restores the real ones.
struct MemoryFigures {
  std::uint64_t total_phys;
  std::uint64_t avail_phys;
  std::uint64_t total_page_file;
  std::uint64_t avail_page_file;
};
void SetMemoryFigures(std::optional<MemoryFigures> figures);

// The folder where the caption registry of FindWindowW lives for the current object namespace.
std::string WindowRegistryFolder();

}  // namespace orvik::win::testing
