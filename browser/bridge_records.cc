/*
 * Converts the bridge's records to CEF dictionaries and back, and vectors to CEF lists and back.
 * Writing puts every field under its key; reading goes through small helpers that touch a field
 * only when its key is there, so a partial dictionary updates a record in place. Device states,
 * the floating flag and the client list depart from this and are replaced or reset when their
 * entry is present. Both directions use the same key constants and nesting, and a change to one
 * side needs the same change on the other.
 */
#include "browser/bridge_records.h"

#include "browser/app_constants.h"

namespace client {

using namespace orvik;

std::string AuthorizationStatusName(int code) {
  switch (code) {
    case 1:
      return "restricted";
    case 2:
      return "denied";
    case 3:
      return "authorized";
    default:
      return "notDetermined";
  }
}

std::string VirtualCameraStatusName(int code) {
  // The position in the table is the code, so entries must not be reordered: 3 gives "installed",
  // while -1 and 8, just outside the table, fall through to "error".
  static const char* const kNames[] = {"notInstalled", "notInstallable", "awaitingUserApproval", "installed",
                                       "installing",   "needsUpdate",    "needsReboot",          "uninstalling"};
  if (code >= 0 && code < static_cast<int>(std::size(kNames))) return kNames[code];
  return "error";
}

CefRefPtr<CefDictionaryValue> AuthorizationState::ToDictionary() const {
  auto dict = CefDictionaryValue::Create();
  dict->SetInt(kRawStateKey, rawState);
  dict->SetString(kDescriptionKey, description);
  dict->SetString(kAdditionalInfoKey, additionalInfo);
  return dict;
}

CefRefPtr<CefDictionaryValue> HardwareInfo::ToDictionary() const {
  auto dict = CefDictionaryValue::Create();
  dict->SetString(kCpuArchKey, cpuArch);
  dict->SetString(kCpuCoresKey, cpuCores);
  dict->SetString(kGpuNameKey, gpuName);
  dict->SetString(kMemoryKey, memory);
  dict->SetString(kModelKey, model);
  dict->SetString(kOsKey, os);
  dict->SetString(kOsVersionKey, osVersion);
  return dict;
}

CefRefPtr<CefDictionaryValue> AppCapabilities::ToDictionary() const {
  auto dict = CefDictionaryValue::Create();
  dict->SetBool(kNativeSegKey, nativeSeg);
  dict->SetBool(kSupportsWebMiniRemoteKey, supportsWebMiniRemote);
  // Each device state sits one level deeper than the other entries, as {"camera":
  // {"authorization": {...}}}; ReadDevice unwraps the same two levels.
  auto camera_dict = CefDictionaryValue::Create();
  camera_dict->SetDictionary(kAuthorizationKey, camera.ToDictionary());
  dict->SetDictionary(kCameraKey, camera_dict);
  auto microphone_dict = CefDictionaryValue::Create();
  microphone_dict->SetDictionary(kAuthorizationKey, microphone.ToDictionary());
  dict->SetDictionary(kMicrophoneKey, microphone_dict);
  dict->SetDictionary(kHardwareInfoKey, hardwareInfo.ToDictionary());
  return dict;
}

CefRefPtr<CefDictionaryValue> MainAppWindowState::ToDictionary() const {
  auto window = CefDictionaryValue::Create();
  window->SetBool(kIsFloatingKey, isFloating);
  auto dict = CefDictionaryValue::Create();
  dict->SetDictionary(kMainAppWindowKey, window);
  return dict;
}

CefRefPtr<CefDictionaryValue> VirtualCameraStatusInfo::ToDictionary() const {
  auto dict = CefDictionaryValue::Create();
  dict->SetInt(kRawStateKey, rawState);
  dict->SetString(kDescriptionKey, description);
  dict->SetString(kAdditionalInfoKey, additionalInfo);
  return dict;
}

CefRefPtr<CefDictionaryValue> VirtualCameraState::ToDictionary() const {
  auto dict = CefDictionaryValue::Create();
  dict->SetDictionary(kStateKey, state.ToDictionary());
  // An empty list is written too, so that a reader clears its own clients instead of keeping the
  // old ones.
  dict->SetList(kClientsKey, StringVectorToList(clients));
  return dict;
}

CefRefPtr<CefDictionaryValue> ApiVersion::ToDictionary() const {
  auto dict = CefDictionaryValue::Create();
  dict->SetInt(kMajorKey, major);
  dict->SetInt(kMinorKey, minor);
  dict->SetInt(kPatchKey, patch);
  return dict;
}

namespace {

// Tests for presence and not for type: a key that holds something other than text still overwrites
// the field, with empty text.
void ReadString(CefRefPtr<CefDictionaryValue> dict, const char* key, std::string& field) {
  if (dict->HasKey(key)) field = dict->GetString(key).ToString();
}
void ReadInt(CefRefPtr<CefDictionaryValue> dict, const char* key, int& field) {
  if (dict->HasKey(key)) field = dict->GetInt(key);
}
void ReadBool(CefRefPtr<CefDictionaryValue> dict, const char* key, bool& field) {
  if (dict->HasKey(key)) field = dict->GetBool(key);
}

// A device entry ("camera", "microphone") of the capabilities dictionary.
void ReadDevice(CefRefPtr<CefDictionaryValue> dict, const char* key, AuthorizationState& state) {
  if (!dict->HasKey(key)) return;
  CefRefPtr<CefDictionaryValue> device = dict->GetDictionary(key);
  // A device entry that is not a dictionary, or has no authorization, leaves the state as it was.
  if (!device || !device->HasKey(kAuthorizationKey)) return;
  // Reading into a default state keeps old values from mixing with new ones. If the camera was 3
  // "authorized" and the entry holds only the code 2, the result is 2 with an empty description,
  // not 2 "authorized". An authorization that is not a dictionary resets the state to the
  // defaults.
  AuthorizationState fresh;
  fresh.FromDictionary(device->GetDictionary(kAuthorizationKey));
  state = fresh;
}

// Sizes the list first, so that each call of `set` fills the slot with the same index as in the
// vector. The setter is a parameter because CEF has a separate one for each type.
template <typename T, typename Set>
CefRefPtr<CefListValue> VectorToList(const std::vector<T>& values, Set set) {
  auto list = CefListValue::Create();
  list->SetSize(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) set(list, i, values[i]);
  return list;
}

// Skips entries of another type, so positions may shift: [1, "x", 4] read as integers gives {1,
// 4}. No list gives an empty vector.
template <typename T, typename Get>
std::vector<T> ListToVector(CefRefPtr<CefListValue> list, CefValueType type, Get get) {
  std::vector<T> out;
  if (!list) return out;
  out.reserve(list->GetSize());
  for (std::size_t i = 0; i < list->GetSize(); ++i)
    if (list->GetType(i) == type) out.push_back(get(list, i));
  return out;
}

}  // namespace

// The description is taken from the dictionary and not derived from the code, so the two are sure
// to agree only when both keys come together.
void AuthorizationState::FromDictionary(CefRefPtr<CefDictionaryValue> dict) {
  if (!dict) return;
  ReadInt(dict, kRawStateKey, rawState);
  ReadString(dict, kDescriptionKey, description);
  ReadString(dict, kAdditionalInfoKey, additionalInfo);
}

void HardwareInfo::FromDictionary(CefRefPtr<CefDictionaryValue> dict) {
  if (!dict) return;
  ReadString(dict, kCpuArchKey, cpuArch);
  ReadString(dict, kCpuCoresKey, cpuCores);
  ReadString(dict, kGpuNameKey, gpuName);
  ReadString(dict, kMemoryKey, memory);
  ReadString(dict, kModelKey, model);
  ReadString(dict, kOsKey, os);
  ReadString(dict, kOsVersionKey, osVersion);
}

void AppCapabilities::FromDictionary(CefRefPtr<CefDictionaryValue> dict) {
  if (!dict) return;
  ReadBool(dict, kNativeSegKey, nativeSeg);
  ReadBool(dict, kSupportsWebMiniRemoteKey, supportsWebMiniRemote);
  ReadDevice(dict, kCameraKey, camera);
  ReadDevice(dict, kMicrophoneKey, microphone);
  // Hardware details are merged field by field into the present ones, unlike the device states
  // above.
  if (dict->HasKey(kHardwareInfoKey)) hardwareInfo.FromDictionary(dict->GetDictionary(kHardwareInfoKey));
}

void MainAppWindowState::FromDictionary(CefRefPtr<CefDictionaryValue> dict) {
  if (!dict || !dict->HasKey(kMainAppWindowKey)) return;
  CefRefPtr<CefDictionaryValue> window = dict->GetDictionary(kMainAppWindowKey);
  // An entry that is not a dictionary reads as null and also gives false.
  isFloating = window ? window->GetBool(kIsFloatingKey) : false;
}

void VirtualCameraStatusInfo::FromDictionary(CefRefPtr<CefDictionaryValue> dict) {
  if (!dict) return;
  ReadInt(dict, kRawStateKey, rawState);
  ReadString(dict, kDescriptionKey, description);
  ReadString(dict, kAdditionalInfoKey, additionalInfo);
}

void VirtualCameraState::FromDictionary(CefRefPtr<CefDictionaryValue> dict) {
  if (!dict) return;
  if (dict->HasKey(kStateKey)) state.FromDictionary(dict->GetDictionary(kStateKey));
  // The status above is merged key by key, but the list is replaced: a "clients" entry that is not
  // a list leaves it empty.
  if (dict->HasKey(kClientsKey)) clients = ListToStringVector(dict->GetList(kClientsKey));
}

CefRefPtr<CefListValue> IntVectorToList(std::vector<int> values) {
  return VectorToList(values, [](auto& l, std::size_t i, int v) { l->SetInt(i, v); });
}
CefRefPtr<CefListValue> DoubleVectorToList(std::vector<double> values) {
  return VectorToList(values, [](auto& l, std::size_t i, double v) { l->SetDouble(i, v); });
}
CefRefPtr<CefListValue> StringVectorToList(std::vector<std::string> values) {
  return VectorToList(values, [](auto& l, std::size_t i, const std::string& v) { l->SetString(i, v); });
}
// Does the same as VectorToList, written out for std::vector<bool>, whose elements are packed bits
// reached through a proxy that converts to bool.
CefRefPtr<CefListValue> BoolVectorToList(std::vector<bool> values) {
  auto list = CefListValue::Create();
  list->SetSize(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) list->SetBool(i, values[i]);
  return list;
}

std::vector<int> ListToIntVector(CefRefPtr<CefListValue> list) {
  return ListToVector<int>(list, VTYPE_INT, [](auto& l, std::size_t i) { return l->GetInt(i); });
}
std::vector<double> ListToDoubleVector(CefRefPtr<CefListValue> list) {
  return ListToVector<double>(list, VTYPE_DOUBLE, [](auto& l, std::size_t i) { return l->GetDouble(i); });
}
std::vector<std::string> ListToStringVector(CefRefPtr<CefListValue> list) {
  return ListToVector<std::string>(list, VTYPE_STRING,
                                   [](auto& l, std::size_t i) { return l->GetString(i).ToString(); });
}
std::vector<bool> ListToBoolVector(CefRefPtr<CefListValue> list) {
  return ListToVector<bool>(list, VTYPE_BOOL, [](auto& l, std::size_t i) { return l->GetBool(i); });
}

// Keeps one result for each entry, so indexes still match the list: ["a", 5, "b"] gives {"a", "",
// "b"}, where ListToStringVector gives {"a", "b"}.
std::vector<std::string> ListToStdStrings(CefRefPtr<CefListValue> list) {
  std::vector<std::string> out;
  if (!list) return out;
  for (std::size_t i = 0; i < list->GetSize(); ++i) out.push_back(list->GetString(i).ToString());
  return out;
}

}  // namespace client
