// Records the browser process reports to the web application, with their dictionary forms.
#pragma once

#include <string>
#include <vector>

#include "include/cef_values.h"

namespace client {

// The name of an authorization code ("notDetermined" for unknown codes).
std::string AuthorizationStatusName(int code);
// The name of a virtual-camera state code ("error" for 8 and unknown codes).
std::string VirtualCameraStatusName(int code);

struct AuthorizationState {
  AuthorizationState() = default;
  // Described by the name of the code.
  AuthorizationState(int code, std::string additional_info)
      : rawState(code), description(AuthorizationStatusName(code)), additionalInfo(std::move(additional_info)) {}

  int rawState = 0;
  std::string description;
  std::string additionalInfo;

  CefRefPtr<CefDictionaryValue> ToDictionary() const;
  // Reading a record keeps the fields whose keys are missing; no dictionary changes nothing.
  void FromDictionary(CefRefPtr<CefDictionaryValue> dict);
};

struct HardwareInfo {
  std::string cpuArch;
  std::string cpuCores;
  std::string gpuName;
  std::string memory;
  std::string model;
  std::string os;
  std::string osVersion;

  CefRefPtr<CefDictionaryValue> ToDictionary() const;
  void FromDictionary(CefRefPtr<CefDictionaryValue> dict);
};

struct AppCapabilities {
  bool nativeSeg = true;
  bool supportsWebMiniRemote = true;
  AuthorizationState camera;
  AuthorizationState microphone;
  HardwareInfo hardwareInfo;

  CefRefPtr<CefDictionaryValue> ToDictionary() const;
  // A device entry with "authorization" replaces that device's state (missing keys there give
  // the defaults); without it the state stays.
  void FromDictionary(CefRefPtr<CefDictionaryValue> dict);
};

struct MainAppWindowState {
  bool isFloating = false;

  // {"mainAppWindow": {"isFloating": ...}}
  CefRefPtr<CefDictionaryValue> ToDictionary() const;
  // "mainAppWindow" present: its "isFloating", false when missing; absent: unchanged.
  void FromDictionary(CefRefPtr<CefDictionaryValue> dict);
};

struct VirtualCameraStatusInfo {
  VirtualCameraStatusInfo() = default;
  VirtualCameraStatusInfo(int code, std::string additional_info)
      : rawState(code), description(VirtualCameraStatusName(code)), additionalInfo(std::move(additional_info)) {}

  int rawState = 0;
  std::string description;
  std::string additionalInfo;

  CefRefPtr<CefDictionaryValue> ToDictionary() const;
  void FromDictionary(CefRefPtr<CefDictionaryValue> dict);
};

struct VirtualCameraState {
  VirtualCameraStatusInfo state;
  std::vector<std::string> clients;

  CefRefPtr<CefDictionaryValue> ToDictionary() const;
  // "clients" replaces the whole list.
  void FromDictionary(CefRefPtr<CefDictionaryValue> dict);
};

// The page API's version, {1, 0, 0}.
struct ApiVersion {
  int major = 1;
  int minor = 0;
  int patch = 0;

  CefRefPtr<CefDictionaryValue> ToDictionary() const;
};

CefRefPtr<CefListValue> IntVectorToList(std::vector<int> values);
CefRefPtr<CefListValue> DoubleVectorToList(std::vector<double> values);
CefRefPtr<CefListValue> StringVectorToList(std::vector<std::string> values);
CefRefPtr<CefListValue> BoolVectorToList(std::vector<bool> values);

// Only the entries of exactly the vector's type are kept (an integer is not a double); the
// result can be shorter than the list.
std::vector<int> ListToIntVector(CefRefPtr<CefListValue> list);
std::vector<double> ListToDoubleVector(CefRefPtr<CefListValue> list);
std::vector<std::string> ListToStringVector(CefRefPtr<CefListValue> list);
std::vector<bool> ListToBoolVector(CefRefPtr<CefListValue> list);

// One UTF-8 text per entry; an entry of another type gives empty text, no list an empty vector.
std::vector<std::string> ListToStdStrings(CefRefPtr<CefListValue> list);

}  // namespace client
