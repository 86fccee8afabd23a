// Starts the kernel tests' helper process with CreateProcessW.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "kernel_test_support.h"
#include "win/testing/kernel_testing.h"

namespace kernel_test {

// Each run of the test program (and the helpers it starts) has its own object namespace.
inline const std::string kNamespace = winstub::testing::UseFreshObjectNamespace();

inline std::wstring UniqueName(const std::wstring& base) {
  static int counter = 0;
  return base + L"-" + std::to_wstring(++counter);
}

inline std::wstring Quote(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

inline std::wstring ChildPath() {
  std::string path = ORVIK_KERNEL_CHILD;
  return std::wstring(path.begin(), path.end());
}

// A running helper process; killed if still running when the object goes.
class Child {
 public:
  explicit Child(std::initializer_list<std::wstring> args) {
    std::wstring command_line = Quote(ChildPath());
    for (const std::wstring& arg : args) command_line += L" " + Quote(arg);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    started_ = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &info_) != FALSE;
  }
  ~Child() {
    if (!started_) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info_.hProcess, 99);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return started_; }
  HANDLE process() const { return info_.hProcess; }
  DWORD pid() const { return info_.dwProcessId; }

  // The exit code, or -1 when it did not end within the time-out.
  int Wait(DWORD timeout_ms = 20000) {
    if (!started_ || WaitForSingleObject(info_.hProcess, timeout_ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    if (!GetExitCodeProcess(info_.hProcess, &code)) return -1;
    return static_cast<int>(code);
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION info_{};
};

inline int RunChild(std::initializer_list<std::wstring> args) { return Child(args).Wait(); }

}  // namespace kernel_test
