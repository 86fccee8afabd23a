/*
 * Answers save-file requests from a queue of prepared answers, without showing a window. Each
 * request that passes the structure and buffer checks takes the front answer, completes its
 * extension and writes the path and its offsets to the caller's structure. While shell recording
 * is on, such requests are also logged. The queue and the log share one mutex; the error code is
 * kept per thread.
 */
#include "win/dialogs.h"

#include <cwchar>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "../testing/shell_testing.h"

namespace {

struct DialogControl {
  std::mutex mutex;
  std::deque<std::optional<std::wstring>> answers;
  std::vector<winstub::SaveDialogCall> calls;
};

DialogControl& Control() {
  // Allocated once and not deleted, so it stays usable while static objects are destroyed at exit.
  static DialogControl* control = new DialogControl;
  return *control;
}

thread_local DWORD g_dialog_error = 0;

// The strings of a list that ends with an empty string (two zero characters).
std::vector<std::wstring> FilterList(LPCWSTR filter) {
  std::vector<std::wstring> out;
  if (!filter) return out;
  // Each step jumps over a string and its terminator: "Text\0*.txt\0\0" gives "Text" and "*.txt",
  // and the second zero ends the loop.
  for (LPCWSTR p = filter; *p; p += std::wcslen(p) + 1) out.emplace_back(p);
  return out;
}

}  // namespace

BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) {
  // Cleared first, so that a cancelled dialog cannot be mistaken for an earlier failure on this
  // thread.
  g_dialog_error = 0;
  if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEW)) {
    g_dialog_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    g_dialog_error = CDERR_DIALOGFAILURE;
    return FALSE;
  }
  std::optional<std::wstring> answer;
  {
    DialogControl& control = Control();
    std::lock_guard<std::mutex> lock(control.mutex);
    // The length search stops at nMaxFile, so a buffer without a terminator is not read past its
    // end.
    std::wstring initial(ofn->lpstrFile, wcsnlen(ofn->lpstrFile, ofn->nMaxFile));
    if (winstub::IsShellRecording())
      control.calls.push_back({ofn->hwndOwner, FilterList(ofn->lpstrFilter),
                               ofn->lpstrDefExt ? ofn->lpstrDefExt : L"", initial, ofn->nMaxFile,
                               ofn->Flags});
    // An empty queue and a queued answer without a value both end as a cancelled dialog.
    if (!control.answers.empty()) {
      answer = std::move(control.answers.front());
      control.answers.pop_front();
    }
  }
  if (!answer) return FALSE;  // cancelled: no error
  std::wstring path = *answer;
  std::size_t name_start = path.find_last_of(L"\\/");
  // The dot search starts at the name, so a dot in a folder does not count: "C:\a.b\file" still
  // gets the default extension.
  name_start = name_start == std::wstring::npos ? 0 : name_start + 1;
  // As the dialog does, a name without an extension gets the default one.
  if (ofn->lpstrDefExt && *ofn->lpstrDefExt &&
      path.find(L'.', name_start) == std::wstring::npos) {
    path += L".";
    path += ofn->lpstrDefExt;
  }
  // The extra one is the terminator: a path of 10 characters needs nMaxFile to be at least 11.
  if (path.size() + 1 > ofn->nMaxFile) {
    g_dialog_error = FNERR_BUFFERTOOSMALL;
    if (ofn->nMaxFile >= 2) {
      // The first two bytes of the buffer receive the size needed.
      *reinterpret_cast<WORD*>(ofn->lpstrFile) = static_cast<WORD>(path.size() + 1);
    }
    return FALSE;
  }
  std::wmemcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
  ofn->nFileOffset = static_cast<WORD>(name_start);
  std::size_t dot = path.rfind(L'.');
  // Offsets count characters from the start of the path. "C:\a.b\file.txt" gives 7 for the name
  // and 12 for the extension; without an extension the offset points at the terminator.
  ofn->nFileExtension =
      static_cast<WORD>(dot == std::wstring::npos || dot < name_start ? path.size() : dot + 1);
  return TRUE;
}

DWORD CommDlgExtendedError() { return g_dialog_error; }

namespace winstub {

void QueueSaveDialogAnswer(std::optional<std::wstring> answer) {
  DialogControl& control = Control();
  std::lock_guard<std::mutex> lock(control.mutex);
  control.answers.push_back(std::move(answer));
}

std::vector<SaveDialogCall> TakeSaveDialogCalls() {
  DialogControl& control = Control();
  std::lock_guard<std::mutex> lock(control.mutex);
  // Hands over the log and leaves an empty one, so a second call returns just what was recorded
  // since.
  return std::exchange(control.calls, {});
}

void ResetShell() {
  SetShellRecording(false);
  TakeShellExecuteCalls();
  TakeRevealCalls();
  DialogControl& control = Control();
  std::lock_guard<std::mutex> lock(control.mutex);
  control.answers.clear();
  control.calls.clear();
}

}  // namespace winstub
