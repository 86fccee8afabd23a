// The one manager of the browser process's root windows. This build has a browser-only root
// window: a browser per window for the configuration's address, without native chrome.
#pragma once

#include <memory>
#include <mutex>
#include <set>

#include "browser/root_window.h"

namespace client {

class RootWindowManager {
 public:
  // With `terminate_when_all_windows_closed`, closing the last window quits the main loop.
  explicit RootWindowManager(bool terminate_when_all_windows_closed);
  ~RootWindowManager();
  RootWindowManager(const RootWindowManager&) = delete;
  RootWindowManager& operator=(const RootWindowManager&) = delete;

  // Main thread. Fills the browser settings, creates the window and its browser, registers it.
  CefRefPtr<RootWindow> CreateRootWindow(std::unique_ptr<WindowLaunchConfig> config);
  // Main thread. Prepares the browser of a popup: fills the settings and the extra information
  // and puts the new window's client handler into `client`. Under "use-default-popup" the client
  // is a handler without a window and the result is null.
  CefRefPtr<RootWindow> CreatePopupRootWindow(orvik::WindowKind kind, bool with_controls, bool owned,
                                              const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                                              CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                                              CefRefPtr<CefDictionaryValue>& extra_info);

  // The first window whose browser exists and is not a popup.
  CefRefPtr<RootWindow> FindMainWindow() const;
  CefRefPtr<RootWindow> FindWindowByKind(orvik::WindowKind kind) const;
  CefRefPtr<RootWindow> FindWindowByBrowserId(int browser_id) const;
  // Recorded when the main window's browser was created, cleared when it closes; any thread.
  CefRefPtr<CefBrowser> GetMainBrowser() const;
  // The browser of the last activated root window, or the main browser when there is none.
  CefRefPtr<CefBrowser> GetActiveBrowser() const;

  // Called by a root window (main thread).
  void OnBrowserCreated(RootWindow* window, CefRefPtr<CefBrowser> browser);
  void OnRootWindowActivated(RootWindow* window);
  void OnRootWindowDestroyed(RootWindow* window);

  size_t WindowCount() const;

 private:
  const bool terminate_when_all_windows_closed_;
  mutable std::mutex lock_;
  std::set<CefRefPtr<RootWindow>> root_windows_;
  CefRefPtr<RootWindow> active_root_window_;
  CefRefPtr<CefBrowser> main_browser_;
  CefRefPtr<CefBrowser> active_browser_;
};

}  // namespace client
