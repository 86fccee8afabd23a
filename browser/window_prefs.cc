/*
 * Saves and restores window placement and the mini remote's view settings through the browser's
 * global preference store. A save builds a dictionary value from state and bounds and hands it to
 * StorePreference; a load reads it back, checks the types and fits the bounds to a display before
 * the caller sees them. RegisterPreferences supplies the defaults that a load finds before
 * anything was saved. Failures come back as false, and outputs for which no valid value was found
 * keep what the caller put in them.
 */
#include "browser/window_prefs.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "include/cef_command_line.h"
#include "include/views/cef_display.h"

namespace orvik {
namespace {

constexpr char kMainWindowRestore[] = "orvik_hybrid.window_restore";
constexpr char kMiniRemoteRestore[] = "mini_remote.window_restore";
constexpr char kApiTesterRestore[] = "api_tester.window_restore";
constexpr char kMiniRemoteFontSize[] = "mini_remote.font_size";
constexpr char kMiniRemoteNotesExpanded[] = "mini_remote.notes_expanded";
constexpr char kInitialShowStateSwitch[] = "initial-show-state";
constexpr char kStateKey[] = "state";
constexpr char kBoundsKey[] = "bounds";

// Read in both directions: by state when saving, by name when loading. Names must stay lower case,
// because ShowStateFromString lowers its input before comparing.
constexpr std::array<std::pair<cef_show_state_t, const char*>, 4> kShowStateNames = {{
    {CEF_SHOW_STATE_NORMAL, "normal"},
    {CEF_SHOW_STATE_MINIMIZED, "minimized"},
    {CEF_SHOW_STATE_MAXIMIZED, "maximized"},
    {CEF_SHOW_STATE_FULLSCREEN, "fullscreen"},
}};

const char* ShowStateName(cef_show_state_t state) {
  for (const auto& [value, name] : kShowStateNames) {
    if (value == state) return name;
  }
  return "";
}

// Holds a state but no bounds, so loading it yields the normal state and leaves the caller's
// bounds as they were.
CefRefPtr<CefValue> DefaultRestoreValue() {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetString(kStateKey, "normal");
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetDictionary(dict);
  return value;
}

// The error text from the preference manager is dropped; callers learn only whether the value was
// stored.
bool StorePreference(const std::string& name, CefRefPtr<CefValue> value) {
  CefRefPtr<CefPreferenceManager> manager = CefPreferenceManager::GetGlobalPreferenceManager();
  if (!manager) return false;
  CefString error;
  return manager->SetPreference(name, value, error);
}

CefRefPtr<CefValue> ReadPreference(const std::string& name) {
  CefRefPtr<CefPreferenceManager> manager = CefPreferenceManager::GetGlobalPreferenceManager();
  return manager ? manager->GetPreference(name) : nullptr;
}

// Moves an edge inside [start, start + length): the extent first shrinks to the length.
void FitSpan(int& position, int& extent, int start, int length) {
  // Shrinking first guarantees that the span fits, so moving one edge is enough afterwards. With
  // start 0 and length 1920, position 1800 and extent 400 reach 2200, so position becomes 1520;
  // extent 2500 at position 100 becomes 1920 at position 0.
  extent = std::min(extent, length);
  // Summed in 64 bits because stored positions can be any int, and position plus extent could
  // overflow one.
  const std::int64_t end = static_cast<std::int64_t>(start) + length;
  if (position < start) {
    position = start;
  } else if (static_cast<std::int64_t>(position) + extent >= end) {
    position = static_cast<int>(end - extent);
  }
}

}  // namespace

void WindowPrefs::RegisterPreferences(CefRawPtr<CefPreferenceRegistrar> registrar) {
  registrar->AddPreference(kMainWindowRestore, DefaultRestoreValue());
  registrar->AddPreference(kMiniRemoteRestore, DefaultRestoreValue());
  // The defaults carry the types that LoadMiniRemotePrefs checks for. A font size of 0 can only be
  // this default as far as SaveMiniRemoteFontSize is concerned, since that refuses values below 1.
  CefRefPtr<CefValue> font_size = CefValue::Create();
  font_size->SetInt(0);
  registrar->AddPreference(kMiniRemoteFontSize, font_size);
  CefRefPtr<CefValue> notes_expanded = CefValue::Create();
  notes_expanded->SetBool(false);
  registrar->AddPreference(kMiniRemoteNotesExpanded, notes_expanded);
}

std::string WindowPrefs::GetRestorePreferenceName(WindowKind kind) {
  switch (kind) {
    case WindowKindMiniRemote:
      return kMiniRemoteRestore;
    case WindowKindMain:
      return kMainWindowRestore;
    case WindowKindApiTester:
      return kApiTesterRestore;
    default:
      return {};
  }
}

CefRefPtr<CefValue> WindowPrefs::CreateRestoreValue(cef_show_state_t state,
                                                    const std::optional<CefRect>& bounds) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetString(kStateKey, ShowStateName(state));
  // Without bounds the key is left out entirely, which ParseRestoreValue accepts as a state with
  // no placement.
  if (bounds) {
    CefRefPtr<CefDictionaryValue> rect = CefDictionaryValue::Create();
    rect->SetInt("x", bounds->x);
    rect->SetInt("y", bounds->y);
    rect->SetInt("w", bounds->width);
    rect->SetInt("h", bounds->height);
    dict->SetDictionary(kBoundsKey, rect);
  }
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetDictionary(dict);
  return value;
}

bool WindowPrefs::ParseRestoreValue(CefRefPtr<CefValue> value, cef_show_state_t& state,
                                    std::optional<CefRect>& bounds) {
  if (!value || value->GetType() != VTYPE_DICTIONARY) return false;
  CefRefPtr<CefDictionaryValue> dict = value->GetDictionary();
  if (!dict || dict->GetType(kStateKey) != VTYPE_STRING) return false;
  std::optional<cef_show_state_t> parsed = ShowStateFromString(dict->GetString(kStateKey));
  if (!parsed) return false;
  // Written before the bounds are looked at: malformed bounds do not fail the parse, they are
  // merely ignored and the state still counts.
  state = *parsed;
  if (dict->GetType(kBoundsKey) == VTYPE_DICTIONARY) {
    CefRefPtr<CefDictionaryValue> rect = dict->GetDictionary(kBoundsKey);
    if (rect->GetType("x") == VTYPE_INT && rect->GetType("y") == VTYPE_INT &&
        rect->GetType("w") == VTYPE_INT && rect->GetType("h") == VTYPE_INT) {
      bounds = CefRect(rect->GetInt("x"), rect->GetInt("y"), rect->GetInt("w"), rect->GetInt("h"));
    }
  }
  return true;
}

std::optional<cef_show_state_t> WindowPrefs::ShowStateFromString(const std::string& text) {
  const std::string lower = ToLower(text);
  for (const auto& [value, name] : kShowStateNames) {
    if (lower == name) return value;
  }
  return std::nullopt;
}

bool WindowPrefs::LoadRestoreState(WindowKind kind, cef_show_state_t& state,
                                   std::optional<CefRect>& bounds) {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
  // The switch overrides the stored state and returns at once, leaving bounds untouched. A switch
  // value that names no known state is ignored and the preference is used.
  if (command_line && command_line->HasSwitch(kInitialShowStateSwitch)) {
    if (std::optional<cef_show_state_t> from_switch =
            ShowStateFromString(command_line->GetSwitchValue(kInitialShowStateSwitch))) {
      state = *from_switch;
      return true;
    }
  }
  const std::string name = GetRestorePreferenceName(kind);
  if (name.empty()) return false;
  // Parsed into a local first, so the caller receives the fitted rectangle and not the raw stored
  // one.
  std::optional<CefRect> stored;
  if (!ParseRestoreValue(ReadPreference(name), state, stored)) return false;
  if (stored) {
    CefRect rect = *stored;
    // The false argument says that the rectangle is not in pixel coordinates. If no display is
    // found, the stored bounds are passed on unfitted.
    if (CefRefPtr<CefDisplay> display = CefDisplay::GetDisplayMatchingBounds(rect, false)) {
      const CefRect work = display->GetWorkArea();
      // Both axes are fitted independently against the work area, which leaves out space reserved
      // by the system such as a taskbar.
      FitSpan(rect.x, rect.width, work.x, work.width);
      FitSpan(rect.y, rect.height, work.y, work.height);
    }
    bounds = rect;
  }
  return true;
}

bool WindowPrefs::SaveRestoreState(WindowKind kind, cef_show_state_t state,
                                   const std::optional<CefRect>& bounds) {
  if (kind == WindowKindOwnedPopup) return false;
  const std::string name = GetRestorePreferenceName(kind);
  if (name.empty()) return false;
  return StorePreference(name, CreateRestoreValue(state, bounds));
}

// The two settings are read independently: one may be written to its output even though the result
// is false because the other was missing or had another type.
bool WindowPrefs::LoadMiniRemotePrefs(int& font_size, bool& notes_expanded) {
  bool have_font_size = false;
  bool have_notes = false;
  CefRefPtr<CefValue> font = ReadPreference(kMiniRemoteFontSize);
  if (font && font->GetType() == VTYPE_INT) {
    font_size = font->GetInt();
    have_font_size = true;
  }
  CefRefPtr<CefValue> notes = ReadPreference(kMiniRemoteNotesExpanded);
  if (notes && notes->GetType() == VTYPE_BOOL) {
    notes_expanded = notes->GetBool();
    have_notes = true;
  }
  return have_font_size && have_notes;
}

// Stores both settings despite the name. The second store is attempted even when the first fails,
// so a false result can still mean that one of them changed.
bool WindowPrefs::SaveMiniRemoteFontSize(int font_size, bool notes_expanded) {
  if (font_size < 1) return false;
  CefRefPtr<CefValue> font = CefValue::Create();
  font->SetInt(font_size);
  const bool font_stored = StorePreference(kMiniRemoteFontSize, font);
  CefRefPtr<CefValue> notes = CefValue::Create();
  notes->SetBool(notes_expanded);
  const bool notes_stored = StorePreference(kMiniRemoteNotesExpanded, notes);
  return font_stored && notes_stored;
}

}  // namespace orvik
