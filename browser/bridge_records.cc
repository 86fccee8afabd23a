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
  dict->SetList(kClientsKey, StringVectorToList(clients));
  return dict;
}

CefRefPtr<CefListValue> StringVectorToList(std::vector<std::string> values) {
  auto list = CefListValue::Create();
  list->SetSize(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) list->SetString(i, values[i]);
  return list;
}

}  // namespace client
