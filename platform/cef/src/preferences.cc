// Preferences: registered names with typed defaults, set on the UI thread, persisted as JSON
// ("Local State" for the global ones, "Preferences" for the request context's), written through a
// temporary file and a rename so that a crash mid-write leaves the previous file intact.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "context_internal.h"
#include "internal_hooks.h"
#include "include/base/cef_logging.h"
#include "include/cef_preference.h"
#include "include/cef_request_context.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "testing/cef_test_control.h"

namespace {

using json = nlohmann::json;

// Levels 0 to 100 are converted and anything deeper becomes an empty value, which keeps a deeply
// nested preference or file from exhausting the stack in the conversions.
constexpr int kMaxDepth = 100;

// Types without a case here, binary among them, are written as null.
json ToJson(CefRefPtr<CefValue> v, int depth = 0) {
  if (!v || depth > kMaxDepth) return nullptr;
  switch (v->GetType()) {
    case VTYPE_BOOL:
      return v->GetBool();
    case VTYPE_INT:
      return v->GetInt();
    case VTYPE_DOUBLE:
      return v->GetDouble();
    case VTYPE_STRING:
      return v->GetString().ToString();
    case VTYPE_DICTIONARY: {
      json out = json::object();
      auto d = v->GetDictionary();
      CefDictionaryValue::KeyList keys;
      d->GetKeys(keys);
      for (auto& k : keys) out[k.ToString()] = ToJson(d->GetValue(k), depth + 1);
      return out;
    }
    case VTYPE_LIST: {
      json out = json::array();
      auto l = v->GetList();
      for (size_t i = 0; i < l->GetSize(); ++i) out.push_back(ToJson(l->GetValue(i), depth + 1));
      return out;
    }
    default:
      return nullptr;
  }
}

// Doesn't return null: for a JSON null or a value that is too deep, the result is the value as
// Create() made it, so callers can ask for its type without a check.
CefRefPtr<CefValue> FromJson(const json& j, int depth = 0) {
  CefRefPtr<CefValue> v = CefValue::Create();
  if (depth > kMaxDepth) return v;
  switch (j.type()) {
    case json::value_t::boolean:
      v->SetBool(j.get<bool>());
      break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: {
      // Unsigned numbers are compared as unsigned, since 18446744073709551615 read as int64_t
      // would be -1. So 2147483647 becomes an int and 2147483648 a double.
      if (j.is_number_unsigned() ? j.get<std::uint64_t>() <= 0x7FFFFFFFu
                                 : (j.get<std::int64_t>() >= INT32_MIN && j.get<std::int64_t>() <= INT32_MAX))
        v->SetInt(static_cast<int>(j.get<std::int64_t>()));
      else
        v->SetDouble(j.get<double>());
      break;
    }
    case json::value_t::number_float:
      v->SetDouble(j.get<double>());
      break;
    case json::value_t::string:
      v->SetString(j.get<std::string>());
      break;
    case json::value_t::object: {
      auto d = CefDictionaryValue::Create();
      for (auto it = j.begin(); it != j.end(); ++it) d->SetValue(it.key(), FromJson(it.value(), depth + 1));
      v->SetDictionary(d);
      break;
    }
    case json::value_t::array: {
      auto l = CefListValue::Create();
      for (size_t i = 0; i < j.size(); ++i) l->SetValue(i, FromJson(j[i], depth + 1));
      v->SetList(l);
      break;
    }
    default:
      break;
  }
  return v;
}

// Guards g_write_hook and is held while the hook runs, so a hook that calls SetPreferenceWriteHook
// would deadlock.
std::mutex g_hook_mutex;
std::function<void(const std::string&)> g_write_hook;

// On false the temporary file has been removed where one was opened, and `path` is unchanged. The
// temporary name is fixed, so two calls for the same path must not overlap; PrefStore ensures this
// with write_mutex_.
bool WriteAtomically(const std::string& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::path p(path);
  std::filesystem::create_directories(p.parent_path(), ec);
  std::string tmp = path + ".tmp";
  // O_TRUNC empties a temporary file left by an interrupted run. A newly created file is readable
  // and writable by its owner alone.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    // write() may take fewer bytes than offered, so the loop goes on from `done`; an interrupted
    // call is simply repeated.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file. close() stands first in the next expression so that it also runs after a
  // failed fsync.
  bool ok = fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  {
    // The hook sees the finished temporary file while the old one is still in place under its
    // final name.
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    if (g_write_hook) g_write_hook(tmp);
  }
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  // Syncing the directory makes the rename itself durable. A failure here is ignored, as the new
  // file is already in place.
  int dir = open(p.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

// One preference file and its registered names. The order of use is Load, Add for each name,
// EndRegistration, then Get and Set, and at the end Write and Reset. `mutex_` guards the values
// and flags; `write_mutex_` is held around the disk work, so readers don't wait for it.
class PrefStore {
 public:
  explicit PrefStore(const char* file_name) : file_name_(file_name) {}

  // Starts over and opens registration. An empty folder keeps the preferences in memory only,
  // since Set and Write do nothing on disk without a path. A file that can't be opened counts as
  // no stored values.
  void Load(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    prefs_.clear();
    stored_ = json::object();
    path_ = folder.empty() ? std::string() : folder + "/" + file_name_;
    registration_open_ = true;
    if (path_.empty()) return;
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With exceptions turned off, a syntax error gives a discarded value. The path stays set in
    // that case, so the next write replaces the unreadable file.
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      LOG(ERROR) << "Ignoring unreadable preferences file " << path_;
      return;
    }
    stored_ = std::move(parsed);
  }

  // Registers a name once, with a private copy of its default, and claims the value the file held
  // for it. False means an empty name, no default, closed registration or a duplicate.
  bool Add(const CefString& name, CefRefPtr<CefValue> default_value) {
    if (name.empty() || !default_value) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!registration_open_) return false;
    std::string key = name.ToString();
    if (prefs_.count(key)) return false;
    Pref pref;
    pref.default_value = default_value->Copy();
    // A double preference also accepts a whole number: a stored 2 is read as an int and converted,
    // where a plain comparison of types would drop it.
    auto it = stored_.find(key);
    if (it != stored_.end()) {
      CefRefPtr<CefValue> v = FromJson(*it);
      // A stored value of another type than the default is not trusted.
      if (v->GetType() == pref.default_value->GetType())
        pref.value = v;
      else if (pref.default_value->GetType() == VTYPE_DOUBLE && v->GetType() == VTYPE_INT)
        pref.value = FromDouble(v->GetDouble());
      else
        LOG(WARNING) << "Dropping stored preference " << key << " of the wrong type";
      // Erased whether it was accepted or not, so `stored_` ends up with unclaimed names only and
      // Write can't bring a dropped value back.
      stored_.erase(it);
    }
    prefs_.emplace(key, std::move(pref));
    return true;
  }

  void EndRegistration() {
    std::lock_guard<std::mutex> lock(mutex_);
    registration_open_ = false;
  }

  bool Has(const CefString& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return prefs_.count(name.ToString()) != 0;
  }

  // Null means the name isn't registered. Callers get a copy, as changes to the stored object
  // would bypass both the mutex and the type check.
  CefRefPtr<CefValue> Get(const CefString& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = prefs_.find(name.ToString());
    if (it == prefs_.end()) return nullptr;
    return (it->second.value ? it->second.value : it->second.default_value)->Copy();
  }

  CefRefPtr<CefDictionaryValue> GetAll(bool include_defaults) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto d = CefDictionaryValue::Create();
    for (auto& [key, pref] : prefs_) {
      if (pref.value)
        d->SetValue(key, pref.value->Copy());
      else if (include_defaults)
        d->SetValue(key, pref.default_value->Copy());
    }
    return d;
  }

  // Type checking is strict here: a preference with default 1.5 refuses an int 2, although Add
  // converts one from the file. `error` is set only together with a false result.
  bool Set(const CefString& name, CefRefPtr<CefValue> value, CefString& error) {
    if (!CefCurrentlyOn(TID_UI)) {
      error = "Called on the wrong thread";
      return false;
    }
    {
      // The lock has to end with this block: when posting fails, Write runs directly and locks the
      // same non-recursive mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = prefs_.find(name.ToString());
      if (it == prefs_.end()) {
        error = "Trying to modify an unregistered preference";
        return false;
      }
      if (!value || value->GetType() == VTYPE_NULL || value->GetType() == VTYPE_INVALID) {
        it->second.value = nullptr;  // back to the default
      } else if (value->GetType() != it->second.default_value->GetType()) {
        error = "Wrong type for preference";
        return false;
      } else {
        it->second.value = value->Copy();
      }
      // A pending write takes its snapshot when it runs, so it includes this change as well. Three
      // calls to Set before that lead to one write of the file.
      if (path_.empty() || write_scheduled_) return true;
      write_scheduled_ = true;
    }
    // Written on a background thread, as the browser commits its preference files.
    if (!CefPostTask(TID_FILE_BACKGROUND, base::BindOnce(&PrefStore::Write, base::Unretained(this)))) Write();
    return true;
  }

  void Write() {
    std::string path;
    std::string text;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Cleared under the same lock as the snapshot below: a Set that comes later finds the flag
      // down and schedules a write of its own.
      write_scheduled_ = false;
      if (path_.empty()) return;
      path = path_;
      json out = stored_;  // entries nobody registered this run are kept
      // Defaults are not written. A preference set back to its default disappears from the file,
      // and a default changed in the program takes effect on the next run.
      for (auto& [key, pref] : prefs_)
        if (pref.value) out[key] = ToJson(pref.value);
      text = out.dump(2);
    }
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (!WriteAtomically(path, text)) LOG(ERROR) << "Unable to write preferences file " << path;
  }

  // With the path cleared, a Write task still waiting in the queue finds nothing to do.
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    prefs_.clear();
    stored_ = json::object();
    path_.clear();
    registration_open_ = false;
    write_scheduled_ = false;
  }

 private:
  static CefRefPtr<CefValue> FromDouble(double d) {
    CefRefPtr<CefValue> v = CefValue::Create();
    v->SetDouble(d);
    return v;
  }
  struct Pref {
    // Not null, as Add refuses a missing default; Get and Set rely on that.
    CefRefPtr<CefValue> default_value;
    CefRefPtr<CefValue> value;  // null: the default
  };
  const char* const file_name_;
  std::mutex mutex_;
  std::mutex write_mutex_;
  std::string path_;
  std::map<std::string, Pref> prefs_;
  json stored_ = json::object();
  bool registration_open_ = false;
  bool write_scheduled_ = false;
};

// The store is not destroyed, so the unretained pointer in the task posted by Set stays valid.
PrefStore& GlobalStore() {
  static auto* s = new PrefStore("Local State");
  return *s;
}
PrefStore& ContextStore() {
  static auto* s = new PrefStore("Preferences");
  return *s;
}

class RegistrarImpl : public CefPreferenceRegistrar {
 public:
  explicit RegistrarImpl(PrefStore& store) : store_(store) {}
  bool AddPreference(const CefString& name, CefRefPtr<CefValue> default_value) override {
    return store_.Add(name, default_value);
  }

 private:
  PrefStore& store_;
};

// Holds no state of its own, so any number of instances show the same global store.
class PreferenceManagerImpl : public CefPreferenceManager {
 public:
  bool HasPreference(const CefString& name) override { return GlobalStore().Has(name); }
  CefRefPtr<CefValue> GetPreference(const CefString& name) override { return GlobalStore().Get(name); }
  CefRefPtr<CefDictionaryValue> GetAllPreferences(bool include_defaults) override {
    return GlobalStore().GetAll(include_defaults);
  }
  bool CanSetPreference(const CefString& name) override { return GlobalStore().Has(name); }
  bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) override {
    return GlobalStore().Set(name, value, error);
  }
  IMPLEMENT_REFCOUNTING(PreferenceManagerImpl);
};

class RequestContextImpl : public CefRequestContext {
 public:
  bool HasPreference(const CefString& name) override { return ContextStore().Has(name); }
  CefRefPtr<CefValue> GetPreference(const CefString& name) override { return ContextStore().Get(name); }
  CefRefPtr<CefDictionaryValue> GetAllPreferences(bool include_defaults) override {
    return ContextStore().GetAll(include_defaults);
  }
  bool CanSetPreference(const CefString& name) override { return ContextStore().Has(name); }
  bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) override {
    return ContextStore().Set(name, value, error);
  }
  // GetGlobalContext makes a new object on each call, so identity can't be judged by comparing
  // pointers; any context that calls itself global is the same one.
  bool IsSame(CefRefPtr<CefRequestContext> other) override { return other && other->IsGlobal(); }
  bool IsGlobal() override { return true; }
  CefRefPtr<CefRequestContextHandler> GetHandler() override { return nullptr; }
  CefString GetCachePath() override { return cef_internal::CurrentSettings().cache_path; }
  IMPLEMENT_REFCOUNTING(RequestContextImpl);
};

// With root "/r" and cache "/r/c", the global file goes to "/r" and the context's to "/r/c". If
// only one of the two is set, both files share that folder under different names.
std::string FolderOf(const CefString& primary, const CefString& fallback) {
  return cef_internal::ToFsPath(primary.empty() ? fallback : primary);
}

}  // namespace

namespace cef_internal {

std::string GlobalPrefsPath(const CefSettings& settings) {
  std::string folder = FolderOf(settings.root_cache_path, settings.cache_path);
  // The name must match the one given to the store in GlobalStore, which builds its path
  // separately; the same holds for ContextPrefsPath and ContextStore.
  return folder.empty() ? folder : folder + "/Local State";
}

std::string ContextPrefsPath(const CefSettings& settings) {
  std::string folder = FolderOf(settings.cache_path, settings.root_cache_path);
  return folder.empty() ? folder : folder + "/Preferences";
}

// Has to run before the registrars are used, because Load is what opens registration.
void LoadPreferences(const CefSettings& settings) {
  GlobalStore().Load(FolderOf(settings.root_cache_path, settings.cache_path));
  ContextStore().Load(FolderOf(settings.cache_path, settings.root_cache_path));
}

CefPreferenceRegistrar* GlobalRegistrar() {
  static RegistrarImpl registrar(GlobalStore());
  return &registrar;
}

CefPreferenceRegistrar* ContextRegistrar() {
  static RegistrarImpl registrar(ContextStore());
  return &registrar;
}

void EndPreferenceRegistration() {
  GlobalStore().EndRegistration();
  ContextStore().EndRegistration();
}

// Writes on the calling thread instead of posting, and does so before Reset clears the paths that
// Write needs.
void SavePreferencesAndReset() {
  GlobalStore().Write();
  ContextStore().Write();
  GlobalStore().Reset();
  ContextStore().Reset();
}

}  // namespace cef_internal

CefRefPtr<CefPreferenceManager> CefPreferenceManager::GetGlobalPreferenceManager() {
  return new PreferenceManagerImpl;
}

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
  // Null until initialisation is done, so callers have to check the result.
  return cef_internal::IsInitialized() ? new RequestContextImpl : nullptr;
}

namespace cef_testing {

// An empty function removes the hook. The call waits for a hook that is running.
void SetPreferenceWriteHook(std::function<void(const std::string& temp_path)> hook) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  g_write_hook = std::move(hook);
}

}  // namespace cef_testing
