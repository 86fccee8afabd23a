// Helper process for the cross-process tests of the kernel objects: argv[1] names what to do,
// the exit code reports the result.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel_test_support.h"

namespace {

std::wstring Wide(const char* text) {
  std::wstring out;
  for (const char* p = text; *p; ++p) out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  return out;
}

int WaitCode(DWORD result) {
  switch (result) {
    case WAIT_OBJECT_0:
      return kChildObject;
    case WAIT_ABANDONED:
      return kChildAbandoned;
    case WAIT_TIMEOUT:
      return kChildTimeout;
    default:
      return kChildFailed;
  }
}

// Takes the mutex without waiting; keeps it (the process ends holding it when told so).
int TryMutex(const wchar_t* name) {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name);
  if (!mutex) return kChildFailed;
  return WaitCode(WaitForSingleObject(mutex, 0));
}

// Opens the mutex, signals `ready` and waits up to `timeout` ms for it.
int WaitMutexAfterReady(const wchar_t* name, const wchar_t* ready, DWORD timeout) {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name);
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready);
  if (!mutex || !event || !SetEvent(event)) return kChildFailed;
  return WaitCode(WaitForSingleObject(mutex, timeout));
}

int CreateOwnedMutex(const wchar_t* name) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, name);
  if (!mutex) return kChildFailed;
  return GetLastError() == ERROR_ALREADY_EXISTS ? kChildExisted : kChildObject;
}

// Creates an owned mutex or a section holding "old", signals `ready` and waits to be killed.
int Hold(const std::string& kind, const wchar_t* name, const wchar_t* ready) {
  HANDLE object = nullptr;
  if (kind == "mutex") {
    object = CreateMutexW(nullptr, TRUE, name);
  } else {
    object = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, name);
    void* view = object ? MapViewOfFile(object, FILE_MAP_WRITE, 0, 0, 0) : nullptr;
    if (!view) return kChildFailed;
    std::strcpy(static_cast<char*>(view), "old");
  }
  HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, ready);
  if (!object || !event) return kChildFailed;
  SetEvent(event);
  Sleep(INFINITE);
  return kChildFailed;
}

// Signals the event, or takes and releases the mutex, whose duplicated value the parent sends.
int UseDuplicatedSync(const wchar_t* control_name, const wchar_t* go_name) {
  HANDLE control = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, control_name);
  HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, go_name);
  if (!control || !go) return kChildFailed;
  auto* block = static_cast<ControlBlock*>(MapViewOfFile(control, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!block || WaitForSingleObject(go, 10000) != WAIT_OBJECT_0) return kChildFailed;
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(block->handle));
  if (std::strcmp(block->expected, "event") == 0) return SetEvent(handle) ? kChildObject : kChildFailed;
  int code = WaitCode(WaitForSingleObject(handle, 0));
  if (code == kChildObject && !ReleaseMutex(handle)) return kChildFailed;
  return code;
}

int WaitEvent(const wchar_t* name, DWORD timeout) {
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name);
  if (!event) return kChildFailed;
  int code = WaitCode(WaitForSingleObject(event, timeout));
  CloseHandle(event);
  return code;
}

int Signal(const wchar_t* name) {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
  if (!event || !SetEvent(event)) return kChildFailed;
  CloseHandle(event);
  return kChildObject;
}

// Checks the text at offset 0 of a named section and writes `reply` at kReplyOffset.
int ExchangeThroughMapping(const wchar_t* name, const char* expected, const char* reply) {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
  if (!mapping) return kChildFailed;
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!view) return kChildFailed;
  int code = std::strcmp(view, expected) == 0 ? kChildObject : kChildMismatch;
  std::strcpy(view + kReplyOffset, reply);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return code;
}

// Waits for the parent's control block, maps the handle value it names read-only and compares
// its start with the expected text; then closes the handle and checks that the value is dead.
int MapDuplicated(const wchar_t* control_name, const wchar_t* go_name) {
  HANDLE control = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, control_name);
  HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, go_name);
  if (!control || !go) return kChildFailed;
  auto* block = static_cast<ControlBlock*>(MapViewOfFile(control, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!block || WaitForSingleObject(go, 10000) != WAIT_OBJECT_0) return kChildFailed;
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(block->handle));
  void* view = MapViewOfFile(handle, FILE_MAP_READ, 0, 0, block->size);
  if (!view) return GetLastError() == ERROR_INVALID_HANDLE ? kChildInvalidHandle : kChildFailed;
  int code = std::memcmp(view, block->expected, std::strlen(block->expected)) == 0 ? kChildObject
                                                                                   : kChildMismatch;
  UnmapViewOfFile(view);
  if (!CloseHandle(handle)) return kChildFailed;
  if (MapViewOfFile(handle, FILE_MAP_READ, 0, 0, 0) || GetLastError() != ERROR_INVALID_HANDLE)
    return kChildFailed;  // a closed value must not map again
  return code;
}

// Takes and drops the named mutex (a fresh handle each round) `rounds` times; inside, checks that
// nobody else is inside and counts in the shared section.
int Churn(const wchar_t* mutex_name, const wchar_t* section_name, int rounds) {
  HANDLE section = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, section_name);
  if (!section) return kChildFailed;
  auto* shared = static_cast<volatile std::uint32_t*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!shared) return kChildFailed;
  int code = kChildObject;
  for (int i = 0; i < rounds; ++i) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name);
    if (!mutex || WaitForSingleObject(mutex, 20000) != WAIT_OBJECT_0) return kChildFailed;
    if (shared[0] != 0) code = kChildMismatch;
    shared[0] = 1;
    shared[1] = shared[1] + 1;
    shared[0] = 0;
    if (!ReleaseMutex(mutex) || !CloseHandle(mutex)) return kChildFailed;
  }
  return code;
}

int DumpArguments(int argc, char** argv) {
  // Writes arguments 2.. one per line into the file named by argv[2].
  FILE* file = std::fopen(argv[2], "w");
  if (!file) return kChildFailed;
  for (int i = 3; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
  std::fclose(file);
  return kChildObject;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return kChildFailed;
  std::string command = argv[1];
  auto arg = [&](int i) { return i < argc ? Wide(argv[i]) : std::wstring(); };
  if (command == "try-mutex") return TryMutex(arg(2).c_str());
  if (command == "create-mutex") return CreateOwnedMutex(arg(2).c_str());
  if (command == "wait-mutex")
    return WaitMutexAfterReady(arg(2).c_str(), arg(3).c_str(),
                               static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10)));
  if (command == "hold") return Hold(argv[2], arg(3).c_str(), arg(4).c_str());
  if (command == "use-duplicated") return UseDuplicatedSync(arg(2).c_str(), arg(3).c_str());
  if (command == "wait-event")
    return WaitEvent(arg(2).c_str(), static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
  if (command == "set-event") return Signal(arg(2).c_str());
  if (command == "exchange") return ExchangeThroughMapping(arg(2).c_str(), argv[3], argv[4]);
  if (command == "map-duplicated") return MapDuplicated(arg(2).c_str(), arg(3).c_str());
  if (command == "churn") return Churn(arg(2).c_str(), arg(3).c_str(), std::atoi(argv[4]));
  if (command == "args") return DumpArguments(argc, argv);
  if (command == "exit") return std::atoi(argv[2]);
  if (command == "message-box-without-display") {
    // No display and no answer from a test: nobody can answer, so the box fails (0).
    unsetenv("DISPLAY");
    return MessageBoxW(nullptr, L"Install the update now?", L"Update", MB_YESNO);
  }
  if (command == "sleep") {
    Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    return 0;
  }
  return kChildFailed;
}
