// File, dialog and shell helpers.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "browser/util.h"
#include "win/dialogs.h"
#include "win/error.h"
#include "win/files.h"
#include "win/shell.h"

#if __has_include("include/cef_task.h")
#include "include/cef_task.h"
#define ORVIK_HAVE_CEF_THREADS 1
#endif

namespace orvik {

namespace {

// Without the CEF header there are no browser threads to recognise, so the answer is false and
// ReadFileToString goes on to read.
bool OnBrowserUiOrIoThread() {
#if defined(ORVIK_HAVE_CEF_THREADS)
  return CefCurrentlyOn(TID_UI) || CefCurrentlyOn(TID_IO);
#else
  return false;
#endif
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// Reads in 64 KiB chunks and keeps total at or below max_size, so the subtraction cannot wrap.
// With a limit of 100000 and a file of 150000 bytes, the first chunk adds 65536, the second has
// room for 34464 of its 65536, and the result is false.
bool ReadFileToString(const std::string& path, std::string* contents, std::size_t max_size) {
  if (OnBrowserUiOrIoThread()) return false;
  // Clearing comes after the thread test: a refused call leaves the old contents, while a missing
  // file leaves them empty.
  if (contents) contents->clear();
  std::unique_ptr<std::FILE, FileCloser> file(
      std::fopen(ToFsPath(std::string_view(path)).c_str(), "rb"));
  if (!file) return false;
  constexpr std::size_t kChunkSize = 1 << 16;
  std::vector<char> chunk(kChunkSize);
  std::size_t total = 0;
  std::size_t read;
  while ((read = std::fread(chunk.data(), 1, kChunkSize, file.get())) > 0) {
    std::size_t fits = std::min(read, max_size - total);
    if (contents) contents->append(chunk.data(), fits);
    total += fits;
    if (fits < read) return false;  // longer than the limit
  }
  // fread returns 0 at the end of the file and on an error alike; ferror tells the two apart.
  return std::ferror(file.get()) == 0;
}

std::pair<std::wstring, bool> ShowSaveFileDialog(HWND owner, const std::wstring& default_name,
                                                 const std::wstring& type) {
  // Both texts must fit their buffers with the terminating characters.
  if (default_name.size() >= MAX_PATH || type.size() >= MAX_PATH) return {std::wstring(), false};
  wchar_t file[MAX_PATH] = {};
  std::memcpy(file, default_name.c_str(), (default_name.size() + 1) * sizeof(wchar_t));
  // The filter list ends with two zero characters.
  wchar_t filter[MAX_PATH + 1] = {};
  // At most 259 of the 261 characters are copied, so the zeros from the initialisation supply both
  // terminators.
  std::memcpy(filter, type.c_str(), type.size() * sizeof(wchar_t));

  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrDefExt = filter;
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_NOREADONLYRETURN;
  // Cancelling the dialog and a dialog error both end here with the same empty result.
  if (!GetSaveFileNameW(&ofn)) return {std::wstring(), false};
  return {std::wstring(file), true};
}

bool RevealFileInExplorer(const std::wstring& path) {
  PIDLIST_ABSOLUTE item = ILCreateFromPathW(path.c_str());
  if (!item) return false;
  // With a count of zero the item itself is selected, in its parent folder. The result is kept so
  // that the list can be freed on success and failure alike.
  HRESULT result = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  ILFree(item);
  return SUCCEEDED(result);
}

bool WriteTextFile(const std::wstring& text, const std::wstring& path) {
  std::FILE* file = std::fopen(ToFsPath(std::wstring_view(path)).c_str(), "ab");
  if (!file) return false;
  const std::string bytes = WideToUtf8(text);
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first in the condition so that the file is closed even after a short write. It
  // also flushes the buffer, so a full disk may show up only here.
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

}  // namespace orvik
