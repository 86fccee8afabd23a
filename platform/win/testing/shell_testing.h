// Test control of the shell and the common dialogs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win/types.h"

namespace winstub {

struct ShellExecuteCall {
  HWND owner;
  std::wstring operation;
  std::wstring file;
  std::wstring parameters;
  std::wstring directory;
  int show_command;
};

struct RevealCall {
  std::wstring folder;
  std::vector<std::wstring> items;
};

struct SaveDialogCall {
  HWND owner;
  std::vector<std::wstring> filter;  // the strings of the filter list, in order
  std::wstring default_extension;
  std::wstring initial_file;
  DWORD max_file;
  DWORD flags;
};

// While recording (the default is off), ShellExecuteW and SHOpenFolderAndSelectItems are only
// recorded: nothing is started. ShellExecuteW then answers `shell_result`. Save dialogs are
// recorded only then too.
void SetShellRecording(bool recording, INT_PTR shell_result = 42);
bool IsShellRecording();
std::vector<ShellExecuteCall> TakeShellExecuteCalls();
std::vector<RevealCall> TakeRevealCalls();

// Queues the answer of the next save dialog: a path (confirmed) or nullopt (cancelled).
void QueueSaveDialogAnswer(std::optional<std::wstring> answer);
std::vector<SaveDialogCall> TakeSaveDialogCalls();

// Clears all of the above and stops recording.
void ResetShell();

}  // namespace winstub
