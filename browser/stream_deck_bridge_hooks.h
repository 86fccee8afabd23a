// What the bridge tells the Stream Deck link. This build has no link: the hooks only keep the
// web application's ready flag.
#pragma once

#include "include/cef_browser.h"
#include "include/cef_values.h"

namespace orvik {

class StreamDeckBridgeHooks {
 public:
  // Marks the web application's bridge as ready; the texts are not used.
  static void OnBridgeInitialized(CefRefPtr<CefBrowser> browser, const CefString& build, const CefString& theme,
                                  const CefString& release_track);
  static bool IsBridgeInitialized();
  static void OnNativeCallback(CefRefPtr<CefBrowser> browser, const CefString& id, const CefString& result);
  static void OnPropertyChanged(CefRefPtr<CefBrowser> browser, const CefString& name, CefRefPtr<CefValue> value);
  static void OnShowMiniRemote();
  static void OnHideMiniRemote();
  static void OnEnterBroadcastMode();
  static void OnExitBroadcastMode();
  static void OnStageRenderingStarted();
  static void OnStageRenderingStopped();
};

}  // namespace orvik
