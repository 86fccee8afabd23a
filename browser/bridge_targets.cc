/*
 * Forwards each bridge operation to the part of the application that carries it out. The single
 * implementation holds no state: private helpers look up the context, and from it the controller,
 * the mini remote or the window manager, for every call. Where such an object is missing, an
 * operation does nothing or returns a default, except in the mini remote group, which depends on a
 * check by the caller. The Stream Deck and screen-share calls go to static functions and do not
 * involve the context.
 */
#include "browser/bridge_targets.h"

#include "browser/app_controller.h"
#include "browser/app_paths.h"
#include "browser/main_context.h"
#include "browser/mini_remote_handler.h"
#include "browser/native_callback_registry.h"
#include "browser/root_window_manager.h"
#include "browser/screenshare_media.h"
#include "browser/sd_connection.h"
#include "browser/util.h"

namespace client {

namespace {

using orvik::StreamDeckBridgeHooks;

// Has no data members, so one shared instance serves all callers, and nothing here can go stale
// when the context or the controller is replaced.
class ApplicationTargets : public BridgeTargets {
 public:
  std::string GetMainUrl() override { return Context() ? Context()->GetMainUrl() : std::string(); }

  AppCapabilities GetAppCapabilities() override {
    // The default record has both feature flags true and both devices at code 0 with an empty
    // description, since only the constructor that takes a code fills in its name.
    return Context() ? Context()->GetAppCapabilities() : AppCapabilities();
  }
  void InstallVirtualCamera() override {
    if (Context()) Context()->InstallVirtualCamera(orvik::GetModuleDirectory());
  }
  void UninstallVirtualCamera() override {
    if (Context()) Context()->UninstallVirtualCamera(orvik::GetModuleDirectory());
  }
  void SetWebAppBuild(std::string build) override {
    if (Context()) Context()->SetWebAppBuild(std::move(build));
  }
  void SetWebAppReleaseTrack(std::string release_track) override {
    if (Context()) Context()->SetWebAppReleaseTrack(std::move(release_track));
  }
  void SetWebAppFeatures(std::vector<std::string> features) override {
    if (Context()) Context()->SetWebAppFeatures(std::move(features));
  }
  void OnWebAppInitialized(CefRefPtr<CefBrowser> browser, const CefString& build, const CefString& theme,
                           const CefString& release_track) override {
    if (Context()) Context()->OnWebAppInitialized(browser, build, theme, release_track);
  }
  void CompleteScriptResult(CefRefPtr<CefBrowser> browser, const std::wstring& id,
                            const std::wstring& result) override {
    if (!Context()) return;
    // The registry can be missing even when there is a context; in both cases the result is
    // dropped and the caller is not told.
    if (auto registry = Context()->GetPendingScriptResults()) registry->Complete(browser, id, result);
  }

  std::string GetThemeName() override {
    // Held in a local, so that the object tested is the one used and it stays alive through the
    // call. The same holds for the controller calls below.
    auto controller = Controller();
    // Without a controller the theme is "dark". The controller's name is wide text, while the
    // bridge expects UTF-8.
    return orvik::WideToUtf8(controller ? controller->GetThemeName() : std::wstring(L"dark"));
  }
  void OnPropertyChanged(const CefString& name, CefRefPtr<CefValue> value) override {
    if (auto controller = Controller()) controller->OnPropertyChanged(name, value);
  }
  void ToggleBroadcastWindow() override {
    if (auto controller = Controller()) controller->ToggleBroadcastWindow();
  }
  void SetShowStreamDeckPrompt(bool show) override {
    if (auto controller = Controller()) controller->SetShowStreamDeckPrompt(show);
  }
  void OnCameraSupportViewDidAppear() override {
    if (auto controller = Controller()) controller->OnCameraSupportViewDidAppear();
  }
  void OnCameraSupportViewWillDisappear() override {
    if (auto controller = Controller()) controller->OnCameraSupportViewWillDisappear();
  }

  // Guards the operations from here to CloseRemote. They look the handler up again and use it
  // without a test, so this must have returned true and must still hold when they run; otherwise
  // they would call through a null pointer.
  bool HasMiniRemote() override { return static_cast<bool>(Remote()); }
  // The temporary shared pointer lasts until the end of the full expression, which keeps the
  // handler alive while it works.
  bool ExecuteInMainApp(const std::string& script) override { return Remote()->ExecuteInMainApp(script); }
  void OnMainPropertyChanged(const CefString& name, CefRefPtr<CefValue> value) override {
    Remote()->OnMainPropertyChanged(name, value);
  }
  void OnNativeResponse(const CefString& id, const CefString& result) override {
    Remote()->OnNativeResponse(id, result);
  }
  void OnRemoteOpened(int browser_id) override { Remote()->OnRemoteOpened(browser_id); }
  void OnRemoteClosed() override { Remote()->OnRemoteClosed(); }
  void GetSpeakerNotes(const std::string& request_id) override { Remote()->GetSpeakerNotes(request_id); }
  void SetSpeakerNotes(const std::string& request_id, const std::string& notes) override {
    Remote()->SetSpeakerNotes(request_id, notes);
  }
  void SetMiniRemoteMinimumSize(int width, int height) override { Remote()->SetMinimumSize(width, height); }
  void AdjustHeight(int height_change) override { Remote()->AdjustHeight(height_change); }
  void SaveState(int font_size, bool notes_expanded) override { Remote()->SaveState(font_size, notes_expanded); }
  void OpenRemote() override { Remote()->OpenRemote(); }
  void CloseRemote() override { Remote()->CloseRemote(); }

  // The hook needs only the browser, so the three texts end here; their parameter names are
  // commented out because they are unused.
  void StreamDeckBridgeInitialized(CefRefPtr<CefBrowser> browser, const CefString& /*build*/,
                                   const CefString& /*theme*/, const CefString& /*release_track*/) override {
    StreamDeckBridgeHooks::OnBridgeInitialized(browser);
  }
  void StreamDeckNativeCallback(CefRefPtr<CefBrowser> browser, const CefString& id,
                                const CefString& result) override {
    // The hooks take standard strings, so CEF text is converted here, whereas the mini remote
    // receives it unchanged.
    StreamDeckBridgeHooks::OnNativeCallback(browser, id.ToString(), result.ToString());
  }
  void StreamDeckPropertyChanged(CefRefPtr<CefBrowser> browser, const CefString& name,
                                 CefRefPtr<CefValue> value) override {
    StreamDeckBridgeHooks::OnPropertyChanged(browser, name.ToString(), value);
  }
  void StreamDeckShowMiniRemote(CefRefPtr<CefBrowser> browser) override { StreamDeckBridgeHooks::OnShowMiniRemote(browser); }
  void StreamDeckHideMiniRemote(CefRefPtr<CefBrowser> browser) override { StreamDeckBridgeHooks::OnHideMiniRemote(browser); }
  void StreamDeckEnterBroadcastMode(CefRefPtr<CefBrowser> browser) override { StreamDeckBridgeHooks::OnEnterBroadcastMode(browser); }
  void StreamDeckExitBroadcastMode(CefRefPtr<CefBrowser> browser) override { StreamDeckBridgeHooks::OnExitBroadcastMode(browser); }
  void StreamDeckStageRenderingStarted(CefRefPtr<CefBrowser> browser) override { StreamDeckBridgeHooks::OnStageRenderingStarted(browser); }
  void StreamDeckStageRenderingStopped(CefRefPtr<CefBrowser> browser) override { StreamDeckBridgeHooks::OnStageRenderingStopped(browser); }

  void EnumerateScreenshareSources(CefRefPtr<CefBrowser> browser, bool screens, bool windows,
                                   int request_id) override {
    // Nothing comes back through this call, so the request number goes along with the browser that
    // is to be answered.
    orvik::ScreenshareMedia::EnumerateSources(browser, screens, windows, request_id);
  }

  CefRefPtr<CefBrowser> GetMainWindowBrowser() override {
    RootWindowManager* manager = Manager();
    // Either the manager or the main window can be missing; both cases end as a null browser,
    // which the caller must test for.
    CefRefPtr<RootWindow> window = manager ? manager->FindMainWindow() : nullptr;
    return window ? window->GetBrowser() : nullptr;
  }
  // True says that a window was found, not that it took the exact size. For browser 7 without a
  // root window, a resize to 800 by 600 returns false and changes nothing.
  bool ResizeWindow(int browser_id, int width, int height) override {
    CefRefPtr<RootWindow> window = WindowOf(browser_id);
    if (!window) return false;
    window->ResizeTo(width, height);
    return true;
  }
  bool SetWindowMinimumSize(int browser_id, int width, int height) override {
    CefRefPtr<RootWindow> window = WindowOf(browser_id);
    if (!window) return false;
    window->SetMinimumSize(width, height);
    return true;
  }

 private:
  static MainContext* Context() { return MainContext::Get(); }
  // Returns shared ownership, so a caller that keeps the result can finish its call even if the
  // context lets go of the controller meanwhile.
  static std::shared_ptr<orvik::AppController> Controller() {
    return Context() ? Context()->GetAppController() : nullptr;
  }
  static std::shared_ptr<orvik::MiniRemoteHandler> Remote() {
    return Context() ? Context()->GetMiniRemoteHandler() : nullptr;
  }
  // A plain pointer that gives no ownership: use it within the call and do not store it.
  static RootWindowManager* Manager() { return Context() ? Context()->GetRootWindowManager() : nullptr; }
  // Gives null both for a missing manager and for an unknown browser number, so the two window
  // operations need only one test.
  static CefRefPtr<RootWindow> WindowOf(int browser_id) {
    RootWindowManager* manager = Manager();
    return manager ? manager->FindWindowByBrowserId(browser_id) : nullptr;
  }
};

}  // namespace

// The instance is made on the first call, which C++ makes safe across threads, and lasts until the
// program exits. Callers get a reference and must not delete it.
BridgeTargets& DefaultBridgeTargets() {
  static ApplicationTargets targets;
  return targets;
}

}  // namespace client
