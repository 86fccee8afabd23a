// What the bridge dispatcher acts on: the main context, the application controller, the mini
// remote, the Stream Deck link, screen-share enumeration and the root windows. The default
// targets reach them through MainContext::Get at each use.
#pragma once

#include <string>
#include <vector>

#include "browser/bridge_records.h"
#include "include/cef_browser.h"
#include "include/cef_values.h"

namespace client {

class BridgeTargets {
 public:
  virtual ~BridgeTargets() = default;

  // The web application's address, whose origin may use the bridge; empty without a context.
  virtual std::string GetMainUrl() = 0;

  // Main context.
  virtual AppCapabilities GetAppCapabilities() = 0;
  virtual void InstallVirtualCamera() = 0;
  virtual void UninstallVirtualCamera() = 0;
  virtual void SetWebAppBuild(std::string build) = 0;
  virtual void SetWebAppReleaseTrack(std::string release_track) = 0;
  virtual void SetWebAppFeatures(std::vector<std::string> features) = 0;
  virtual void OnWebAppInitialized(CefRefPtr<CefBrowser> browser, const CefString& build, const CefString& theme,
                                   const CefString& release_track) = 0;
  // NativeCallbackRegistry::Complete, when there is a registry.
  virtual void CompleteScriptResult(CefRefPtr<CefBrowser> browser, const std::wstring& id,
                                    const std::wstring& result) = 0;

  // Application controller.
  virtual std::string GetThemeName() = 0;
  virtual void OnPropertyChanged(const CefString& name, CefRefPtr<CefValue> value) = 0;
  virtual void ToggleBroadcastWindow() = 0;
  virtual void SetShowStreamDeckPrompt(bool show) = 0;
  virtual void OnCameraSupportViewDidAppear() = 0;
  virtual void OnCameraSupportViewWillDisappear() = 0;

  // Mini remote; the operations are called only when HasMiniRemote.
  virtual bool HasMiniRemote() = 0;
  virtual bool ExecuteInMainApp(const std::string& script) = 0;
  virtual void OnMainPropertyChanged(const CefString& name, CefRefPtr<CefValue> value) = 0;
  virtual void OnNativeResponse(const CefString& id, const CefString& result) = 0;
  virtual void OnRemoteOpened(int browser_id) = 0;
  virtual void OnRemoteClosed() = 0;
  virtual void GetSpeakerNotes(const std::string& request_id) = 0;
  virtual void SetSpeakerNotes(const std::string& request_id, const std::string& notes) = 0;
  virtual void SetMiniRemoteMinimumSize(int width, int height) = 0;
  virtual void AdjustHeight(int height_change) = 0;
  virtual void SaveState(int font_size, bool notes_expanded) = 0;
  virtual void OpenRemote() = 0;
  virtual void CloseRemote() = 0;

  // Stream Deck link.
  virtual void StreamDeckBridgeInitialized(CefRefPtr<CefBrowser> browser, const CefString& build,
                                           const CefString& theme, const CefString& release_track) = 0;
  virtual void StreamDeckNativeCallback(CefRefPtr<CefBrowser> browser, const CefString& id,
                                        const CefString& result) = 0;
  virtual void StreamDeckPropertyChanged(CefRefPtr<CefBrowser> browser, const CefString& name,
                                         CefRefPtr<CefValue> value) = 0;
  virtual void StreamDeckShowMiniRemote(CefRefPtr<CefBrowser> browser) = 0;
  virtual void StreamDeckHideMiniRemote(CefRefPtr<CefBrowser> browser) = 0;
  virtual void StreamDeckEnterBroadcastMode(CefRefPtr<CefBrowser> browser) = 0;
  virtual void StreamDeckExitBroadcastMode(CefRefPtr<CefBrowser> browser) = 0;
  virtual void StreamDeckStageRenderingStarted(CefRefPtr<CefBrowser> browser) = 0;
  virtual void StreamDeckStageRenderingStopped(CefRefPtr<CefBrowser> browser) = 0;

  // Screen-share enumeration; it answers the page itself.
  virtual void EnumerateScreenshareSources(CefRefPtr<CefBrowser> browser, bool screens, bool windows,
                                           int request_id) = 0;

  // Root windows.
  virtual CefRefPtr<CefBrowser> GetMainWindowBrowser() = 0;
  // False when no root window has that browser.
  virtual bool ResizeWindow(int browser_id, int width, int height) = 0;
  virtual bool SetWindowMinimumSize(int browser_id, int width, int height) = 0;
};

// The targets of the running application.
BridgeTargets& DefaultBridgeTargets();

}  // namespace client
