/*
 * Starts the CEF application and shuts it down again, with one executable serving as browser,
 * renderer and helper process. AppMain prepares the command line, picks the CefApp for the process
 * type and calls CefExecuteProcess, where a sub-process does all its work. Only the browser
 * process goes on to build the context, message loop, first window and Stream Deck manager, then
 * runs the loop until it quits. The splash screen lives in a static slot, so the callback given to
 * the context can close it without holding a pointer.
 */
#include "orvik-hybrid_win.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "browser/app_constants.h"
#include "browser/app_paths.h"
#include "browser/app_version.h"
#include "browser/browser_process_app.h"
#include "browser/helper_process_app.h"
#include "browser/main_context_impl.h"
#include "browser/main_message_loop_external_pump_win.h"
#include "browser/main_message_loop_standard.h"
#include "browser/root_window_manager.h"
#include "browser/sd_manager.h"
#include "browser/single_instance.h"
#include "browser/splash_screen.h"
#include "browser/util.h"
#include "include/base/cef_logging.h"
#include "include/cef_app.h"
#include "include/cef_sandbox_win.h"
#include "renderer/client_app_renderer.h"
#include "sentry.h"

#ifndef ORVIK_CRASH_REPORT_DSN
#define ORVIK_CRASH_REPORT_DSN ""
#endif

namespace {

// The crash-report endpoint (a DSN URL with the project's public key); a deployment setting.
const orvik::DeploymentSetting<char> kCrashReportEndpoint{"ORVIK_CRASH_REPORT_DSN", ORVIK_CRASH_REPORT_DSN};

// Both paths are appended directly to the module directory, so they carry the separator
// themselves.
constexpr wchar_t kSplashBackground[] = L"\\Assets\\splash.png";
constexpr wchar_t kSplashAnimation[] = L"\\Assets\\waiting.gif";

// The process's one splash screen; destroyed (and so closed) at process exit.
std::unique_ptr<orvik::SplashScreen>& SplashSlot() {
  static std::unique_ptr<orvik::SplashScreen> slot;
  return slot;
}

void InstallSplashScreen(std::unique_ptr<orvik::SplashScreen> splash) {
  // Emptying the slot first means it is null while the old splash is being destroyed, so a
  // CloseSplashCallback during that time does nothing.
  SplashSlot().reset();
  SplashSlot() = std::move(splash);
}

}  // namespace

// Does nothing if no splash was installed, as in a sub-process or when another instance is
// running. Close leaves the object in the slot.
void CloseSplashCallback() {
  if (SplashSlot()) SplashSlot()->Close();
}

// With an empty folder the database path is left to sentry's default. A failed start is only
// logged, so the application runs without crash reports.
void InitCrashReporter(const std::wstring& database_folder) {
  sentry_options_t* options = sentry_options_new();
  sentry_options_set_dsn(options, kCrashReportEndpoint.value().c_str());
  sentry_options_set_release(options, ("orvik-hybrid-win@" + orvik::GetAppVersionString()).c_str());
  sentry_options_set_environment(options, "prod");
  if (!database_folder.empty()) sentry_options_set_database_pathw(options, database_folder.c_str());
  // sentry_init takes ownership of the options, so they are not freed here, even on failure.
  const int result = sentry_init(options);
  if (result != 0) LOG(ERROR) << "Unable to initialize sentry. error code=" << result;
}

int AppMain(HINSTANCE hInstance) {
  // 1, 2. Only a browser-process start with no other instance shows the splash screen.
  const std::wstring process_command_line = GetCommandLineW() ? GetCommandLineW() : L"";
  // CEF starts its sub-processes with a --type switch. This text search decides only about the
  // splash; the process type itself comes from GetProcessType below. In a sub-process the check
  // for another instance is skipped.
  const bool browser_start = process_command_line.find(L"--type") == std::wstring::npos;
  const bool show_splash = browser_start && !client::IsAnotherInstanceRunning();

  // 3, 4.
  const std::wstring module_directory = orvik::GetModuleDirectory();
  if (show_splash) {
    try {
      auto splash = std::make_unique<orvik::SplashScreen>(module_directory + kSplashBackground,
                                                          module_directory + kSplashAnimation, nullptr);
      // The move below empties the unique_ptr, so the raw pointer is kept for Show. The splash
      // goes into the slot first, where the close callback can already find it.
      orvik::SplashScreen* shown = splash.get();
      InstallSplashScreen(std::move(splash));
      shown->Show();
    } catch (const std::exception& e) {
      // Start-up goes on without a splash screen.
      LOG(ERROR) << e.what();
    }
  }

  // 5.
  InitCrashReporter(orvik::GetCrashDatabaseDirectory());

  // 6.
  void* sandbox_info = cef_sandbox_info_create();
  CefMainArgs main_args(hInstance);

  // 7-10.
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  if (!process_command_line.empty()) command_line->InitFromString(process_command_line);
  command_line->AppendSwitch("use-native");
  const std::wstring activity_log_path = orvik::GetActivityLogPath();
  // The log switches are defaults: a log-file or log-severity given on the command line wins, and
  // without a known log path no log-file is added.
  if (!activity_log_path.empty() && !command_line->HasSwitch("log-file"))
    command_line->AppendSwitchWithValue("log-file", activity_log_path);
  if (!command_line->HasSwitch("log-severity")) command_line->AppendSwitchWithValue("log-severity", "info");

  // 11.
  CefRefPtr<CefApp> app;
  switch (client::ClientApp::GetProcessType(command_line)) {
    case client::ClientApp::BrowserProcess: {
      CefRefPtr<client::BrowserProcessApp> browser_app = new client::BrowserProcessApp();
      // The renderer side that runs inside the browser process is the renderer's own.
      browser_app->SetRenderProcessHandler(new client::ClientAppRenderer());
      app = browser_app;
      break;
    }
    case client::ClientApp::RendererProcess:
      app = new client::ClientAppRenderer();
      break;
    case client::ClientApp::OtherProcess:
      app = new client::HelperProcessApp();
      break;
  }

  // 12. A sub-process runs to its end here.
  int exit_code = CefExecuteProcess(main_args, app, sandbox_info);
  // CefExecuteProcess returns -1 at once in the browser process; a value of 0 or more is the exit
  // code of a sub-process that has finished, which AppMain returns.
  if (exit_code < 0) {
    // 13.
    auto context = std::make_unique<client::MainContextImpl>(command_line, true, orvik::GetAppVersionString(),
                                                             CloseSplashCallback);
    // 14.
    auto settings = std::make_unique<CefSettings>();
    // Set before FillCefSettings, which may therefore replace it. The cache path is set
    // afterwards, so a non-empty cache directory has the last word.
    settings->log_severity = LOGSEVERITY_WARNING;
    context->FillCefSettings(*settings);
    const std::wstring cache_directory = orvik::GetCacheDirectory();
    if (!cache_directory.empty()) settings->cache_path = cache_directory;

    // 15.
    std::unique_ptr<client::MainMessageLoop> message_loop;
    // With an external pump CEF relies on the application to schedule its work, so the loop has to
    // match the flag as FillCefSettings left it.
    if (settings->external_message_pump) {
      message_loop = client::MainMessageLoopExternalPumpWin::Create();
    } else {
      message_loop = std::make_unique<client::MainMessageLoopStandard>();
    }

    // 16.
    if (!context->Initialize(main_args, *settings, app, sandbox_info)) {
      // No window or Stream Deck manager exists yet and initialization did not succeed, so
      // Shutdown is not called; CEF supplies the exit code.
      message_loop.reset();
      context.reset();
      exit_code = CefGetExitCode();
    } else {
      // 17.
      auto window_config = std::make_unique<client::WindowLaunchConfig>();
      window_config->always_on_top = command_line->HasSwitch("always-on-top");
      window_config->handler_flag = false;
      context->GetRootWindowManager()->CreateRootWindow(std::move(window_config));

      // 18.
      auto stream_deck = std::make_unique<orvik::sdManager>(context.get());
      stream_deck->Start();

      // 19.
      exit_code = message_loop->Run();

      // 20.
      stream_deck->Stop();
      context->Shutdown();
      // Closing sentry sends what is still queued, and comes after Shutdown so that a crash there
      // can still be reported.
      sentry_close();
      message_loop.reset();
      context.reset();
      stream_deck.reset();
    }
    // 21.
    settings.reset();
  }

  // 22.
  app = nullptr;
  command_line = nullptr;
  // Both CefExecuteProcess and Initialize receive this pointer, so it is freed only after either
  // path has ended.
  cef_sandbox_info_destroy(sandbox_info);
  return exit_code;
}

// The command line parameter is unused because AppMain reads GetCommandLineW, which also includes
// the program name.
int wWinMain(HINSTANCE hInstance, HINSTANCE /*hPrevInstance*/, LPWSTR /*lpCmdLine*/, int /*nCmdShow*/) {
  return AppMain(hInstance);
}

#ifndef ORVIK_APP_MAIN_LIBRARY
// Linux entry: the arguments become one Windows-quoted command line.
int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 0; i < argc; ++i) {
    try {
      args.push_back(orvik::Utf8ToWide(argv[i]));
    } catch (const std::exception&) {
      // An argument that cannot be converted becomes an empty one, so the arguments after it keep
      // their positions.
      args.push_back(L"");
    }
  }
  const std::wstring line = orvik::win::JoinCommandLine(args);
  // Must come before wWinMain, since AppMain gets its arguments from GetCommandLineW alone.
  orvik::win::SetProcessCommandLine(line);
  return wWinMain(::GetModuleHandleW(nullptr), nullptr, const_cast<LPWSTR>(GetCommandLineW()), SW_SHOWDEFAULT);
}
#endif
