/*
 * Supplies the embedded browser's startup configuration and forwards browser-process callbacks to
 * a set of delegates, which the constructor fills with one setup delegate. For the browser
 * process, the fixed switches go onto the command line first and the delegates run afterwards, so
 * they see the finished list and can still extend it. Pump requests take a separate path, to the
 * external message pump if one exists. FillSettings is static and uses no delegate, so it needs no
 * application object.
 */
#include "browser/browser_process_app.h"

#include <string>
#include <vector>

#include "browser/browser_setup_delegate.h"
#include "browser/main_message_loop_external_pump.h"

namespace client {

namespace {

// Extra schemes whose cookies are kept; none are added.
const std::vector<std::string> kCookieableSchemes;

}  // namespace

// The set holds reference-counted pointers, so it keeps the delegate alive and nothing has to
// delete it.
BrowserProcessApp::BrowserProcessApp() { delegates_.insert(new BrowserSetupDelegate); }

void BrowserProcessApp::FillSettings(CefRefPtr<CefCommandLine> command_line, CefSettings& settings) {
  // With a multi-threaded loop CEF pumps messages on its own thread, so the switch is then
  // ignored.
  if (!settings.multi_threaded_message_loop)
    settings.external_message_pump = command_line->HasSwitch("external-message-pump") ? 1 : 0;
  if (!kCookieableSchemes.empty()) {
    std::string list;
    for (const auto& scheme : kCookieableSchemes) {
      // The comma goes between entries only: "a" and "b" would give "a,b".
      if (!list.empty()) list += ",";
      list += scheme;
    }
    settings.cookieable_schemes_list = list;
  }
}

void BrowserProcessApp::OnBeforeCommandLineProcessing(const CefString& process_type,
                                                      CefRefPtr<CefCommandLine> command_line) {
  // The switch list belongs to the browser process only.
  if (!process_type.empty()) return;
  // A value already given on the command line wins over this default.
  if (command_line->HasSwitch("use-views") && !command_line->HasSwitch("top-chrome-md"))
    command_line->AppendSwitchWithValue("top-chrome-md", "non-material");
  command_line->AppendSwitch("disable-popup-blocking");
  command_line->AppendSwitchWithValue("disable-features", kDisabledFeatures);
  command_line->AppendSwitch("disable-backgrounding-occluded-windows");
  command_line->AppendSwitch("disable-background-timer-throttling");
  command_line->AppendSwitch("disable-ipc-flooding-protection");
  command_line->AppendSwitch("disable-renderer-backgrounding");
  command_line->AppendSwitch("disable-background-media-suspend");
  command_line->AppendSwitch("enable-media-stream");
  command_line->AppendSwitch("enable-usermedia-screen-capturing");
  command_line->AppendSwitch("use-fake-ui-for-media-stream");
  command_line->AppendSwitch("force-renderer-accessibility");
  // The set is ordered by pointer, not by insertion, so delegates must not depend on running in a
  // fixed order.
  for (const auto& delegate : delegates_) delegate->OnBeforeCommandLineProcessing(this, command_line);
}

void BrowserProcessApp::OnRegisterCustomPreferences(cef_preferences_type_t type,
                                                    CefRawPtr<CefPreferenceRegistrar> registrar) {
  // The type is passed on unfiltered; each delegate has to test it.
  for (const auto& delegate : delegates_) delegate->OnRegisterCustomPreferences(this, type, registrar);
}

void BrowserProcessApp::OnContextInitialized() {
  for (const auto& delegate : delegates_) delegate->OnContextInitialized(this);
}

void BrowserProcessApp::OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) {
  for (const auto& delegate : delegates_) delegate->OnBeforeChildProcessLaunch(this, command_line);
}

bool BrowserProcessApp::OnAlreadyRunningAppRelaunch(CefRefPtr<CefCommandLine> /*command_line*/,
                                                    const CefString& /*current_directory*/) {
  // The single-instance guard does this work.
  return false;
}

void BrowserProcessApp::OnScheduleMessagePumpWork(std::int64_t delay) {
  // Without an external pump there is nothing to wake, and the request is dropped.
  if (MainMessageLoopExternalPump* pump = MainMessageLoopExternalPump::Get())
    pump->OnScheduleMessagePumpWork(delay);
}

}  // namespace client
