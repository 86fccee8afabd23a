// Small helpers shared by the browser process: case conversion, UTF-8 and wide text, the window
// kind of a page address, files, scaling and the log export's dialog and shell calls.
#pragma once

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win/types.h"

namespace orvik {

// Raised by Utf8ToWide for text that is not valid UTF-8.
class ConversionError : public std::range_error {
 public:
  using std::range_error::range_error;
};

// Lower-case copies; only the ASCII letters A to Z change.
std::string ToLower(std::string_view text);
std::wstring ToLowerWide(std::wstring_view text);

// True when the lower-cased text occurs in some lower-cased element of the list.
bool ListContainsIgnoreCase(const std::vector<std::wstring>& list, const std::wstring& text);

// UTF-8 to wide text (UTF-16 with surrogate pairs for 16-bit wchar_t, one code point per unit
// for 32-bit wchar_t). Throws ConversionError on invalid UTF-8.
std::wstring Utf8ToWide(std::string_view text);
// Wide text to UTF-8; never fails. A surrogate pair becomes one code point; any other unit,
// an unpaired surrogate included, is encoded by its own value.
std::string WideToUtf8(std::wstring_view text);
// Number of UTF-16 code units of a wide text.
std::size_t Utf16Length(std::wstring_view text);

// Kind of top-level window that shows a page address.
enum WindowKind : int {
  WindowKindExternal = 0,
  WindowKindMiniRemote = 1,
  WindowKindMain = 2,
  WindowKindBroadcast = 3,
  WindowKindOwnedPopup = 4,
  WindowKindApiTester = 5,
};

WindowKind GetInternalPageKind(std::string_view url);

// The text after the last "." of the path; empty when there is none.
std::string GetFileExtension(std::string_view path);

// Reads a whole file into `contents` (when given), at most `max_size` bytes. False for a missing
// or unreadable file, a file longer than the limit (then `contents` holds the first `max_size`
// bytes), and when called on the embedded browser's UI or IO thread.
bool ReadFileToString(const std::string& path, std::string* contents,
                      std::size_t max_size = std::numeric_limits<std::size_t>::max());

// The largest integer not above value x factor, in 32-bit floating point.
int ScaleFloor(int value, float factor);

// Shows the save-file dialog; `type` is both the filter and the default extension.
// Returns the chosen path and true, or empty text and false.
std::pair<std::wstring, bool> ShowSaveFileDialog(HWND owner, const std::wstring& default_name,
                                                 const std::wstring& type);

// Opens the folder of a file in the file manager with the file selected.
bool RevealFileInExplorer(const std::wstring& path);

// Appends a text to a file as UTF-8, creating the file when missing; false when that failed.
bool WriteTextFile(const std::wstring& text, const std::wstring& path);

}  // namespace orvik
