/*
 * Connects the virtual camera driver's notifier to the application. Notifier callbacks update the
 * session and stream records under camera_lock_, then go out through the delegate as main-window
 * messages, client-list edits, tracking and status changes. Driver jobs run on a CEF file thread
 * and report back on the UI thread, with install_in_progress_ admitting one at a time. Callbacks
 * and posted tasks hold the link weakly, so it can be destroyed while they are pending, and
 * detach_lock_ keeps notifier callbacks from running past Detach.
 */
#include "browser/camera_driver_link.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <nlohmann/json.hpp>

#include "browser/app_paths.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"

namespace client {
namespace {

constexpr char kCameraAppConnected[] = "camera_app_connected";
constexpr char kCameraAppDisconnected[] = "camera_app_disconnected";
constexpr char kCameraAppName[] = "windows.hybrid.app";

// 100-nanosecond ticks of the system clock since 1601-01-01.
std::int64_t NowTicks() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  // The epochs lie 11,644,473,600 seconds apart; at 10,000,000 ticks per second that gives this
  // number.
  constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000LL;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
             .count() +
         kTicksFrom1601To1970;
}

// Invalid UTF-8 (the text comes from another program) becomes U+FFFD.
std::wstring Wide(const std::string& utf8) { return CefString(utf8).ToWString(); }

// Receives only failures: OnInstallFinished handles success and cancellation before asking for a
// reason. Unlisted codes share the default text.
const char* InstallFailureReason(std::int32_t result) {
  switch (result) {
    case orvikCamera::implementation::kDriverManagerUnavailable:
      return "Unable to start Driver Manager.";
    case orvikCamera::implementation::kInstallError:
      return "Error during installation.";
    default:
      return "Driver unavailable";
  }
}

// The counterpart for removal; OnUninstallFinished asks for a reason for every result except
// kUninstalled.
const char* UninstallFailureReason(std::int32_t result) {
  switch (result) {
    case orvikCamera::implementation::kNotInstalled:
      return "Service not installed or not running";
    case orvikCamera::implementation::kServiceNotResponding:
      return "Service not responding";
    default:
      return "Driver unavailable";
  }
}

}  // namespace

// The object must be owned by a shared_ptr, because weak_from_this() gives callbacks and posted
// tasks a usable pointer only then.
std::shared_ptr<CameraDriverLink> CameraDriverLink::Create(Delegate* delegate) {
  return std::shared_ptr<CameraDriverLink>(new CameraDriverLink(delegate));
}

CameraDriverLink::CameraDriverLink(Delegate* delegate) : delegate_(delegate) { ResetRecords(); }

CameraDriverLink::~CameraDriverLink() { Detach(); }

// Must not be called from inside a notifier callback: that thread already holds detach_lock_
// shared and would wait for itself.
void CameraDriverLink::Detach() {
  // The notifier is shared by the process and may outlive the link.
  if (std::shared_ptr<IDriverNotifier> held = notifier()) {
    held->SetSessionCallback(nullptr);
    held->SetConnectionCallback(nullptr);
    held->SetDisconnectionCallback(nullptr);
    held->SetLogCallback(nullptr);
  }
  // Taking the lock exclusively waits for callbacks already in progress. Those that arrive later
  // find detached_ set and do nothing.
  std::unique_lock<std::shared_mutex> lock(detach_lock_);
  detached_ = true;
}

// Runs a notifier callback unless the link is detached. The shared lock lets several callbacks run
// at once while holding off Detach. The caller's strong pointer outlives this call, so if it is
// the last one, the destructor runs after the lock is released.
template <typename Callback>
void CameraDriverLink::FromNotifier(const Callback& callback) {
  std::shared_lock<std::shared_mutex> lock(detach_lock_);
  if (!detached_) callback();
}

// Returns a copy, so callers can use the notifier without holding the lock and it stays alive
// while they do.
std::shared_ptr<CameraDriverLink::IDriverNotifier> CameraDriverLink::notifier() const {
  std::lock_guard<std::mutex> lock(notifier_lock_);
  return notifier_;
}

// A null notifier is stored too; the camera then counts as not installed and driver jobs finish
// with their fallback result.
void CameraDriverLink::Connect(std::shared_ptr<IDriverNotifier> notifier) {
  {
    std::lock_guard<std::mutex> lock(notifier_lock_);
    notifier_ = notifier;
  }
  if (!notifier) return;
  // The link holds the notifier, so a strong pointer in the callbacks would form a cycle that
  // keeps both alive.
  std::weak_ptr<CameraDriverLink> weak = weak_from_this();
  notifier->SetSessionCallback([weak](SessionParams params) {
    if (auto self = weak.lock()) self->FromNotifier([&] { self->OnCameraSessionParams(params); });
  });
  notifier->SetConnectionCallback([weak](StreamParams params) {
    if (auto self = weak.lock()) self->FromNotifier([&] { self->OnCameraAppConnected(params); });
  });
  notifier->SetDisconnectionCallback([weak](SessionParams params) {
    if (auto self = weak.lock()) self->FromNotifier([&] { self->OnCameraAppDisconnected(params); });
  });
  notifier->SetLogCallback([weak](const char* text) {
    if (auto self = weak.lock()) self->FromNotifier([&] { self->OnCameraDriverLog(text); });
  });
}

void CameraDriverLink::ResetRecords() {
  std::lock_guard<std::mutex> lock(camera_lock_);
  std::memset(&session_record_, 0, sizeof(session_record_));
  // At most size - 1 bytes go into the zeroed field, so a terminating zero remains even if the
  // constant is longer.
  std::memcpy(session_record_.sessionId, orvikCamera::implementation::kNoSessionId,
              std::min(std::strlen(orvikCamera::implementation::kNoSessionId),
                       sizeof(session_record_.sessionId) - 1));
  std::memset(&stream_record_, 0, sizeof(stream_record_));
}

// Reads the record's bytes from its start as text. The length stops at the first zero or at the
// end of the structure, so an unterminated record is not read past its end, and a zeroed one gives
// an empty string.
std::string CameraDriverLink::AppIdOf(const StreamParams& params) {
  const char* text = reinterpret_cast<const char*>(&params);
  return std::string(text, strnlen(text, sizeof(params)));
}

std::string CameraDriverLink::SessionIdOf(const SessionParams& params) {
  // The field need not be terminated; the scan is bounded by its size.
  return std::string(params.sessionId, strnlen(params.sessionId, sizeof(params.sessionId)));
}

// The ordered type keeps appID ahead of appName, as in
// {"appID":"x","appName":"windows.hybrid.app"}. The replace handler matters because the id comes
// from another program: by default dump() throws on invalid UTF-8.
std::string CameraDriverLink::CameraEventJson(const std::string& app_id) {
  nlohmann::ordered_json event;
  event["appID"] = app_id;
  event["appName"] = kCameraAppName;
  return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Only stores the record; OnCameraAppConnected and EndCameraAppSession read the session from it
// later.
void CameraDriverLink::OnCameraSessionParams(SessionParams params) {
  std::lock_guard<std::mutex> lock(camera_lock_);
  session_record_ = params;
}

// The stream parameters carry no session, so it is taken from the last stored session record, or
// from the initial one if none has arrived. Everything is copied under the lock and the delegate
// is called after its release, so a delegate that calls back into the link does not block on
// camera_lock_.
void CameraDriverLink::OnCameraAppConnected(StreamParams params) {
  SessionParams session;
  {
    std::lock_guard<std::mutex> lock(camera_lock_);
    camera_app_connected_ = true;
    stream_record_ = params;
    session = session_record_;
    // EndCameraAppSession measures the session length from this time.
    connection_time_ = NowTicks();
  }
  const std::string app_id = AppIdOf(params);
  const std::string session_id = SessionIdOf(session);
  SendWebAppEvent(kCameraAppConnected, 1, app_id, session_id, 0);
  AddVirtualCameraClient(app_id);
  delegate_->TrackCameraAppConnected(Wide(app_id), Wide(session_id), 0);
  ShowConnectedStatus(Wide(app_id));
}

// The reverse of OnCameraAppConnected. The session parameters do not name the app, so its id comes
// from the stream record saved at connection, which also matches the name added to the client
// list.
void CameraDriverLink::OnCameraAppDisconnected(SessionParams params) {
  StreamParams stream;
  {
    std::lock_guard<std::mutex> lock(camera_lock_);
    stream = stream_record_;
    camera_app_connected_ = false;
  }
  const std::string app_id = AppIdOf(stream);
  const std::string session_id = SessionIdOf(params);
  // Whole seconds, rounded down: 1999 ms counts as 1.
  const std::int64_t seconds = params.durationMs / 1000;
  RemoveVirtualCameraClient(app_id);
  ReportCameraAppDisconnected(1, session_id, seconds);
  delegate_->TrackCameraAppDisconnected(Wide(app_id), Wide(session_id), seconds);
  ShowIdleStatus();
}

void CameraDriverLink::OnCameraDriverLog(const char* text) {
  if (!text) return;
  if (std::shared_ptr<spdlog::logger> logger = delegate_->GetLogger()) {
    // The driver's text is an argument, not the format string, so braces in it are printed
    // unchanged.
    SPDLOG_LOGGER_INFO(logger, "[camera driver] {}", text);
  }
}

// Ends a running session without waiting for the driver, by building the disconnect record it
// would send. It calls the handler directly instead of through FromNotifier, so it also works
// after Detach. Without a connected app it does nothing.
void CameraDriverLink::EndCameraAppSession() {
  if (!camera_app_connected_) return;
  SessionParams session;
  std::int64_t elapsed_ms = 0;
  {
    std::lock_guard<std::mutex> lock(camera_lock_);
    session = session_record_;
    // A millisecond is 10,000 ticks: 25,000,000 ticks give 2500 ms, which the disconnect handler
    // reports as 2 seconds.
    elapsed_ms = (NowTicks() - connection_time_) / 10000;
  }
  session.durationMs = static_cast<std::uint32_t>(elapsed_ms);
  OnCameraAppDisconnected(session);
}

// Moves to the UI thread if needed and sends the message from there; a caller already on that
// thread sends at once.
void CameraDriverLink::SendWebAppEvent(const std::string& name, int flag, const std::string& app_id,
                                       const std::string& session_id, std::int64_t seconds) {
  if (!CefCurrentlyOn(TID_UI)) {
    std::weak_ptr<CameraDriverLink> weak = weak_from_this();
    // The strings are captured by value because the caller's references may be gone when the task
    // runs.
    CefPostTask(TID_UI, base::OnceClosure([weak, name, flag, app_id, session_id, seconds] {
                  if (auto self = weak.lock()) self->SendWebAppEvent(name, flag, app_id, session_id, seconds);
                }));
    return;
  }
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  args->SetString(0, CameraEventJson(app_id));
  args->SetBool(1, true);
  // The message carries the JSON text, a constant true, and a boolean that is true only for flag
  // 0.
  args->SetBool(2, flag == 0);
  delegate_->SendToMainWindow(message);
}

void CameraDriverLink::ReportCameraAppDisconnected(int flag, const std::string& session_id,
                                                   std::int64_t seconds) {
  camera_app_connected_ = false;
  // The disconnect event goes out with an empty appID.
  SendWebAppEvent(kCameraAppDisconnected, flag, std::string(), session_id, seconds);
}

void CameraDriverLink::AddVirtualCameraClient(const std::string& name) {
  delegate_->EditVirtualCameraClients([&name](std::vector<std::string>& clients) {
    // The duplicate test is needed because CheckVirtualCameraDriverUpdate can run
    // OnCameraAppConnected again for the same app.
    if (std::find(clients.begin(), clients.end(), name) == clients.end()) clients.push_back(name);
  });
}

void CameraDriverLink::RemoveVirtualCameraClient(const std::string& name) {
  delegate_->EditVirtualCameraClients([&name](std::vector<std::string>& clients) {
    // Names are added at most once, so removing the first match is enough; an unknown name changes
    // nothing.
    auto it = std::find(clients.begin(), clients.end(), name);
    if (it != clients.end()) clients.erase(it);
  });
}

// Shows the status that fits the current state: the app's name while connected, otherwise standby
// or needs-enabling depending on the driver. Unlike ShowConnectedStatus it does not switch
// threads, so the delegate is called on the caller's thread.
void CameraDriverLink::UpdateVirtualCameraStatus() {
  StreamParams stream;
  {
    std::lock_guard<std::mutex> lock(camera_lock_);
    stream = stream_record_;
  }
  if (camera_app_connected_) {
    delegate_->ShowVirtualCameraStatus(kStatusConnected, Wide(AppIdOf(stream)));
  } else {
    delegate_->ShowVirtualCameraStatus(
        IsVirtualCameraInstalled() ? kStatusStandby : kStatusNeedsEnabling, std::wstring());
  }
}

void CameraDriverLink::ShowConnectedStatus(const std::wstring& name) {
  if (!CefCurrentlyOn(TID_UI)) {
    std::weak_ptr<CameraDriverLink> weak = weak_from_this();
    CefPostTask(TID_UI, base::OnceClosure([weak, name] {
                  if (auto self = weak.lock()) self->ShowConnectedStatus(name);
                }));
    return;
  }
  delegate_->ShowVirtualCameraStatus(kStatusConnected, name);
}

void CameraDriverLink::ShowIdleStatus() {
  // Tested again when the posted task runs, so an application that stops in between shows no
  // status.
  if (!delegate_->IsRunning()) return;
  if (!CefCurrentlyOn(TID_UI)) {
    std::weak_ptr<CameraDriverLink> weak = weak_from_this();
    CefPostTask(TID_UI, base::OnceClosure([weak] {
                  if (auto self = weak.lock()) self->ShowIdleStatus();
                }));
    return;
  }
  // The driver is queried when the status is shown, not when the task was posted.
  delegate_->ShowVirtualCameraStatus(
      IsVirtualCameraInstalled() ? kStatusStandby : kStatusNeedsEnabling, std::wstring());
}

bool CameraDriverLink::IsVirtualCameraInstalled() {
  std::shared_ptr<IDriverNotifier> held = notifier();
  // Having no notifier counts as not installed.
  return held && held->IsVirtualCameraInstalled();
}

// Like the three setters below, changes the state code and the displayed status together so that
// the two agree.
void CameraDriverLink::SetVirtualCameraInstalled() {
  delegate_->SetVirtualCameraStateCode(kStateInstalled, std::string());
  delegate_->ShowVirtualCameraStatus(kStatusStandby, std::wstring());
}

void CameraDriverLink::SetVirtualCameraNotInstalled() {
  delegate_->SetVirtualCameraStateCode(kStateNotInstalled, std::string());
  delegate_->ShowVirtualCameraStatus(kStatusNeedsEnabling, std::wstring());
}

void CameraDriverLink::SetVirtualCameraInstalling() {
  delegate_->SetVirtualCameraStateCode(kStateInstalling, std::string());
  delegate_->ShowVirtualCameraStatus(kStatusInstalling, std::wstring());
}

void CameraDriverLink::SetVirtualCameraUninstalling() {
  delegate_->SetVirtualCameraStateCode(kStateUninstalling, std::string());
  delegate_->ShowVirtualCameraStatus(kStatusUninstalling, std::wstring());
}

// Runs a blocking driver call off the UI thread and passes its result to the given member
// function. The job runs even if the link is destroyed meanwhile; only the completion is skipped
// then.
void CameraDriverLink::PostDriverJob(std::function<std::int32_t(IDriverNotifier*)> job,
                                     std::int32_t without_notifier,
                                     void (CameraDriverLink::*finished)(std::int32_t)) {
  std::weak_ptr<CameraDriverLink> weak = weak_from_this();
  // The task keeps this strong reference, so the notifier lives until the job is done even if
  // Connect replaces it.
  std::shared_ptr<IDriverNotifier> held = notifier();
  const bool posted = CefPostTask(
      TID_FILE_USER_BLOCKING, base::OnceClosure([weak, held, job, without_notifier, finished] {
        const std::int32_t result = held ? job(held.get()) : without_notifier;
        CefPostTask(TID_UI, base::OnceClosure([weak, finished, result] {
                      if (auto self = weak.lock()) ((*self).*finished)(result);
                    }));
      }));
  // Without the file thread the job cannot run; finish it as if no notifier existed, so that
  // the once-only flag is cleared.
  if (!posted) (this->*finished)(without_notifier);
}

void CameraDriverLink::InstallVirtualCamera(const std::wstring& folder) {
  // The exchange tests and sets the flag in one step. Install, uninstall and update share it, so a
  // request made while one of them runs is dropped before it changes any state. The completion
  // handler clears it.
  if (install_in_progress_.exchange(true)) return;
  SetVirtualCameraInstalling();
  delegate_->TrackVirtualCameraEvent(kInstallAttempted, std::wstring());
  // The folder is copied into the job, which outlives this call.
  PostDriverJob([folder](IDriverNotifier* n) { return n->InstallVirtualCamera(folder); },
                orvikCamera::implementation::kDriverManagerUnavailable,
                &CameraDriverLink::OnInstallFinished);
}

void CameraDriverLink::UninstallVirtualCamera(const std::wstring& folder) {
  if (install_in_progress_.exchange(true)) return;
  SetVirtualCameraUninstalling();
  // Without a notifier the result is kNotInstalled, reported as "Service not installed or not
  // running".
  PostDriverJob([folder](IDriverNotifier* n) { return n->UninstallVirtualCamera(folder); },
                orvikCamera::implementation::kNotInstalled, &CameraDriverLink::OnUninstallFinished);
}

// Completes both installs and driver updates.
void CameraDriverLink::OnInstallFinished(std::int32_t result) {
  // Cleared before the delegate is called, so a delegate reacting to the result can start another
  // job.
  install_in_progress_ = false;
  if (result == orvikCamera::implementation::kInstalled) {
    SetVirtualCameraInstalled();
    delegate_->TrackVirtualCameraEvent(kInstallSucceeded, std::wstring());
  } else if (result == orvikCamera::implementation::kInstallCancelled) {
    // Cancelling is not an error: the state returns to not installed and no reason is recorded.
    SetVirtualCameraNotInstalled();
    delegate_->TrackVirtualCameraEvent(kInstallCancelled, std::wstring());
  } else {
    const std::string reason = InstallFailureReason(result);
    delegate_->SetVirtualCameraStateCode(kStateError, reason);
    if (std::shared_ptr<spdlog::logger> logger = delegate_->GetLogger()) {
      SPDLOG_LOGGER_ERROR(logger, "Install virtual camera - {}", reason);
    }
    delegate_->TrackVirtualCameraEvent(kInstallFailed, Wide(reason));
  }
}

void CameraDriverLink::OnUninstallFinished(std::int32_t result) {
  // Releases the flag on success and failure alike, otherwise later driver jobs would be refused.
  install_in_progress_ = false;
  if (result == orvikCamera::implementation::kUninstalled) {
    SetVirtualCameraNotInstalled();
    delegate_->TrackVirtualCameraEvent(kUninstallSucceeded, std::wstring());
  } else {
    const std::string reason = UninstallFailureReason(result);
    delegate_->TrackVirtualCameraEvent(kUninstallFailed, Wide(reason));
    delegate_->SetVirtualCameraStateCode(kStateError, reason);
    if (std::shared_ptr<spdlog::logger> logger = delegate_->GetLogger()) {
      SPDLOG_LOGGER_ERROR(logger, "Uninstall virtual camera - {}", reason);
    }
  }
}

// Starts a driver update if the installed driver needs one, then reports the current connection
// state again, whichever branch was taken.
void CameraDriverLink::CheckVirtualCameraDriverUpdate(bool flag) {
  driver_update_flag_ = flag;
  std::shared_ptr<spdlog::logger> logger = delegate_->GetLogger();
  if (IsVirtualCameraInstalled()) {
    const std::wstring directory = orvik::GetModuleDirectory();
    std::shared_ptr<IDriverNotifier> held = notifier();
    // The notifier is fetched anew after the installed check and may have changed since, so it is
    // tested for null again.
    if (held && held->DriverNeedsUpdate(directory) == orvikCamera::implementation::kUpdateNeeded) {
      // An update counts as an installation: same flag, same status and same completion handler.
      if (!install_in_progress_.exchange(true)) {
        SetVirtualCameraInstalling();
        PostDriverJob([directory](IDriverNotifier* n) { return n->UpdateDriver(directory); },
                      orvikCamera::implementation::kDriverManagerUnavailable,
                      &CameraDriverLink::OnInstallFinished);
      }
      if (logger) SPDLOG_LOGGER_INFO(logger, "Updating virtual camera driver.");
    } else if (logger) {
      SPDLOG_LOGGER_INFO(logger, "Virtual camera driver does not require an update.");
    }
  } else {
    SetVirtualCameraNotInstalled();
  }
  if (camera_app_connected_) {
    StreamParams stream;
    {
      // Copied in a scope of its own because OnCameraAppConnected locks camera_lock_ itself, and a
      // std::mutex cannot be locked twice by one thread.
      std::lock_guard<std::mutex> lock(camera_lock_);
      stream = stream_record_;
    }
    OnCameraAppConnected(stream);
  } else {
    // With no app connected, only the disconnect event is sent, with no session and zero duration;
    // the client list and tracking are left alone.
    ReportCameraAppDisconnected(1, std::string(), 0);
  }
}

}  // namespace client
