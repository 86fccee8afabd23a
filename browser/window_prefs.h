// Window state kept across runs as global preferences of the embedded browser: show state and
// bounds of the main window and the mini remote, and the mini remote's view settings.
#pragma once

#include <optional>
#include <string>

#include "browser/util.h"
#include "include/cef_preference.h"
#include "include/cef_values.h"

namespace orvik {

class WindowPrefs {
 public:
  // Adds the global preferences with their defaults; called for the global kind only.
  static void RegisterPreferences(CefRawPtr<CefPreferenceRegistrar> registrar);
  // The preference of a window kind, or empty.
  static std::string GetRestorePreferenceName(WindowKind kind);
  // {"state": name (empty outside the four states), "bounds"?: {"x", "y", "w", "h"}}.
  static CefRefPtr<CefValue> CreateRestoreValue(cef_show_state_t state,
                                                const std::optional<CefRect>& bounds);
  // False for a value that is not a dictionary with a known "state". Bounds are written only
  // when all four members are integers.
  static bool ParseRestoreValue(CefRefPtr<CefValue> value, cef_show_state_t& state,
                                std::optional<CefRect>& bounds);
  // Case-blind (ASCII letters); none for other texts.
  static std::optional<cef_show_state_t> ShowStateFromString(const std::string& text);

  // The "initial-show-state" switch, else the stored value with its bounds fitted to the work
  // area of the best-matching display. UI thread.
  static bool LoadRestoreState(WindowKind kind, cef_show_state_t& state,
                               std::optional<CefRect>& bounds);
  static bool SaveRestoreState(WindowKind kind, cef_show_state_t state,
                               const std::optional<CefRect>& bounds);
  // True only when both were found with their types.
  static bool LoadMiniRemotePrefs(int& font_size, bool& notes_expanded);
  // A font size below 1 stores nothing; true only when both were stored.
  static bool SaveMiniRemoteFontSize(int font_size, bool notes_expanded);
};

}  // namespace orvik
