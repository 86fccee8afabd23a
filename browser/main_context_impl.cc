/*
 * Implements the browser process's shared context: it settles its options from the command line,
 * starts the services in a fixed order in Initialize and takes them down in Shutdown. Camera work
 * is passed to the driver link and user data comes from the application controller. State setters
 * change their record under a mutex and then report it through SendToAppWindows, which moves to
 * the main thread and messages the pages. Browser windows exist only after CefInitialize has
 * succeeded, so window lookups have to cope with a null manager.
 */
#include "browser/main_context_impl.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <windows.h>

#include <filesystem>
#include <system_error>

#include "browser/app_constants.h"
#include "browser/app_controller.h"
#include "browser/app_settings.h"
#include "browser/browser_process_app.h"
#include "browser/main_message_loop.h"
#include "browser/mini_remote_handler.h"
#include "browser/native_callback_registry.h"
#include "browser/release_track.h"
#include "browser/root_window_manager.h"
#include "browser/util.h"
#include "browser/web_client_url.h"
#include "browser/window_prefs.h"
#include "include/base/cef_logging.h"
#include "include/cef_version.h"
#include "segmentation-warmup/warmup_manager.h"

namespace client {

namespace {

using orvik::DeploymentSetting;

// Hosts of the two test pages; settings of the deployment, none built in.
const DeploymentSetting<char> kBenchmarkHost{"ORVIK_BENCHMARK_HOST", ""};
const DeploymentSetting<char> kDraggableTestHost{"ORVIK_DRAGGABLE_TEST_HOST", ""};

constexpr char kActivityLoggerName[] = "orvikdesktoplogger";
constexpr char kActivityLogFileName[] = "ActivityLog.log";
// The sink keeps the current file and up to three rotated ones, so the log takes about 20 MiB at
// most.
constexpr std::size_t kActivityLogMaxSize = 5 * 1024 * 1024;
constexpr std::size_t kActivityLogMaxFiles = 3;
// %s and %# are the source file and line; they stay empty for calls that log without a source
// location.
constexpr char kActivityLogPattern[] = "[%Y-%m-%d %T.%e] [%l] [%P/%t] [%s:%#] %v";

const wchar_t* const kDeepLinkMarkers[] = {L"token=", L"talk/", L"import/", L"recordingId="};

// An empty host gives an empty address instead of a bare scheme, so the constructor's
// main_url_.empty() tests can fall through to the next choice.
std::string HostUrl(const char* scheme, const std::string& host, const char* path) {
  return host.empty() ? std::string() : scheme + host + path;
}

std::string DefaultMainUrl() { return HostUrl("https://", orvik::kWebAppTalkAddress.value(), ""); }
std::string BenchmarkUrl() { return HostUrl("https://", kBenchmarkHost.value(), "/"); }
std::string DraggableTestUrl() { return HostUrl("http://", kDraggableTestHost.value(), "/draggable"); }

// The disabled severity has no case of its own and ends in default, which turns the logger off.
spdlog::level::level_enum LoggerLevel(cef_log_severity_t severity) {
  switch (severity) {
    case LOGSEVERITY_DEFAULT:
    case LOGSEVERITY_INFO:
      return spdlog::level::info;
    case LOGSEVERITY_VERBOSE:
      return spdlog::level::trace;
    case LOGSEVERITY_WARNING:
      return spdlog::level::warn;
    case LOGSEVERITY_ERROR:
      return spdlog::level::err;
    case LOGSEVERITY_FATAL:
      return spdlog::level::critical;
    default:
      return spdlog::level::off;
  }
}

}  // namespace

// The controller is created first because later steps ask it for the theme and hand it switches.
// It and the driver link receive this while construction is still going on. The start address is
// the "url" switch if it has a value, then the benchmark page if asked for, then the default.
MainContextImpl::MainContextImpl(CefRefPtr<CefCommandLine> command_line, bool terminate_when_all_windows_closed,
                                 std::string version, std::function<void()> close_splash_callback)
    : command_line_(command_line), terminate_when_all_windows_closed_(terminate_when_all_windows_closed) {
  version_ = std::move(version);
  close_splash_callback_ = close_splash_callback;

  app_controller_ = std::make_shared<orvik::AppController>(this, orvik::UpdateChannel);
  mini_remote_handler_ = std::make_shared<orvik::MiniRemoteHandler>();

  if (command_line_->HasSwitch("allow-mini-remote-capture")) app_controller_->SetAllowMiniRemoteCapture(true);

  if (command_line_->HasSwitch("url")) main_url_ = command_line_->GetSwitchValue("url").ToString();
  if (main_url_.empty() && command_line_->HasSwitch("benchmark")) main_url_ = BenchmarkUrl();
  if (main_url_.empty()) main_url_ = DefaultMainUrl();

  use_chrome_runtime_ = !command_line_->HasSwitch("disable-chrome-runtime");
  use_views_ = command_line_->HasSwitch("use-views");
  // With no switches both the Chrome runtime and Views end up on. "use-native" keeps the Chrome
  // runtime without Views, and "disable-chrome-runtime" leaves Views off unless "use-views" is
  // given.
  if (use_chrome_runtime_ && !use_views_ && !command_line_->HasSwitch("use-native")) {
    LOG(WARNING) << "Chrome runtime defaults to the Views framework.";
    use_views_ = true;
  }
  if (use_views_ && command_line_->HasSwitch("hide-frame") && !command_line_->HasSwitch("url"))
    main_url_ = DraggableTestUrl();

  if (command_line_->HasSwitch("background-color"))
    background_color_ = ParseColorName(command_line_->GetSwitchValue("background-color").ToString());
  // Zero means that no colour, or an unknown one, was given. The fallback follows the theme, where
  // 1 is dark; with Views the value stays 0.
  if (background_color_ == 0 && !use_views_)
    background_color_ = app_controller_->GetTheme() == 1 ? 0xFF16161A : 0xFFFFFFFF;

  if (command_line_->HasSwitch("disable-native-segmentation")) capabilities_.nativeSeg = false;

  pending_script_results_ = std::make_shared<orvik::NativeCallbackRegistry>();

  camera_driver_link_ = CameraDriverLink::Create(this);
  // Initialize goes through these two function objects and accepts empty ones: without the query
  // the start address stays as it is, and without the factory Connect gets null.
  web_client_url_query_ = [](const std::wstring& track) { return orvik::GetWebClientUrl(track); };
  driver_notifier_factory_ = [] { return CameraDriverLink::IDriverNotifier::CreateDriverNotifier(); };
}

MainContextImpl::~MainContextImpl() {
  // No camera-driver callback reaches the context while it is taken down.
  if (camera_driver_link_) camera_driver_link_->Detach();
}

std::string MainContextImpl::GetConsoleLogPath() {
  // Set by Initialize when the settings name a log file; until then the path falls back to the
  // working directory.
  if (!console_log_path_.empty()) return console_log_path_;
  return GetAppWorkingDirectory() + "console.log";
}

std::string MainContextImpl::GetDownloadPath(const std::string& file_name) {
  wchar_t folder[MAX_PATH] = {};
  // An empty result means that the user's documents folder could not be had. The flag asks the
  // shell to create the folder if it is absent.
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, folder))) return {};
  return orvik::WideToUtf8(folder) + "\\" + file_name;
}

std::string MainContextImpl::GetAppWorkingDirectory() {
  // A growing buffer: a directory longer than 260 characters keeps its trailing separator.
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return {};
  return cwd.string() + "\\";
}

std::string MainContextImpl::GetMainUrl() { return main_url_; }
cef_log_severity_t MainContextImpl::GetLogSeverity() { return log_severity_; }
std::shared_ptr<spdlog::logger> MainContextImpl::GetLogger() { return activity_logger_; }
cef_color_t MainContextImpl::GetBackgroundColor() { return background_color_; }
SingleInstance* MainContextImpl::GetSingleInstance() { return &single_instance_; }
std::shared_ptr<orvik::AppController> MainContextImpl::GetAppController() { return app_controller_; }

void MainContextImpl::EndCameraAppSession() { camera_driver_link_->EndCameraAppSession(); }

void MainContextImpl::UpdateVirtualCameraStatus() { camera_driver_link_->UpdateVirtualCameraStatus(); }

void MainContextImpl::CloseSecondaryWindows() {
  if (!root_window_manager_) return;
  // The main window is not in this list and stays open; a kind without an open window is skipped.
  for (orvik::WindowKind kind : {orvik::WindowKindMiniRemote, orvik::WindowKindBroadcast}) {
    if (CefRefPtr<RootWindow> window = root_window_manager_->FindWindowByKind(kind)) window->CloseWindow(false);
  }
}

bool MainContextImpl::IsMainBrowser(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefBrowser> main_browser = GetMainBrowser();
  // Compares identifiers, as two references to one browser need not be the same pointer. False
  // when either browser is missing.
  return browser && main_browser && browser->GetIdentifier() == main_browser->GetIdentifier();
}

bool MainContextImpl::IsVirtualCameraInstalled() { return camera_driver_link_->IsVirtualCameraInstalled(); }
void MainContextImpl::InstallVirtualCamera(const std::wstring& folder) {
  camera_driver_link_->InstallVirtualCamera(folder);
}
void MainContextImpl::UninstallVirtualCamera(const std::wstring& folder) {
  camera_driver_link_->UninstallVirtualCamera(folder);
}
void MainContextImpl::SetVirtualCameraInstalled() { camera_driver_link_->SetVirtualCameraInstalled(); }
void MainContextImpl::SetVirtualCameraNotInstalled() { camera_driver_link_->SetVirtualCameraNotInstalled(); }

void MainContextImpl::OnWebAppInitialized(CefRefPtr<CefBrowser> browser, const CefString& build,
                                          const CefString& theme, const CefString& release_track) {
  app_controller_->OnWebAppInitialized(browser, build, theme, release_track);
  CheckVirtualCameraDriverUpdate(true);
}

bool MainContextImpl::UseChromeRuntime() { return use_chrome_runtime_; }
bool MainContextImpl::UseViews() { return use_views_; }
bool MainContextImpl::UseDefaultPopup() { return command_line_->HasSwitch("use-default-popup"); }

std::wstring MainContextImpl::GetCommandLineString() {
  if (!command_line_) return {};
  return command_line_->GetCommandLineString().ToWString();
}

bool MainContextImpl::HasDeepLinkLaunch() { return deep_link_launch_; }
void MainContextImpl::SetDeepLinkLaunch(bool deep_link) { deep_link_launch_ = deep_link; }
// The camera client's threads read these two while the main thread may write them.
void MainContextImpl::SetWebAppBuild(std::string build) {
  std::lock_guard<std::mutex> lock(web_app_lock_);
  web_app_build_ = std::move(build);
}
std::string MainContextImpl::GetWebAppBuild() {
  std::lock_guard<std::mutex> lock(web_app_lock_);
  return web_app_build_;
}
void MainContextImpl::SetWebAppReleaseTrack(std::string release_track) {
  std::lock_guard<std::mutex> lock(web_app_lock_);
  web_app_release_track_ = std::move(release_track);
}
std::string MainContextImpl::GetWebAppReleaseTrack() {
  std::lock_guard<std::mutex> lock(web_app_lock_);
  return web_app_release_track_;
}
void MainContextImpl::SetWebAppFeatures(std::vector<std::string> features) {
  web_app_features_ = std::move(features);
}
std::vector<std::string> MainContextImpl::GetWebAppFeatures() { return web_app_features_; }

CefRefPtr<CefBrowser> MainContextImpl::GetMainBrowser() {
  // Null before Initialize has created the window manager and again once Shutdown has taken it
  // away.
  return root_window_manager_ ? root_window_manager_->GetMainBrowser() : nullptr;
}

void MainContextImpl::FillCefSettings(CefSettings& settings) {
  // The common settings go in first, so that the switches below can override them.
  BrowserProcessApp::FillSettings(command_line_, settings);
  // Assigned without a HasSwitch test, unlike the others: a missing switch leaves the path empty
  // whatever FillSettings put there.
  settings.cache_path = command_line_->GetSwitchValue("cache-path");
  if (command_line_->HasSwitch("lang")) settings.accept_language_list = command_line_->GetSwitchValue("lang");
  if (command_line_->HasSwitch("log-file")) settings.log_file = command_line_->GetSwitchValue("log-file");
  if (command_line_->HasSwitch("log-severity")) {
    settings.log_severity = ParseLogSeverity(command_line_->GetSwitchValue("log-severity").ToString());
    // Kept as well because CreateActivityLogger takes the logger's level from this field.
    log_severity_ = settings.log_severity;
  }
  settings.user_agent_product =
      "Chrome/" + std::to_string(CHROME_VERSION_MAJOR) + ".0.0.0 " + "orvik/" + GetAppVersion();
}

void MainContextImpl::FillBrowserSettings(CefBrowserSettings& settings) {
  settings.chrome_status_bubble = STATE_DISABLED;
  settings.chrome_zoom_bubble = STATE_DISABLED;
}

RootWindowManager* MainContextImpl::GetRootWindowManager() { return root_window_manager_.get(); }
std::string MainContextImpl::GetAppVersion() { return version_; }

void MainContextImpl::CheckVirtualCameraDriverUpdate(bool flag) {
  camera_driver_link_->CheckVirtualCameraDriverUpdate(flag);
}
bool MainContextImpl::GetDriverUpdateFlag() { return camera_driver_link_->GetDriverUpdateFlag(); }

AppCapabilities MainContextImpl::GetAppCapabilities() {
  std::lock_guard<std::mutex> lock(capabilities_lock_);
  return capabilities_;
}

// Copies field by field, so a field added to AppCapabilities must be added here too or its new
// value is ignored. The report is built and sent with the lock held, hence it shows exactly what
// was stored; nothing reached from SendToAppWindows on this thread may take capabilities_lock_
// again, since std::mutex is not recursive.
void MainContextImpl::SetAppCapabilities(AppCapabilities capabilities) {
  std::lock_guard<std::mutex> lock(capabilities_lock_);
  capabilities_.nativeSeg = capabilities.nativeSeg;
  capabilities_.supportsWebMiniRemote = capabilities.supportsWebMiniRemote;
  capabilities_.camera = capabilities.camera;
  capabilities_.microphone = capabilities.microphone;
  capabilities_.hardwareInfo = capabilities.hardwareInfo;
  SendToAppWindows("reportAppCapabilities", capabilities_.ToDictionary());
}

bool MainContextImpl::GetMainWindowFloating() {
  std::lock_guard<std::mutex> lock(capabilities_lock_);
  return main_window_floating_;
}

void MainContextImpl::SetMainWindowFloating(bool floating) {
  // The floating flag shares the lock of the capabilities.
  std::lock_guard<std::mutex> lock(capabilities_lock_);
  main_window_floating_ = floating;
  SendToAppWindows("reportAppWindows", MainAppWindowState{floating}.ToDictionary());
}

VirtualCameraState MainContextImpl::GetVirtualCameraState() {
  std::lock_guard<std::mutex> lock(virtual_camera_lock_);
  return virtual_camera_state_;
}

void MainContextImpl::SetVirtualCameraState(VirtualCameraState state) {
  // Replaces both the state and the client list. To change just one of them use
  // EditVirtualCameraClients or SetVirtualCameraStateCode, which leave the other alone.
  std::lock_guard<std::mutex> lock(virtual_camera_lock_);
  virtual_camera_state_.state = state.state;
  virtual_camera_state_.clients = std::move(state.clients);
  SendToAppWindows("reportVirtualCamera", virtual_camera_state_.ToDictionary());
}

// The null dictionary makes a message without arguments: the name alone tells the page what
// happened.
void MainContextImpl::ReportTitlebarButtonClicked() { SendToAppWindows("reportTitlebarButtonClicked", nullptr); }

void MainContextImpl::OpenLaunchUrlPopup() {
  if (!MainContext::Get()) return;
  // Argument 0 is the address and argument 1 the window features. The request goes to the renderer
  // of the main browser's main frame and is dropped when there is no such browser or frame.
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("launch_url");
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  args->SetString(0, orvik::kApiTesterUrl);
  args->SetString(1, "width=500,height=800");
  CefRefPtr<CefBrowser> browser = GetMainBrowser();
  if (!browser) return;
  if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) frame->SendProcessMessage(PID_RENDERER, message);
}

std::shared_ptr<orvik::MiniRemoteHandler> MainContextImpl::GetMiniRemoteHandler() { return mini_remote_handler_; }
std::shared_ptr<orvik::NativeCallbackRegistry> MainContextImpl::GetPendingScriptResults() {
  return pending_script_results_;
}

std::string MainContextImpl::GetUserId() { return app_controller_->GetUserId(); }
std::string MainContextImpl::GetUserEmail() { return app_controller_->GetUserEmail(); }

CefRefPtr<CefBrowser> MainContextImpl::GetActiveBrowser() {
  return root_window_manager_ ? root_window_manager_->GetActiveBrowser() : nullptr;
}

// Changes the client list in place under one lock, so no update from another thread is lost, as
// could happen between a separate get and set. The edit function runs with virtual_camera_lock_
// held and must not call the context's virtual-camera state methods, or the thread deadlocks on
// itself.
void MainContextImpl::EditVirtualCameraClients(
    const std::function<void(std::vector<std::string>& clients)>& edit) {
  std::lock_guard<std::mutex> lock(virtual_camera_lock_);
  edit(virtual_camera_state_.clients);
  SendToAppWindows("reportVirtualCamera", virtual_camera_state_.ToDictionary());
}

void MainContextImpl::SetVirtualCameraStateCode(int code, const std::string& additional_info) {
  std::lock_guard<std::mutex> lock(virtual_camera_lock_);
  virtual_camera_state_.state = VirtualCameraStatusInfo(code, additional_info);
  SendToAppWindows("reportVirtualCamera", virtual_camera_state_.ToDictionary());
}

void MainContextImpl::ShowVirtualCameraStatus(int status, const std::wstring& client_name) {
  if (!app_controller_) return;
  orvik::VirtualCameraStatus record;
  record.state = status;
  record.clientName = client_name;
  app_controller_->UpdateVirtualCameraStatus(std::move(record));
}

namespace {
// Text that cannot be converted becomes empty instead of throwing, so an event is still tracked
// without its build or release track.
std::wstring WideOrEmpty(const std::string& text) {
  try {
    return orvik::Utf8ToWide(text);
  } catch (const std::exception&) {
    return {};
  }
}
}  // namespace

void MainContextImpl::TrackCameraAppConnected(const std::wstring& app_id, const std::wstring& session_id,
                                              std::int64_t seconds) {
  app_controller_->TrackCameraAppConnected(app_id, session_id, seconds, WideOrEmpty(GetWebAppBuild()),
                                           WideOrEmpty(GetWebAppReleaseTrack()));
}

void MainContextImpl::TrackCameraAppDisconnected(const std::wstring& app_id, const std::wstring& session_id,
                                                 std::int64_t seconds) {
  app_controller_->TrackCameraAppDisconnected(app_id, session_id, seconds, WideOrEmpty(GetWebAppBuild()),
                                              WideOrEmpty(GetWebAppReleaseTrack()));
}

void MainContextImpl::TrackVirtualCameraEvent(int kind, const std::wstring& reason) {
  app_controller_->TrackVirtualCameraEvent(kind, WideOrEmpty(GetWebAppBuild()), WideOrEmpty(GetWebAppReleaseTrack()),
                                           reason);
}

// Unlike SendToAppWindows this does not change threads: it uses the window manager on the calling
// thread. Without a main window, browser or frame the message is dropped.
void MainContextImpl::SendToMainWindow(CefRefPtr<CefProcessMessage> message) {
  if (!root_window_manager_ || !message) return;
  CefRefPtr<RootWindow> window = root_window_manager_->FindMainWindow();
  CefRefPtr<CefBrowser> browser = window ? window->GetBrowser() : nullptr;
  if (!browser) return;
  if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) frame->SendProcessMessage(PID_RENDERER, message);
}

// True from a successful CefInitialize until the very end of Shutdown, so it still holds while
// windows and CEF are being taken down. The lock makes it callable from other threads.
bool MainContextImpl::IsRunning() {
  std::lock_guard<std::mutex> lock(web_app_lock_);
  return initialized_ && !shutdown_;
}

// Called off the main thread, it posts a call to itself and returns; the second run finds itself
// on the main thread and does the sending. That way the window manager is used here on the main
// thread only. Without a message loop or window manager the report is dropped, not queued.
void MainContextImpl::SendToAppWindows(const std::string& name, CefRefPtr<CefDictionaryValue> dictionary) {
  MainMessageLoop* loop = MainMessageLoop::Get();
  if (!loop) return;
  if (!loop->RunsTasksOnCurrentThread()) {
    // The dictionary is copied: the caller keeps (and may change) its own.
    CefRefPtr<CefDictionaryValue> copy = dictionary ? dictionary->Copy(false) : nullptr;
    // The bare pointer does not keep the context alive. The check in the task compares addresses
    // without touching the object, so it works even after destruction.
    loop->PostCallback(base::OnceClosure([this, name, copy] {
      // Dropped when the context is gone by then.
      if (MainContext::Get() == this) SendToAppWindows(name, copy);
    }));
    return;
  }
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  if (dictionary) message->GetArgumentList()->SetDictionary(0, dictionary);
  if (!root_window_manager_) return;
  for (orvik::WindowKind kind : {orvik::WindowKindMain, orvik::WindowKindApiTester}) {
    CefRefPtr<RootWindow> window = root_window_manager_->FindWindowByKind(kind);
    if (!window) continue;
    CefRefPtr<CefBrowser> browser = window->GetBrowser();
    if (!browser) continue;
    // Sending uses up a message's arguments, so each window gets its own copy.
    if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) frame->SendProcessMessage(PID_RENDERER, message->Copy());
  }
}

// Ignores case and returns opaque ARGB: "Red" gives 0xFFFF0000. Any other name gives 0, which the
// constructor treats as no colour chosen.
cef_color_t MainContextImpl::ParseColorName(const std::string& name) {
  const std::string color = orvik::ToLower(name);
  if (color == "black") return 0xFF000000;
  if (color == "blue") return 0xFF0000FF;
  if (color == "green") return 0xFF00FF00;
  if (color == "red") return 0xFFFF0000;
  if (color == "white") return 0xFFFFFFFF;
  return 0;
}

// Case matters here, unlike in ParseColorName: "info" is accepted, while "Info", an empty value or
// any unknown word disables logging.
cef_log_severity_t MainContextImpl::ParseLogSeverity(const std::string& value) {
  if (value == "default") return LOGSEVERITY_DEFAULT;
  if (value == "verbose" || value == "debug") return LOGSEVERITY_VERBOSE;
  if (value == "info") return LOGSEVERITY_INFO;
  if (value == "warning") return LOGSEVERITY_WARNING;
  if (value == "error") return LOGSEVERITY_ERROR;
  if (value == "fatal") return LOGSEVERITY_FATAL;
  return LOGSEVERITY_DISABLE;
}

// Accepts a folder or a file. If C:\logs is an existing folder, the log is
// C:/logs/ActivityLog.log; for C:\logs\a.log it is that file, and C:/logs is created when needed.
// Returns null when the folder or the file cannot be opened, and Initialize then carries on
// without an activity log.
std::shared_ptr<spdlog::logger> MainContextImpl::CreateActivityLogger(const std::string& path) {
  std::string fs_text = path;
  for (char& c : fs_text)
    if (c == '\\') c = '/';
  const std::filesystem::path fs_path(fs_text);
  std::filesystem::path log_file;
  std::filesystem::path folder;
  std::error_code ec;
  // A state that cannot be read counts as "not a folder": the path then names the file.
  if (std::filesystem::is_directory(fs_path, ec)) {
    log_file = fs_path / kActivityLogFileName;
    folder = fs_path;
  } else {
    log_file = fs_path;
    folder = fs_path.parent_path();
  }
  // A bare file name has no parent; it is opened in the working directory and there is no folder
  // to create.
  if (!folder.empty()) {
    ec.clear();
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec)) return nullptr;
  }
  try {
    // The last argument turns off rotation on opening, so a new run appends to the existing file.
    // The _mt sink may be written from several threads.
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(log_file.string(), kActivityLogMaxSize,
                                                                       kActivityLogMaxFiles, false);
    auto logger = std::make_shared<spdlog::logger>(kActivityLoggerName, sink);
    const auto level = LoggerLevel(log_severity_);
    logger->set_level(level);
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        kActivityLogPattern, spdlog::pattern_time_type::local, std::string("\r\n")));
    // The flush level equals the log level, so each line that is logged is flushed at once and is
    // not lost in a buffer if the process dies.
    logger->flush_on(level);
    // A logger of the same name left in the registry (an earlier context) gives way.
    spdlog::drop(kActivityLoggerName);
    // Registering a name already taken throws, and the catch below would then leave the process
    // without its log.
    spdlog::register_logger(logger);
    return logger;
  } catch (const spdlog::spdlog_ex&) {
    return nullptr;
  }
}

// Returns false in two cases: another instance is already running, or CefInitialize failed. In the
// first, the command line has been forwarded and the method leaves before CEF is started and
// without calling the splash callback.
bool MainContextImpl::Initialize(const CefMainArgs& args, const CefSettings& settings,
                                 CefRefPtr<CefApp> application, void* windows_sandbox_info) {
  // 1. Activity log.
  const std::string log_file = CefString(settings.log_file).ToString();
  if (!log_file.empty()) {
    activity_logger_ = CreateActivityLogger(log_file);
    // Set even when the logger could not be created.
    console_log_path_ = log_file;
  }
  // 2.
  log_severity_ = settings.log_severity;
  // 3.
  app_controller_->StartAnalytics();
  // 4. Single instance.
  if (!single_instance_.TryAcquire()) {
    single_instance_.ForwardCommandLine(command_line_);
    return false;
  }
  // 5.
  single_instance_.StartListening();
  // 6. Deep link.
  const std::wstring command_line = GetCommandLineString();
  // A marker counts anywhere in the command line, with exact case, and the first one found settles
  // it.
  for (const wchar_t* marker : kDeepLinkMarkers) {
    if (command_line.find(marker) != std::wstring::npos) {
      SetDeepLinkLaunch(true);
      break;
    }
  }
  // 7, 8. The camera-driver link and its records.
  camera_driver_link_->Connect(driver_notifier_factory_ ? driver_notifier_factory_() : nullptr);
  camera_driver_link_->ResetRecords();
  // 9. Virtual-camera state.
  {
    // Starts from the stored record so that its client list is kept; only the state is replaced.
    VirtualCameraState state = GetVirtualCameraState();
    const int code = IsVirtualCameraInstalled() ? 3 : 0;
    state.state = VirtualCameraStatusInfo(code, "");
    SetVirtualCameraState(std::move(state));
  }
  // 10. Capabilities.
  {
    // Starts from the stored record as well, which preserves a nativeSeg turned off by the command
    // line.
    AppCapabilities capabilities = GetAppCapabilities();
    capabilities.camera = AuthorizationState(3, "");
    capabilities.microphone = AuthorizationState(3, "");
    SetAppCapabilities(std::move(capabilities));
  }
  // 11-13. Settings logger, segmentation warm-up, settings.
  orvik::AppSettings::Get().SetLogger(activity_logger_);
  // The manager is a temporary and is destroyed at the end of this statement.
  orvik::segmentation::warmup::WarmupManager(activity_logger_).WarmModels();
  orvik::AppSettings::Get().Load();
  // 14. Start address of the build's release track.
  if (main_url_ == DefaultMainUrl() && web_client_url_query_) {
    // Reached only while the start address equals the default, so a different address from the
    // command line is left alone. An empty answer keeps the default.
    std::string url = web_client_url_query_(orvik::WebAppTrack);
    if (!url.empty()) main_url_ = url;
  }
  // 15, 16.
  const bool initialized = CefInitialize(args, settings, application, windows_sandbox_info);
  {
    // IsRunning reads the flag under the same lock.
    std::lock_guard<std::mutex> lock(web_app_lock_);
    initialized_ = initialized;
  }
  if (initialized) {
    // Destroys any earlier manager before the new one is built; assignment alone would have both
    // alive for a moment.
    root_window_manager_.reset();
    root_window_manager_ = std::make_unique<RootWindowManager>(terminate_when_all_windows_closed_);
  }
  // 17.
  if (close_splash_callback_) close_splash_callback_();
  // The splash screen has been closed by now whether or not CEF started.
  return initialized;
}

// The order matters: listening for other instances stops first, the windows go next, and CEF is
// shut down after them because its objects must be released before CefShutdown.
void MainContextImpl::Shutdown() {
  single_instance_.Stop();
  spdlog::shutdown();
  // Moving the manager out makes the member null before its destructor runs, so calls made during
  // the teardown find no manager instead of one half destroyed.
  std::unique_ptr<RootWindowManager> manager = std::move(root_window_manager_);
  manager.reset();
  CefShutdown();
  // Taken only for the flag, so IsRunning is not blocked during the teardown.
  std::lock_guard<std::mutex> lock(web_app_lock_);
  shutdown_ = true;
}

}  // namespace client
