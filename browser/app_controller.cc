#include "browser/app_controller.h"

#include <spdlog/spdlog.h>

#include "browser/app_constants.h"
#include "browser/app_settings.h"
#include "browser/app_version.h"
#include "browser/release_track.h"
#include "browser/main_context.h"
#include "browser/util.h"

namespace orvik {

AppController::AppController(client::MainContext* context, std::wstring release_channel)
    : context_(context), release_channel_(std::move(release_channel)) {
  AppSettings::Get().Load();
  ApplyTheme(AppSettings::Get().theme);
}

void AppController::ApplyTheme(const std::string& theme) {
  std::lock_guard<std::mutex> lock(lock_);
  theme_ = ToLower(theme) == "light" ? 0 : 1;
}

int AppController::GetTheme() const {
  std::lock_guard<std::mutex> lock(lock_);
  return theme_;
}

std::wstring AppController::GetThemeName() const { return GetTheme() == 1 ? L"dark" : L"light"; }

void AppController::SetAllowMiniRemoteCapture(bool allow) {
  std::lock_guard<std::mutex> lock(lock_);
  allow_mini_remote_capture_ = allow;
}

bool AppController::GetAllowMiniRemoteCapture() const {
  std::lock_guard<std::mutex> lock(lock_);
  return allow_mini_remote_capture_;
}

void AppController::StartAnalytics() {
  auto logger = context_ ? context_->GetLogger() : nullptr;
  // The analytics service needs its host and project token; without them it stays off.
  if (kAnalyticsHost.value().empty() || kAnalyticsProjectToken.value().empty()) {
    if (logger) SPDLOG_LOGGER_ERROR(logger, "Error constructing mixpanel service. Error: {}", "no analytics endpoint configured");
    return;
  }
  try {
    auto service = std::make_unique<MixPanelService>(WebAppTrack, GetAppVersionStringWide(), logger);
    std::lock_guard<std::mutex> lock(lock_);
    analytics_ = std::move(service);
    analytics_started_ = true;
  } catch (const std::exception& e) {
    const char* text = e.what();
    if (logger) SPDLOG_LOGGER_ERROR(logger, "Error constructing mixpanel service. Error: {}", text && *text ? text : "unknown exception");
  } catch (...) {
    if (logger) SPDLOG_LOGGER_ERROR(logger, "Unknwon error constructing mixpanel service.");
  }
}

bool AppController::AnalyticsStarted() const {
  std::lock_guard<std::mutex> lock(lock_);
  return analytics_started_;
}

void AppController::OnWebAppInitialized(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*build*/,
                                        const CefString& theme, const CefString& /*release_track*/) {
  if (!theme.empty()) ApplyTheme(theme.ToString());
}

void AppController::OnPropertyChanged(const CefString& name, CefRefPtr<CefValue> value) {
  const std::string property = name.ToString();
  const std::string text = value ? value->GetString().ToString() : std::string();
  if (property == "userId") {
    if (!value) return;
    std::lock_guard<std::mutex> lock(lock_);
    if (text == user_id_) return;
    user_id_ = text;
    if (text.empty()) {
      if (analytics_) analytics_->ResetUser();
    } else if (!AppSettings::Get().consolidatedUser && analytics_) {
      AppSettings::Get().consolidatedUser = analytics_->Identify(Utf8ToWide(text));
      AppSettings::Get().Save();
    }
  } else if (property == "userEmail") {
    std::lock_guard<std::mutex> lock(lock_);
    user_email_ = text;
  } else if (property == "theme") {
    ApplyTheme(text);
  }
}

std::string AppController::GetUserId() const {
  std::lock_guard<std::mutex> lock(lock_);
  return user_id_;
}

std::string AppController::GetUserEmail() const {
  std::lock_guard<std::mutex> lock(lock_);
  return user_email_;
}

void AppController::UpdateVirtualCameraStatus(VirtualCameraStatus&& status) {
  std::lock_guard<std::mutex> lock(lock_);
  status_ = std::move(status);
}

VirtualCameraStatus AppController::GetVirtualCameraStatus() const {
  std::lock_guard<std::mutex> lock(lock_);
  return status_;
}

std::wstring AppController::StatusText(const VirtualCameraStatus& status) {
  switch (status.state) {
    case VirtualCameraStatus::kStandby:
      return L"Camera is on standby";
    case VirtualCameraStatus::kConnected:
      return L"Connected to " + status.clientName;
    case VirtualCameraStatus::kInstalling:
      return L"Installing orvik Camera";
    case VirtualCameraStatus::kUninstalling:
      return L"Uninstalling orvik Camera";
    case VirtualCameraStatus::kNeedsEnabling:
      return L"Enable the orvik Camera";
    default:
      return L"";
  }
}

void AppController::TrackCameraAppConnected(const std::wstring& app_id, const std::wstring& session_id,
                                            std::int64_t seconds, const std::wstring& build,
                                            const std::wstring& release_track) {
  std::lock_guard<std::mutex> lock(lock_);
  if (analytics_)
    analytics_->TrackEvent(MixPanelEventType::CameraAppConnected, Utf8ToWide(user_id_), app_id, session_id,
                           static_cast<std::int32_t>(seconds), build, release_track, L"");
}

void AppController::TrackCameraAppDisconnected(const std::wstring& app_id, const std::wstring& session_id,
                                               std::int64_t seconds, const std::wstring& build,
                                               const std::wstring& release_track) {
  std::lock_guard<std::mutex> lock(lock_);
  if (analytics_)
    analytics_->TrackEvent(MixPanelEventType::CameraAppDisconnected, Utf8ToWide(user_id_), app_id, session_id,
                           static_cast<std::int32_t>(seconds), build, release_track, L"");
}

void AppController::TrackVirtualCameraEvent(int kind, const std::wstring& build, const std::wstring& release_track,
                                            const std::wstring& reason) {
  std::lock_guard<std::mutex> lock(lock_);
  if (analytics_)
    analytics_->TrackEvent(static_cast<MixPanelEventType>(kind), Utf8ToWide(user_id_), L"", L"", 0, build,
                           release_track, reason);
}

}  // namespace orvik
