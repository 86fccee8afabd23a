#include "browser/app_controller.h"

#include <archive.h>
#include <archive_entry.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "browser/app_constants.h"
#include "browser/app_settings.h"
#include "browser/app_version.h"
#include "browser/main_context.h"
#include "browser/release_track.h"
#include "browser/root_window.h"
#include "browser/root_window_manager.h"
#include "browser/root_window_win.h"
#include "browser/util.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"

namespace orvik {

namespace {

constexpr wchar_t kStreamDeckApp[] = L"//Elgato//StreamDeck//StreamDeck.exe";
constexpr wchar_t kStreamDeckPlugin[] =
    L"//Elgato//StreamDeck//Plugins//app.orvik.orvik.sdPlugin//orvikSdPluginWin.exe";
constexpr char kStreamDeckPromptUrl[] = "http://orvik-client/streamdeck/index.html?theme=";
constexpr char kStreamDeckPromptFeatures[] = "width=610,height=230";
constexpr char kOpenBroadcastScript[] = "gApp.openBroadcastWindow()";
constexpr std::size_t kArchiveBlock = 8192;

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) folder = path;
  CoTaskMemFree(path);
  return folder;
}

bool Exists(const std::wstring& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(ToFsPath(std::wstring_view(path)), ec) && !ec;
}

std::string BaseName(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return WideToUtf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

}  // namespace

AppController::AppController(client::MainContext* context, std::wstring /*release_channel*/) : context_(context) {
  AppSettings::Get().Load();
  theme_ = IsThemeDark(Utf8ToWide(AppSettings::Get().theme)) ? 1 : 0;
}

bool AppController::IsThemeDark(const std::wstring& theme) { return ToLower(WideToUtf8(theme)) != "light"; }

int AppController::GetTheme() const {
  std::lock_guard<std::mutex> lock(lock_);
  return theme_;
}

std::wstring AppController::GetThemeName() const { return GetTheme() == 1 ? L"dark" : L"light"; }

void AppController::SetTheme(const std::wstring& theme) {
  const int dark = IsThemeDark(theme) ? 1 : 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (dark == theme_) return;
    theme_ = dark;
  }
  if (client::RootWindowManager* manager = context_ ? context_->GetRootWindowManager() : nullptr)
    manager->SetThemeForAllWindows(dark);
  AppSettings::Get().theme = dark ? "dark" : "light";
  AppSettings::Get().Save();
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
  SetTheme(theme.ToWString());
  ShowStreamDeckPromptIfNeeded();
  ForEachHostWindow([](client::RootWindowWin& window) { window.SetCameraStatusVisible(false); });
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
    SetTheme(Utf8ToWide(text));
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
  if (status.state > VirtualCameraStatus::kNeedsEnabling) return;
  const std::wstring text = StatusText(status);
  const int state = StatusElementState(status);
  {
    std::lock_guard<std::mutex> lock(lock_);
    status_ = std::move(status);
  }
  ForEachHostWindow([&](client::RootWindowWin& window) { window.SetCameraStatus(text, state); });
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

int AppController::StatusElementState(const VirtualCameraStatus& status) {
  switch (status.state) {
    case VirtualCameraStatus::kStandby:
      return 3;
    case VirtualCameraStatus::kConnected:
      return 2;
    case VirtualCameraStatus::kInstalling:
    case VirtualCameraStatus::kUninstalling:
    case VirtualCameraStatus::kNeedsEnabling:
      return 1;
    default:
      return 0;
  }
}

void AppController::ToggleBroadcastWindow() {
  client::RootWindowManager* manager = context_ ? context_->GetRootWindowManager() : nullptr;
  CefRefPtr<client::RootWindow> window = manager ? manager->FindWindowByKind(WindowKindBroadcast) : nullptr;
  if (window) {
    window->CloseWindow(false);
  } else {
    OpenBroadcastWindow();
  }
}

void AppController::OpenBroadcastWindow() {
  client::RootWindowManager* manager = context_ ? context_->GetRootWindowManager() : nullptr;
  CefRefPtr<CefBrowser> browser = manager ? manager->GetMainBrowser() : nullptr;
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  if (frame) frame->ExecuteJavaScript(kOpenBroadcastScript, frame->GetURL(), 0);
}

void AppController::SetShowStreamDeckPrompt(bool show) {
  AppSettings::Get().showStreamDeckPrompt = show;
  AppSettings::Get().Save();
}

void AppController::ShowStreamDeckPromptIfNeeded() {
  AppSettings& settings = AppSettings::Get();
  if (!settings.showStreamDeckPrompt || !IsStreamDeckAppInstalled() || IsStreamDeckPluginInstalled() ||
      settings.postponeStreamDeckPrompt) {
    settings.postponeStreamDeckPrompt = false;
    settings.Save();
    return;
  }
  client::MainContext* context = client::MainContext::Get();
  if (!context) return;
  CefRefPtr<CefBrowser> browser = context->GetActiveBrowser();
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  if (frame) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("launch_url");
    message->GetArgumentList()->SetString(0, kStreamDeckPromptUrl + WideToUtf8(GetThemeName()));
    message->GetArgumentList()->SetString(1, kStreamDeckPromptFeatures);
    frame->SendProcessMessage(PID_RENDERER, message);
  }
  settings.postponeStreamDeckPrompt = false;
  settings.Save();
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

std::wstring StreamDeckAppPath() {
  const std::wstring folder = KnownFolder(FOLDERID_ProgramFiles);
  return folder.empty() ? std::wstring() : folder + kStreamDeckApp;
}

std::wstring StreamDeckPluginPath() {
  const std::wstring folder = KnownFolder(FOLDERID_RoamingAppData);
  return folder.empty() ? std::wstring() : folder + kStreamDeckPlugin;
}

bool IsStreamDeckAppInstalled() { return Exists(StreamDeckAppPath()); }
bool IsStreamDeckPluginInstalled() { return Exists(StreamDeckPluginPath()); }

void CreateLogArchive(const std::wstring& output_path, const std::vector<std::wstring>& files) {
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  if (archive_write_open_filename(writer, ToFsPath(std::wstring_view(output_path)).c_str()) != ARCHIVE_OK) {
    archive_write_free(writer);
    return;
  }
  std::vector<char> block(kArchiveBlock);
  for (const std::wstring& file : files) {
    const std::filesystem::path path = ToFsPath(std::wstring_view(file));
    struct stat st {};
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be examined or opened is left out rather than written with a wrong size.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !in) continue;
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, BaseName(file).c_str());
    archive_entry_set_size(entry, st.st_size);
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    if (archive_write_header(writer, entry) == ARCHIVE_OK) {
      // The size in the header is what the entry holds: no more bytes than that are written.
      std::int64_t left = st.st_size;
      while (left > 0) {
        in.read(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(left, kArchiveBlock)));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        archive_write_data(writer, block.data(), static_cast<std::size_t>(got));
        left -= got;
      }
    }
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
}


std::vector<CefRefPtr<client::RootWindow>> AppController::GetRootWindowHosts() const {
  std::vector<CefRefPtr<client::RootWindow>> hosts;
  client::RootWindowManager* manager = context_ ? context_->GetRootWindowManager() : nullptr;
  if (!manager) return hosts;
  CefRefPtr<client::RootWindow> main = manager->FindMainWindow();
  if (!main) return hosts;
  if (CefRefPtr<client::RootWindow> remote = manager->FindWindowByKind(WindowKindMiniRemote)) hosts.push_back(remote);
  hosts.push_back(main);
  return hosts;
}

template <typename Operation>
void AppController::ForEachHostWindow(Operation operation) const {
  for (const auto& host : GetRootWindowHosts())
    if (auto* window = dynamic_cast<client::RootWindowWin*>(host.get())) operation(*window);
}

void AppController::OnCameraSupportViewDidAppear() {
  ForEachHostWindow([](client::RootWindowWin& window) { window.SetCameraStatusActive(); });
}

void AppController::OnCameraSupportViewWillDisappear() {
  ForEachHostWindow([](client::RootWindowWin& window) { window.ClearCameraStatusActive(); });
}

}  // namespace orvik
