/*
 * Records that the web application's bridge has reported itself ready and ignores the other
 * notifications, whose bodies are empty.
 */
#include "browser/stream_deck_bridge_hooks.h"

#include <atomic>

namespace orvik {

namespace {
// Written only by OnBridgeInitialized, and only with true, so once set it holds until the process
// ends; atomic, so the hook and the reader may run on different threads.
std::atomic<bool> g_bridge_initialized{false};
}

void StreamDeckBridgeHooks::OnBridgeInitialized(CefRefPtr<CefBrowser>, const CefString&, const CefString&,
                                                const CefString&) {
  g_bridge_initialized = true;
}
bool StreamDeckBridgeHooks::IsBridgeInitialized() { return g_bridge_initialized; }
void StreamDeckBridgeHooks::OnNativeCallback(CefRefPtr<CefBrowser>, const CefString&, const CefString&) {}
void StreamDeckBridgeHooks::OnPropertyChanged(CefRefPtr<CefBrowser>, const CefString&, CefRefPtr<CefValue>) {}
void StreamDeckBridgeHooks::OnShowMiniRemote() {}
void StreamDeckBridgeHooks::OnHideMiniRemote() {}
void StreamDeckBridgeHooks::OnEnterBroadcastMode() {}
void StreamDeckBridgeHooks::OnExitBroadcastMode() {}
void StreamDeckBridgeHooks::OnStageRenderingStarted() {}
void StreamDeckBridgeHooks::OnStageRenderingStopped() {}

}  // namespace orvik
