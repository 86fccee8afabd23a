// The virtual-camera status shown in the title bars.
#pragma once

#include <cstdint>
#include <string>

namespace orvik {

struct VirtualCameraStatus {
  enum State : std::int32_t {
    kNone = 0,
    kStandby = 1,
    kConnected = 2,
    kInstalling = 3,
    kUninstalling = 4,
    kNeedsEnabling = 5,
  };
  std::int32_t state = kNone;
  std::wstring clientName;  // empty except for kConnected
};

}  // namespace orvik
