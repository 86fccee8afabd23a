// The camera-driver notifier: what the desktop application sees of the camera link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "orvikCameraClient/camera_client.h"

namespace orvikCamera::implementation {

// Delivered when a program starts using the virtual camera. Only the leading text is read by the
// application.
struct StreamParams {
  char appId[260];          // the program's identifier, NUL-terminated
  std::uint32_t width;      // 260: the stream's frame size and rate
  std::uint32_t height;     // 264
  std::uint32_t frameRate;  // 268
  char sessionId[39];       // 272
  std::uint8_t reserved[1040 - 311];
};
static_assert(sizeof(StreamParams) == 1040);

struct SessionParams {
  char sessionId[39];         // a GUID in braces, or all zeros in braces when there is none
  std::uint8_t reserved1;
  std::uint32_t durationMs;   // 40: read on disconnection
  std::uint8_t reserved2[4];
  std::int32_t value;         // 48: copied along
};
static_assert(sizeof(SessionParams) == 52);
static_assert(offsetof(SessionParams, durationMs) == 40);
static_assert(offsetof(SessionParams, value) == 48);

inline constexpr const char* kNoSessionId = "{00000000-0000-0000-0000-000000000000}";

// Result codes of installing and updating.
enum InstallResult : std::int32_t {
  kInstalled = 0,
  kInstallCancelled = 1,
  kDriverManagerUnavailable = 2,
  kInstallError = 3,
};
// Result codes of uninstalling.
enum UninstallResult : std::int32_t {
  kUninstalled = 0,
  kNotInstalled = 1,
  kServiceNotResponding = 2,
};
// Answers of DriverNeedsUpdate.
enum UpdateCheck : std::int32_t {
  kUpToDate = 0,
  kUpdateNeeded = 2,
};

class IDriverNotifier {
 public:
  using SessionCallback = std::function<void(SessionParams)>;
  using StreamCallback = std::function<void(StreamParams)>;
  using LogCallback = std::function<void(const char*)>;

  // The process's notifier; made on first use and shared while anyone holds it.
  static std::shared_ptr<IDriverNotifier> CreateDriverNotifier();

  virtual ~IDriverNotifier() = default;

  // Callbacks run on the camera link's own threads.
  virtual void SetSessionCallback(SessionCallback callback) = 0;
  virtual void SetDisconnectionCallback(SessionCallback callback) = 0;
  virtual void SetConnectionCallback(StreamCallback callback) = 0;
  // The producing side of the link (frames into shared buffers).
  virtual std::shared_ptr<CameraClient> GetCameraClient() = 0;
  virtual bool SendFrame(const Nv12Frame& frame) = 0;
  virtual void SetLogCallback(LogCallback callback) = 0;

  // Installation of the virtual camera; `folder` is the executable's directory.
  virtual bool IsVirtualCameraInstalled() = 0;
  virtual std::int32_t InstallVirtualCamera(const std::wstring& folder) = 0;
  virtual std::int32_t UninstallVirtualCamera(const std::wstring& folder) = 0;
  virtual std::int32_t DriverNeedsUpdate(const std::wstring& folder) = 0;
  virtual std::int32_t UpdateDriver(const std::wstring& folder) = 0;
};

}  // namespace orvikCamera::implementation
