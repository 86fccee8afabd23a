/*
 * Joins the application's callbacks to a CameraClient and keeps the virtual camera's install
 * record. The constructor wires a log sink and the client's events to private handlers. Each
 * handler copies its callback under m_callbackMutex and calls it after unlocking, so a callback
 * may call the setters without deadlock. The session id stored on connect is added to the later
 * stream-active report. The install methods work on the record file and do not go through the
 * client.
 */
#include "orvikCameraClient/driver_notifier.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <windows.h>

#include "camera_log.h"
#include "install_record.h"
#include "orvikCameraClient/virtual_camera_install.h"
#include "utf_internal.h"

namespace orvikCamera::implementation {
namespace {

using orvik_win_internal::WideToUtf8;

// The program behind the camera process, as far as this side can tell.
std::string ProcessName(std::uint32_t pid) {
  // Id 0, a process that cannot be opened and a failed name query all give "unknown", so the
  // caller has some text to report.
  if (pid == 0) return "unknown";
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return "unknown";
  wchar_t path[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  std::string name = "unknown";
  if (QueryFullProcessImageNameW(process, 0, path, &size)) {
    // The query changed size from the buffer's capacity to the length of the path without its
    // terminator.
    std::wstring full(path, size);
    // Both separators count: /usr/bin/cam gives cam, and a path without a separator is kept whole.
    const auto slash = full.find_last_of(L"/\\");
    name = WideToUtf8(slash == std::wstring::npos ? full : full.substr(slash + 1));
  }
  CloseHandle(process);
  return name;
}

SessionParams MakeSessionParams(const std::string& sessionId, std::uint32_t durationMs) {
  SessionParams params;
  // Leaves nothing indeterminate in the fields that are not set below.
  std::memset(&params, 0, sizeof(params));
  SetMessageField(params.sessionId, sessionId.empty() ? std::string_view(kNoSessionId) : sessionId);
  params.durationMs = durationMs;
  return params;
}

class DriverNotifier : public IDriverNotifier {
 public:
  DriverNotifier() {
    // The client's own warnings and errors reach the application's log callback.
    m_logSink = std::make_shared<CameraLog::callback_sink_mt>();
    // The logger itself lets info through, so info records pass it but stop at this sink.
    m_logSink->set_level(spdlog::level::warn);
    m_logSink->SetCallback([this](const spdlog::details::log_msg& record) {
      // The payload is the bare message without the pattern's prefix, and it is a view with no
      // terminator, so it is copied into a string first.
      DeliverLog(std::string(record.payload.data(), record.payload.size()));
    });
    auto logger = std::make_shared<spdlog::logger>(
        "orvikCameraClient", spdlog::sinks_init_list{CameraLog::MakeDebugOutputSink(), m_logSink});
    logger->set_level(spdlog::level::info);
    logger->set_pattern(CameraLog::kPattern);

    CameraClient::Events events;
    // These lambdas hold a bare this. The client may be kept by others through GetCameraClient, so
    // the destructor has to silence it and cannot rely on its going away.
    events.streamConnected = [this](const std::string& sessionId) { OnStreamConnected(sessionId); };
    events.streamActive = [this](std::uint32_t w, std::uint32_t h, std::uint32_t rate) { OnStreamActive(w, h, rate); };
    events.streamDisposed = [this](const std::string& sessionId, std::uint32_t ms) { OnStreamDisposed(sessionId, ms); };
    events.logLine = [this](const std::string& text) { DeliverLog(text); };
    m_client = CameraClient::Create(std::move(events), std::move(logger));
  }

  ~DriverNotifier() override {
    // Must come before the members go: the mutexes and callbacks are declared after m_client and
    // would be destroyed before it.
    m_client->Shutdown();  // no callback runs after this
    // The sink can outlive this object through the client's logger, and its callback refers to
    // this object.
    m_logSink->ClearCallback();
  }

  // An empty function switches the report off. A handler that has already copied the old callback
  // may still call it once after the change.
  void SetSessionCallback(SessionCallback callback) override {
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_sessionCallback = std::move(callback);
  }
  void SetDisconnectionCallback(SessionCallback callback) override {
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_disconnectionCallback = std::move(callback);
  }
  void SetConnectionCallback(StreamCallback callback) override {
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_connectionCallback = std::move(callback);
  }
  std::shared_ptr<CameraClient> GetCameraClient() override { return m_client; }
  bool SendFrame(const Nv12Frame& frame) override { return m_client->SendFrame(frame); }
  void SetLogCallback(LogCallback callback) override {
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_logCallback = std::move(callback);
  }

  bool IsVirtualCameraInstalled() override { return ReadInstallRecord().has_value(); }

  // A refused folder leaves an earlier record as it was; an accepted one replaces it.
  std::int32_t InstallVirtualCamera(const std::wstring& folder) override {
    // Only a folder that holds a media source the frame server can load.
    if (folder.empty() || !FolderHoldsMediaSource(WideToUtf8(folder))) return kInstallError;
    return WriteInstallRecord({WideToUtf8(folder), kVirtualCameraVersion}) ? kInstalled : kInstallError;
  }

  // The folder argument is not used: there is one record, and it is removed whatever folder it
  // names.
  std::int32_t UninstallVirtualCamera(const std::wstring&) override {
    if (!ReadInstallRecord()) return kNotInstalled;
    return RemoveInstallRecord() ? kUninstalled : kServiceNotResponding;
  }

  // Without a record there is nothing to update, hence kUpToDate. Folders are compared as plain
  // text, so /opt/cam and /opt/cam/ count as different.
  std::int32_t DriverNeedsUpdate(const std::wstring& folder) override {
    auto record = ReadInstallRecord();
    if (!record) return kUpToDate;
    return (record->folder != WideToUtf8(folder) || record->version != kVirtualCameraVersion) ? kUpdateNeeded
                                                                                                : kUpToDate;
  }

  // An install over the present record, with the same check of the folder; it also creates a
  // record where there was none.
  std::int32_t UpdateDriver(const std::wstring& folder) override { return InstallVirtualCamera(folder); }

 private:
  void OnStreamConnected(const std::string& sessionId) {
    {
      std::lock_guard<std::mutex> lock(m_stateMutex);
      // Stored before the callback runs, because OnStreamActive is given no id and reads it from
      // here.
      m_sessionId = sessionId;
    }
    SessionCallback callback;
    {
      std::lock_guard<std::mutex> lock(m_callbackMutex);
      callback = m_sessionCallback;
    }
    if (callback) callback(MakeSessionParams(sessionId, 0));
  }

  void OnStreamActive(std::uint32_t width, std::uint32_t height, std::uint32_t rate) {
    StreamParams params;
    std::memset(&params, 0, sizeof(params));
    // The process id is asked for at this moment; if it is 0 by now, the field reads "unknown".
    SetMessageField(params.appId, ProcessName(m_client->GetCameraProcessId()));
    params.width = width;
    params.height = height;
    params.frameRate = rate;
    {
      std::lock_guard<std::mutex> lock(m_stateMutex);
      SetMessageField(params.sessionId, m_sessionId.empty() ? std::string(kNoSessionId) : m_sessionId);
    }
    StreamCallback callback;
    {
      std::lock_guard<std::mutex> lock(m_callbackMutex);
      callback = m_connectionCallback;
    }
    if (callback) callback(params);
  }

  // The id comes with the event, so the stored one is neither read nor changed.
  void OnStreamDisposed(const std::string& sessionId, std::uint32_t durationMs) {
    SessionCallback callback;
    {
      std::lock_guard<std::mutex> lock(m_callbackMutex);
      callback = m_disconnectionCallback;
    }
    if (callback) callback(MakeSessionParams(sessionId, durationMs));
  }

  // Reached from the log sink and from the client's logLine event. The pointer handed to the
  // callback is valid only during the call.
  void DeliverLog(const std::string& text) {
    LogCallback callback;
    {
      std::lock_guard<std::mutex> lock(m_callbackMutex);
      callback = m_logCallback;
    }
    if (callback) callback(text.c_str());
  }

  std::shared_ptr<CameraLog::callback_sink_mt> m_logSink;
  std::shared_ptr<CameraClient> m_client;
  // Guards the four callbacks below. It is never held together with m_stateMutex, so the two need
  // no lock order.
  std::mutex m_callbackMutex;
  SessionCallback m_sessionCallback;
  SessionCallback m_disconnectionCallback;
  // Called when a stream becomes active; the connecting of a session goes to m_sessionCallback.
  StreamCallback m_connectionCallback;
  LogCallback m_logCallback;
  std::mutex m_stateMutex;
  std::string m_sessionId;
};

}  // namespace

std::shared_ptr<IDriverNotifier> IDriverNotifier::CreateDriverNotifier() {
  // One per process: its endpoints own the camera link's ports.
  static std::mutex mutex;
  // Weak, so the notifier goes with its last user, and the next call builds a new one.
  static std::weak_ptr<IDriverNotifier> current;
  // Held through the construction, so two first callers cannot both build a notifier.
  std::lock_guard<std::mutex> lock(mutex);
  if (auto notifier = current.lock()) return notifier;
  auto notifier = std::make_shared<DriverNotifier>();
  current = notifier;
  return notifier;
}

}  // namespace orvikCamera::implementation
