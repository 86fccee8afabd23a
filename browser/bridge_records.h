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
};

struct AppCapabilities {
  bool nativeSeg = true;
  bool supportsWebMiniRemote = true;
  AuthorizationState camera;
  AuthorizationState microphone;
  HardwareInfo hardwareInfo;

  CefRefPtr<CefDictionaryValue> ToDictionary() const;
};

struct MainAppWindowState {
  bool isFloating = false;

  // {"mainAppWindow": {"isFloating": ...}}
  CefRefPtr<CefDictionaryValue> ToDictionary() const;
};

struct VirtualCameraStatusInfo {
  VirtualCameraStatusInfo() = default;
  VirtualCameraStatusInfo(int code, std::string additional_info)
      : rawState(code), description(VirtualCameraStatusName(code)), additionalInfo(std::move(additional_info)) {}

  int rawState = 0;
  std::string description;
  std::string additionalInfo;

  CefRefPtr<CefDictionaryValue> ToDictionary() const;
};

struct VirtualCameraState {
  VirtualCameraStatusInfo state;
  std::vector<std::string> clients;

  CefRefPtr<CefDictionaryValue> ToDictionary() const;
};

CefRefPtr<CefListValue> StringVectorToList(std::vector<std::string> values);

}  // namespace client
