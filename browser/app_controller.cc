/*
 * Keeps the theme, the signed-in user's id and email, a capture permission and the last
 * virtual-camera status behind one mutex, with getters that hand out copies. The settings give the
 * first theme; the web application can replace it later through its start-up and property
 * callbacks, and both routes end in ApplyTheme. The mutex is not recursive, so ApplyTheme and the
 * getters must be called without holding it. Whether the broadcast window is open is not stored
 * here: each toggle asks the window manager.
 */
#include "browser/app_controller.h"

#include <spdlog/spdlog.h>

#include "browser/app_constants.h"
#include "browser/app_settings.h"
#include "browser/main_context.h"
#include "browser/root_window.h"
#include "browser/root_window_manager.h"
#include "browser/util.h"

namespace orvik {

AppController::AppController(client::MainContext* context, std::wstring release_channel)
    : context_(context), release_channel_(std::move(release_channel)) {
  // The load has to come first because the next line reads the theme it filled in. When no file
  // can be opened the field keeps its earlier value, "light" at the start, and theme_ becomes 0.
  AppSettings::Get().Load();
  ApplyTheme(AppSettings::Get().theme);
}

void AppController::ApplyTheme(const std::string& theme) {
  std::lock_guard<std::mutex> lock(lock_);
  // An empty or unknown text falls to 1: "Light" gives 0, "blue" gives 1.
  theme_ = ToLower(theme) == "light" ? 0 : 1;
}

int AppController::GetTheme() const {
  std::lock_guard<std::mutex> lock(lock_);
  return theme_;
}

std::wstring AppController::GetThemeName() const { return GetTheme() == 1 ? L"dark" : L"light"; }

void AppController::ToggleBroadcastWindow() {
  client::RootWindowManager* manager = context_ ? context_->GetRootWindowManager() : nullptr;
  if (!manager) return;
  if (CefRefPtr<client::RootWindow> window = manager->FindWindowByKind(WindowKindBroadcast)) {
    // An open window is closed and the call ends, so one toggle does not close and reopen it.
    window->CloseWindow(false);
    return;
  }
  if (CefRefPtr<CefBrowser> browser = context_->GetMainBrowser()) {
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    // The script is handed to the page's renderer process and not waited for, so the window need
    // not exist when this method returns.
    frame->ExecuteJavaScript("gApp.openBroadcastWindow()", frame->GetURL(), 0);
  }
}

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
  if (logger) SPDLOG_LOGGER_ERROR(logger, "Error constructing mixpanel service. Error: {}", "analytics service not available");
}

bool AppController::AnalyticsStarted() const {
  std::lock_guard<std::mutex> lock(lock_);
  return analytics_started_;
}

void AppController::OnWebAppInitialized(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*build*/,
                                        const CefString& theme, const CefString& /*release_track*/) {
  // An empty theme leaves the current one in force; passed on, it would select dark.
  if (!theme.empty()) ApplyTheme(theme.ToString());
}

void AppController::OnPropertyChanged(const CefString& name, CefRefPtr<CefValue> value) {
  const std::string property = name.ToString();
  // A null value counts as empty text, which clears the user id or email and, for the theme,
  // selects dark.
  const std::string text = value ? value->GetString().ToString() : std::string();
  if (property == "userId") {
    std::lock_guard<std::mutex> lock(lock_);
    user_id_ = text;
  } else if (property == "userEmail") {
    std::lock_guard<std::mutex> lock(lock_);
    user_email_ = text;
  } else if (property == "theme") {
    // ApplyTheme takes lock_ itself, so this branch must not hold it as the two above do.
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
      // A clientName of "Studio" gives "Connected to Studio"; an empty name leaves the trailing
      // space.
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

void AppController::TrackCameraAppConnected(const std::wstring&, const std::wstring&, std::int64_t,
                                            const std::wstring&, const std::wstring&) {}
void AppController::TrackCameraAppDisconnected(const std::wstring&, const std::wstring&, std::int64_t,
                                               const std::wstring&, const std::wstring&) {}
void AppController::TrackVirtualCameraEvent(int, const std::wstring&, const std::wstring&, const std::wstring&) {}

}  // namespace orvik
