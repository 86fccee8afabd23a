// Update check and installer download from the update server over HTTPS. The downloaded
// installer is offered only when its publisher signature verifies.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include "include/cef_base.h"

namespace orvik {

class AppUpdaterService {
 public:
  using DoneFunction = std::function<void(bool)>;
  using ProgressFunction = std::function<void(std::int32_t)>;

  AppUpdaterService();
  // Waits for a running download.
  ~AppUpdaterService();
  AppUpdaterService(const AppUpdaterService&) = delete;
  AppUpdaterService& operator=(const AppUpdaterService&) = delete;

  // Fetches the build information and compares it with the running version. Caller's thread.
  bool IsUpdateAvailable();
  // Downloads the installer on a pool thread; done and progress are called there.
  void DownloadCurrentChannelAsync(DoneFunction done, ProgressFunction progress);
  void DownloadAsync(const std::wstring& channel, DoneFunction done, ProgressFunction progress);
  // Stops a running download (done(false) follows); nothing otherwise.
  void CancelDownload();
  // Starts the downloaded installer once its publisher signature has verified again; a file that
  // no longer verifies is deleted and not started. False (logged) when nothing was started.
  bool LaunchInstaller();

  // Where the last download was written.
  std::wstring GetLocalPath() const;
  std::wstring GetFileName() const;

  // The server's file name is used only when it is a plain file name: no folders, no "..", no
  // characters outside letters, digits and "._-+()".
  static bool IsSafeFileName(const std::wstring& name);

 private:
  // What one read of the build information gave.
  struct BuildInfo {
    std::int32_t Major = 0;
    std::int32_t Minor = 0;
    std::int32_t Build = 0;
    std::int32_t Revision = 0;
    std::wstring file_name;
    std::wstring channel;
  };
  class HttpGet;

  void DownloadUpdate(DoneFunction done, ProgressFunction progress, const std::wstring& channel);
  // Reads the channel's build information and stores it; false when a running download was
  // cancelled meanwhile (nothing is stored then).
  bool FetchBuildInfo(const std::wstring& channel, bool for_download);
  static std::uint64_t GetContentLength(void* request);
  void SetDownloadState(bool downloading);
  bool IsCancelled();
  // Downloads one file of the channel to `path`; false when it could not be created or was cancelled.
  enum class Transfer { kDone, kNotCreated, kCancelled };
  Transfer DownloadFile(const std::wstring& object, const std::wstring& path, const ProgressFunction& progress);
  bool VerifyInstaller(const std::wstring& path) const;

  // Guards the build information and the local path: the check runs on the caller's thread while
  // a download may still be reading them on its own.
  mutable std::mutex info_mutex_;
  BuildInfo info_;
  std::wstring local_path_;
  // Guards the two flags and the request of the running download, which a cancel closes so that
  // a read waiting on the network ends at once.
  std::mutex mutex_;
  bool downloading_ = false;
  bool cancel_ = false;
  void* active_request_ = nullptr;
  std::future<void> task_;
};

}  // namespace orvik
