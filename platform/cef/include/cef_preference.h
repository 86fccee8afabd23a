// Preferences: names registered with a default value, typed values, persisted across runs.
#pragma once

#include "include/cef_base.h"
#include "include/cef_values.h"

class CefPreferenceRegistrar : public CefBaseScoped {
 public:
  // Registers a name with its default (which fixes its type). False for a name registered already,
  // an empty name or a missing default.
  virtual bool AddPreference(const CefString& name, CefRefPtr<CefValue> default_value) = 0;
};

class CefPreferenceManager : public virtual CefBaseRefCounted {
 public:
  // The browser-wide preferences (registered with CEF_PREFERENCES_TYPE_GLOBAL).
  static CefRefPtr<CefPreferenceManager> GetGlobalPreferenceManager();

  virtual bool HasPreference(const CefString& name) = 0;
  // A copy of the value (the default when never set); null for an unregistered name.
  virtual CefRefPtr<CefValue> GetPreference(const CefString& name) = 0;
  virtual CefRefPtr<CefDictionaryValue> GetAllPreferences(bool include_defaults) = 0;
  virtual bool CanSetPreference(const CefString& name) = 0;
  // Sets the value (null restores the default). Fails, with the reason in `error`, off the UI
  // thread, for an unregistered name and for a value of another type than the default.
  virtual bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) = 0;
};
