// End-to-end fixture of the bridge: the embedded browser with the renderer application, pages
// served from a table for three hosts (the web application "http://app.test", the internal host
// and a foreign "http://evil.test"), and a client that hands every page message to the bridge
// dispatcher with recording targets. Pages report what they see through console.log.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/bridge_targets.h"
#include "browser/native_callback_registry.h"
#include "include/cef_client.h"
#include "include/wrapper/cef_message_router.h"

namespace bridge_page {

inline constexpr char kAppUrl[] = "http://app.test/index.html";

// An ordered log of what the client saw: "console <text>", "message <name> <args>",
// "popup <url> <features>"; any thread.
class EventLog {
 public:
  void Add(const std::string& line);
  std::vector<std::string> Lines();
  // Lines starting with `prefix`, in order.
  std::vector<std::string> Matching(const std::string& prefix);
  // Waits (30 s at most: web processes are slow on a loaded machine) until `count` lines start with
  // `prefix`.
  bool WaitFor(const std::string& prefix, std::size_t count = 1);
  void Clear();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};
EventLog& Log();

// Serves `body` as text/html at `url` (host app.test, orvik-client or evil.test) until Clear.
void ServePage(const std::string& url, const std::string& body);
void ClearPages();

// Recording targets with a main window (the first browser made) and a registry of its own.
class PageTargets : public client::BridgeTargets {
 public:
  std::mutex mutex;
  std::vector<std::string> calls;
  CefRefPtr<CefBrowser> main_window;
  orvik::NativeCallbackRegistry registry;
  // Main-context rows also go to the running main context, when there is one.
  bool forward_to_main_context = false;
  // Enumeration requests are answered with two sources; without, they stay pending.
  bool answer_enumeration = true;

  std::vector<std::string> Calls();
  void Add(const std::string& call);

  std::string GetMainUrl() override { return kAppUrl; }
  client::AppCapabilities GetAppCapabilities() override { return {}; }
  void InstallVirtualCamera() override { Add("InstallVirtualCamera"); }
  void UninstallVirtualCamera() override { Add("UninstallVirtualCamera"); }
  void SetWebAppBuild(std::string build) override;
  void SetWebAppReleaseTrack(std::string track) override;
  void SetWebAppFeatures(std::vector<std::string> features) override;
  void OnWebAppInitialized(CefRefPtr<CefBrowser> browser, const CefString& build, const CefString& theme,
                           const CefString& track) override;
  void CompleteScriptResult(CefRefPtr<CefBrowser> browser, const std::wstring& id,
                            const std::wstring& result) override {
    registry.Complete(browser, id, result);
  }
  std::string GetThemeName() override { return "dark"; }
  void OnPropertyChanged(const CefString& name, CefRefPtr<CefValue> value) override;
  void ToggleBroadcastWindow() override { Add("ToggleBroadcastWindow"); }
  void SetShowStreamDeckPrompt(bool) override {}
  void OnCameraSupportViewDidAppear() override {}
  void OnCameraSupportViewWillDisappear() override {}
  bool HasMiniRemote() override { return true; }
  bool ExecuteInMainApp(const std::string&) override { return true; }
  void OnMainPropertyChanged(const CefString&, CefRefPtr<CefValue>) override {}
  void OnNativeResponse(const CefString&, const CefString&) override {}
  void OnRemoteOpened(int) override {}
  void OnRemoteClosed() override {}
  void GetSpeakerNotes(const std::string&) override {}
  void SetSpeakerNotes(const std::string&, const std::string&) override {}
  void SetMiniRemoteMinimumSize(int, int) override {}
  void AdjustHeight(int) override {}
  void SaveState(int, bool) override {}
  void OpenRemote() override {}
  void CloseRemote() override {}
  void StreamDeckBridgeInitialized(CefRefPtr<CefBrowser>, const CefString&, const CefString&,
                                   const CefString&) override {}
  void StreamDeckNativeCallback(CefRefPtr<CefBrowser>, const CefString&, const CefString&) override {}
  void StreamDeckPropertyChanged(CefRefPtr<CefBrowser>, const CefString&, CefRefPtr<CefValue>) override {}
  void StreamDeckShowMiniRemote(CefRefPtr<CefBrowser>) override {}
  void StreamDeckHideMiniRemote(CefRefPtr<CefBrowser>) override {}
  void StreamDeckEnterBroadcastMode(CefRefPtr<CefBrowser>) override {}
  void StreamDeckExitBroadcastMode(CefRefPtr<CefBrowser>) override {}
  void StreamDeckStageRenderingStarted(CefRefPtr<CefBrowser>) override {}
  void StreamDeckStageRenderingStopped(CefRefPtr<CefBrowser>) override {}
  void EnumerateScreenshareSources(CefRefPtr<CefBrowser> browser, bool screens, bool windows,
                                   int request_id) override;
  CefRefPtr<CefBrowser> GetMainWindowBrowser() override {
    std::lock_guard<std::mutex> lock(mutex);
    return main_window;
  }
  bool ResizeWindow(int, int, int) override { return false; }
  bool SetWindowMinimumSize(int, int, int) override { return false; }
};

// Text of a message's arguments: [1, true, 'text', {dict}, [list], null].
std::string DescribeArguments(CefRefPtr<CefListValue> args);

class BridgeClient : public CefClient, public CefLifeSpanHandler, public CefLoadHandler, public CefDisplayHandler {
 public:
  explicit BridgeClient(PageTargets* targets) : targets_(targets) {}

  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }

  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int popup_id,
                     const CefString& target_url, const CefString& target_frame_name,
                     cef_window_open_disposition_t disposition, bool user_gesture, const CefPopupFeatures& features,
                     CefWindowInfo& window_info, CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extra_info, bool* no_javascript_access) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool loading, bool, bool) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level, const CefString& message,
                        const CefString& source, int line) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override;

  // Browsers made for this client, popups included, in creation order; and whether one closed.
  std::vector<CefRefPtr<CefBrowser>> Browsers();
  bool IsClosed(int browser_id);
  bool editable_focused = false;
  // The extra information popups get (AppExtraInfo when none).
  CefRefPtr<CefDictionaryValue> popup_extra_info;

 private:
  PageTargets* const targets_;
  // As the client handler has it: the bridge offers every message to the router first.
  CefRefPtr<CefMessageRouterBrowserSide> router_ = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
  std::mutex mutex_;
  std::vector<CefRefPtr<CefBrowser>> browsers_;
  std::vector<int> closed_;
  IMPLEMENT_REFCOUNTING(BridgeClient);
};

// The extra information the application gives its browsers: capabilities, virtual camera,
// windows and the origin of the web application at `app_url`, named as the application does.
CefRefPtr<CefDictionaryValue> AppExtraInfo(const std::string& app_url = kAppUrl);

// Runs `fn` on the UI thread and waits for it.
void RunOnUi(std::function<void()> fn);

class BridgePageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates a browser for `url` and waits for its first load to end.
  CefRefPtr<CefBrowser> Open(const std::string& url, CefRefPtr<CefDictionaryValue> extra_info = AppExtraInfo());
  // Opens `url` from `opener`'s page with window.open and waits for its first load: a popup, in
  // its opener's renderer process.
  CefRefPtr<CefBrowser> OpenPopup(CefRefPtr<CefBrowser> opener, const std::string& url,
                                  CefRefPtr<CefDictionaryValue> extra_info = AppExtraInfo());
  // Sends a browser-to-page message to the browser's main frame.
  void SendToPage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message);
  // Runs script in the browser's main frame.
  void Run(CefRefPtr<CefBrowser> browser, const std::string& script);
  // Message lines the client received ("message <name> <args>"), in order.
  std::vector<std::string> Messages() { return Log().Matching("message "); }

  std::unique_ptr<PageTargets> targets_;
  CefRefPtr<BridgeClient> client_;
};

}  // namespace bridge_page
