// Installation state of the virtual camera on Linux: a record file kept by the camera client.
#pragma once

#include <optional>
#include <string>

namespace orvikCamera::implementation {

struct InstallRecord {
  std::string folder;   // the executable's directory, UTF-8
  std::string version;  // the camera's version when installed
};

// The record's path: $ORVIK_CAMERA_STATE_DIR, else $XDG_STATE_HOME/orvik, else ~/.local/state/orvik,
// followed by "virtual-camera.record".
std::string InstallRecordPath();
std::optional<InstallRecord> ReadInstallRecord();
bool WriteInstallRecord(const InstallRecord& record);
bool RemoveInstallRecord();

// The version of the virtual camera this library installs.
inline constexpr const char* kVirtualCameraVersion = "1.0.0";

}  // namespace orvikCamera::implementation
