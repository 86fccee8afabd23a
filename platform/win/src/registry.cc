// The registry in one JSON file per hive.
#include "win/registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "../testing/registry_testing.h"
#include "runtime_folder.h"
#include "utf_internal.h"
#include "win/error.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvik_win_internal::Utf8ToWide;
using orvik_win_internal::WideToUtf8;

// The processor key of the hardware description, answered from the machine when not stored.
constexpr char kProcessorKey[] = "hardware\\description\\system\\centralprocessor\\0";
// Kept in lower case because FindValue compares it with a name that its callers have already
// passed through Lower.
constexpr char kProcessorName[] = "processornamestring";

// What an opened handle stands for. The hive is also the base name of its JSON file, and an empty
// path means the root of the hive. No values are held here, so every query goes back to the file.
struct OpenKey {
  std::string hive;
  std::string path;  // lower case, "\"-separated, no leading or trailing "\"
};

// Shared by all the Reg functions and guarded by mutex. The entry points take the lock and the
// helpers below rely on it; a helper that locked again would deadlock, as std::mutex is not
// recursive.
struct State {
  std::mutex mutex;
  std::optional<fs::path> folder;
  std::map<HKEY, OpenKey> keys;
  // Counts up and is not wound back on close, so a closed handle stays unknown to Resolve instead
  // of naming a key opened later.
  ULONG_PTR next = 0x1000;
};

// Allocated once and not deleted, so the registry still works while other static objects are being
// destroyed at exit.
State& S() {
  static State* state = new State();
  return *state;
}

// Works byte by byte on UTF-8. Taking each byte as unsigned char matters because std::tolower is
// undefined for negative values, which bytes from 0x80 up could otherwise become.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Gives each key one spelling, so that paths can be compared as plain strings. For example
// "/Software\\View/" becomes "software\view": the leading separator is skipped because out is
// empty, the doubled one because out already ends in one, and the last is popped after the loop.
std::string Normalize(const std::string& path) {
  std::string out;
  for (char c : Lower(path)) {
    if (c == '/') c = '\\';
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// Expects base to be normalized already. A null or empty sub_key yields base itself, so opening
// with one gives a second handle to the same key.
std::string Join(const std::string& base, LPCWSTR sub_key) {
  const std::string sub = sub_key ? Normalize(WideToUtf8(sub_key)) : std::string();
  if (base.empty()) return sub;
  return sub.empty() ? base : base + "\\" + sub;
}

// Worked out anew on each call: the folder from SetRegistryFolder wins, then the environment in
// the order below. It reads shared state, so the mutex must be held.
fs::path Folder() {
  if (S().folder) return *S().folder;
  if (const char* root = std::getenv("ORVIK_REGISTRY_ROOT"); root && *root) return root;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) return fs::path(config) / "orvik-registry";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/tmp") / ".config" / "orvik-registry";
}

// The top-level object maps a full key path to an object of its values, with no nesting of keys. A
// missing file, a parse error and a non-object document all read as an empty hive.
json LoadHive(const std::string& hive) {
  std::ifstream in(Folder() / (hive + ".json"));
  if (!in) return json::object();
  try {
    json value = json::parse(in);
    return value.is_object() ? value : json::object();
  } catch (const json::exception&) {
    return json::object();
  }
}

// Writes the whole hive, not just the changed key. The error code only keeps create_directories
// from throwing; if the folder can't be made, the result of the write reports it.
bool SaveHive(const std::string& hive, const json& value) {
  std::error_code ec;
  fs::create_directories(Folder(), ec);
  return orvik_win_internal::WriteFileAtomically((Folder() / (hive + ".json")).string(), value.dump(1));
}

// The hive and path of a handle (predefined or opened); false for an unknown handle.
bool Resolve(HKEY key, OpenKey* out) {
  // Predefined keys have no entry in the table and resolve to the empty path, the root of their
  // hive.
  if (key == HKEY_CURRENT_USER) {
    *out = {"HKEY_CURRENT_USER", ""};
    return true;
  }
  if (key == HKEY_LOCAL_MACHINE) {
    *out = {"HKEY_LOCAL_MACHINE", ""};
    return true;
  }
  auto it = S().keys.find(key);
  if (it == S().keys.end()) return false;
  *out = it->second;
  return true;
}

bool IsMachineProcessorKey(const OpenKey& key) {
  return key.hive == "HKEY_LOCAL_MACHINE" && key.path == kProcessorKey;
}

bool KeyExists(const json& hive, const OpenKey& key) {
  if (key.path.empty()) return true;
  if (key.hive == "HKEY_LOCAL_MACHINE" && std::string(kProcessorKey).rfind(key.path, 0) == 0) return true;
  // Parent keys need no entry of their own: a stored "software\orvik\view" makes "software\orvik"
  // exist. The added separator stops "software\orv" from matching it.
  const std::string prefix = key.path + "\\";
  for (const auto& [name, _] : hive.items()) {
    if (name == key.path || name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Takes the first "model name" line that has a colon and returns the text after it. Gives nullopt
// when the file can't be read or has no such line, and the value then counts as not found.
std::optional<std::string> MachineProcessorName() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(colon + 1);
    // If only blanks follow the colon, the search gives npos and erase empties the name.
    name.erase(0, name.find_first_not_of(" \t"));
    return name;
  }
  return std::nullopt;
}

// A stored value: {"type": n, "data": text for strings, number for DWORD, hex for the rest}.
std::optional<json> FindValue(const json& hive, const OpenKey& key, const std::string& name) {
  auto it = hive.find(key.path);
  if (it != hive.end()) {
    auto value = it->find(name);
    if (value != it->end()) return *value;
  }
  // Reached only when nothing is stored under this name, so a stored value overrides the one read
  // from the machine.
  if (IsMachineProcessorKey(key) && name == kProcessorName) {
    if (auto processor = MachineProcessorName()) return json{{"type", REG_SZ}, {"data", *processor}};
  }
  return std::nullopt;
}

// Two digits per byte, high half first: the bytes 0x0A 0xFF become "0aff". FromHex reverses this.
std::string ToHex(const BYTE* data, DWORD size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (DWORD i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string FromHex(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// The bytes the caller receives for a stored value.
std::string Bytes(const json& value) {
  const DWORD type = value.value("type", 0u);
  if (type == REG_SZ) {
    std::wstring text = Utf8ToWide(value.value("data", std::string()));
    // RegSetValueExW stores text without its terminator, so it is put back here and counted in the
    // size. With a 4-byte wchar_t, "ab" comes to 12 bytes.
    text.push_back(L'\0');
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
  }
  if (type == REG_DWORD) {
    const DWORD number = value.value("data", 0u);
    return std::string(reinterpret_cast<const char*>(&number), sizeof(number));
  }
  return FromHex(value.value("data", std::string()));
}

// Sizes are in bytes. With null data the caller learns the size needed; a buffer that is too small
// gets the same answer with ERROR_MORE_DATA and no data copied. A 12-byte value and a size of 8
// set size to 12. The type is filled in even then.
LSTATUS CopyOut(const json& value, LPDWORD type, void* data, LPDWORD size) {
  if (type) *type = value.value("type", 0u);
  const std::string bytes = Bytes(value);
  if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  if (!data) {
    *size = static_cast<DWORD>(bytes.size());
    return ERROR_SUCCESS;
  }
  if (*size < bytes.size()) {
    *size = static_cast<DWORD>(bytes.size());
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, bytes.data(), bytes.size());
  *size = static_cast<DWORD>(bytes.size());
  return ERROR_SUCCESS;
}

// Each call makes a new handle, even for a path already open, so each one needs its own
// RegCloseKey.
HKEY AddKey(OpenKey key) {
  HKEY handle = reinterpret_cast<HKEY>(S().next++);
  S().keys.emplace(handle, std::move(key));
  return handle;
}

}  // namespace

// Existence is checked only here, at opening. On failure result is left untouched, and the options
// and access rights have no effect.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD /*options*/, REGSAM /*desired*/, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(S().mutex);
  OpenKey base;
  if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
  OpenKey opened{base.hive, Join(base.path, sub_key)};
  if (!KeyExists(LoadHive(opened.hive), opened)) return ERROR_FILE_NOT_FOUND;
  *result = AddKey(std::move(opened));
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD /*reserved*/, LPWSTR /*class_name*/, DWORD /*options*/,
                        REGSAM /*desired*/, LPSECURITY_ATTRIBUTES /*security*/, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(S().mutex);
  OpenKey base;
  if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
  OpenKey opened{base.hive, Join(base.path, sub_key)};
  json hive = LoadHive(opened.hive);
  // Must be taken before the entry is added below, since it decides the disposition.
  const bool existed = KeyExists(hive, opened);
  if (!existed) {
    // An empty object is enough for KeyExists to find a key without values. It is saved before a
    // handle is issued, so a failed write leaves no open key behind.
    hive[opened.path] = json::object();
    if (!SaveHive(opened.hive, hive)) return ERROR_ACCESS_DENIED;
  }
  if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *result = AddKey(std::move(opened));
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD /*reserved*/, LPDWORD type, LPBYTE data,
                         LPDWORD size) {
  std::lock_guard<std::mutex> lock(S().mutex);
  OpenKey opened;
  if (!Resolve(key, &opened)) return ERROR_INVALID_HANDLE;
  // A null value name means the default value, stored under the empty name.
  const auto value = FindValue(LoadHive(opened.hive), opened, Lower(value_name ? WideToUtf8(value_name) : ""));
  if (!value) return ERROR_FILE_NOT_FOUND;
  return CopyOut(*value, type, data, size);
}

// Looks up key and value in one call without adding a handle to the table.
LSTATUS RegGetValueW(HKEY key, LPCWSTR sub_key, LPCWSTR value_name, DWORD flags, LPDWORD type, PVOID data,
                     LPDWORD size) {
  std::lock_guard<std::mutex> lock(S().mutex);
  OpenKey base;
  if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
  const OpenKey opened{base.hive, Join(base.path, sub_key)};
  const json hive = LoadHive(opened.hive);
  if (!KeyExists(hive, opened)) return ERROR_FILE_NOT_FOUND;
  const auto value = FindValue(hive, opened, Lower(value_name ? WideToUtf8(value_name) : ""));
  if (!value) return ERROR_FILE_NOT_FOUND;
  const DWORD stored = value->value("type", 0u);
  // RRF_RT_ANY is a mask of several bits, so all of them must be set; a plain non-zero test would
  // let RRF_RT_REG_SZ alone admit every type. Types other than strings and DWORDs pass only with
  // the full mask. A refusal comes before CopyOut, so the outputs stay unchanged.
  const bool allowed = (flags & RRF_RT_ANY) == RRF_RT_ANY || (stored == REG_SZ && (flags & RRF_RT_REG_SZ)) ||
                       (stored == REG_DWORD && (flags & RRF_RT_REG_DWORD));
  if (!allowed) return ERROR_UNSUPPORTED_TYPE;
  return CopyOut(*value, type, data, size);
}

// Null data is accepted only with size 0. The lock is held from loading to saving, so two threads
// can't overwrite each other's changes.
LSTATUS RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD /*reserved*/, DWORD type, const BYTE* data, DWORD size) {
  if (!data && size > 0) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(S().mutex);
  OpenKey opened;
  if (!Resolve(key, &opened)) return ERROR_INVALID_HANDLE;
  json value{{"type", type}};
  if (type == REG_SZ) {
    std::wstring text(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
    // Cuts at the first NUL, so text is stored alike whether or not the caller's size counted the
    // terminator.
    if (const std::size_t nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
    value["data"] = WideToUtf8(text);
  } else if (type == REG_DWORD && size == sizeof(DWORD)) {
    DWORD number = 0;
    std::memcpy(&number, data, sizeof(number));
    value["data"] = number;
  } else {
    value["data"] = ToHex(data, size);
  }
  json hive = LoadHive(opened.hive);
  // Creates the key's entry if it has none, as for a key that exists only through its subkeys.
  hive[opened.path][Lower(value_name ? WideToUtf8(value_name) : "")] = value;
  return SaveHive(opened.hive, hive) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Predefined keys close with success and stay usable. Closing an opened handle twice gives
// ERROR_INVALID_HANDLE the second time.
LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().keys.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace winstub::testing {

// Passing nullopt returns to the environment's choice. Open handles keep their hive and path, so
// they read from the new folder afterwards.
void SetRegistryFolder(std::optional<std::filesystem::path> folder) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().folder = std::move(folder);
}

}  // namespace winstub::testing
