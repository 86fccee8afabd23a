// State of the embedded browser shared between its parts.
#pragma once

#include <string>

#include "include/cef_app.h"

namespace cef_internal {

// The folder for the global preferences ("Local State") and for the request context's
// ("Preferences"): root_cache_path or cache_path, as file-system paths.
std::string GlobalPrefsPath(const CefSettings& settings);
std::string ContextPrefsPath(const CefSettings& settings);

// Preference stores (preferences.cc).
void LoadPreferences(const CefSettings& settings);
CefPreferenceRegistrar* GlobalRegistrar();
CefPreferenceRegistrar* ContextRegistrar();
void EndPreferenceRegistration();
// Writes both stores and drops them.
void SavePreferencesAndReset();

// "\" becomes "/": settings carry Windows-form paths.
std::string ToFsPath(const CefString& path);

}  // namespace cef_internal
