// The one manager of the browser process's root windows: creates, registers, finds and closes
// them, and quits the main loop when the last one is gone.
#pragma once

#include <memory>
#include <mutex>
#include <set>

#include "browser/root_window.h"
#include "include/cef_request_context_handler.h"

namespace client {

class TempWindowWin;

// Attached to every request context the manager makes; it adds nothing.
class RequestContextHandler : public CefRequestContextHandler {
 public:
  RequestContextHandler() = default;
  void OnRequestContextInitialized(CefRefPtr<CefRequestContext> /*request_context*/) override {}

 private:
  IMPLEMENT_REFCOUNTING(RequestContextHandler);
};

class RootWindowManager : public RootWindowOwner {
 public:
  // With `terminate_when_all_windows_closed`, the last window's destruction quits the main loop.
  explicit RootWindowManager(bool terminate_when_all_windows_closed);
  ~RootWindowManager() override;
  RootWindowManager(const RootWindowManager&) = delete;
  RootWindowManager& operator=(const RootWindowManager&) = delete;

  CefRefPtr<RootWindow> CreateRootWindow(std::unique_ptr<WindowLaunchConfig> config,
                                         CefRefPtr<CefDictionaryValue> extra_info = nullptr);
  // Null in the default-popup mode (the client argument then holds a window-less handler).
  CefRefPtr<RootWindow> CreatePopupRootWindow(orvik::WindowKind kind, bool handler_flag, bool owned,
                                              const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                                              CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                                              CefRefPtr<CefDictionaryValue>& extra_info);
  // Any thread: re-posts itself to the main thread.
  void AddRootWindow(CefRefPtr<RootWindow> root_window);

  // The first window whose browser exists and is not a popup; an information window never is.
  CefRefPtr<RootWindow> FindMainWindow() const;
  CefRefPtr<CefBrowser> GetMainWindowBrowser() const;
  CefRefPtr<RootWindow> FindWindowByKind(orvik::WindowKind kind) const;
  CefRefPtr<RootWindow> FindWindowByBrowserId(int browser_id) const;
  // The windows whose popup browser the browser `opener_id` opened.
  size_t CountPopupsOf(int opener_id) const;
  // Any thread.
  CefRefPtr<CefBrowser> GetMainBrowser() const;
  CefRefPtr<CefBrowser> GetActiveBrowser() const;

  // Any thread: re-post themselves to the main thread; work on a copy of the window set.
  void CloseAllWindows(bool force);
  void SetThemeForAllWindows(int theme);
  // The open root windows. Main thread.
  std::vector<CefRefPtr<RootWindow>> GetRootWindows() const;

  // RootWindowOwner.
  CefRefPtr<CefRequestContext> GetRequestContextFor(RootWindow* root_window) override;
  CefRefPtr<ImageCache> GetImageCache() override;
  void OnExitRequested(RootWindow* root_window) override;
  void OnWindowDestroyed(RootWindow* root_window) override;
  void OnWindowActivated(RootWindow* root_window) override;
  void OnWindowBrowserCreated(RootWindow* root_window, CefRefPtr<CefBrowser> browser) override;
  void OnWindowBrowserClosed(RootWindow* root_window, CefRefPtr<CefBrowser> browser) override;

  size_t WindowCount() const { return root_windows_.size(); }

 private:
  // Main thread (re-posts itself).
  void MarkInformationWindow(CefRefPtr<RootWindow> root_window);

  const bool terminate_when_all_windows_closed_;
  bool request_context_per_browser_ = false;
  bool request_context_shared_cache_ = false;
  std::set<CefRefPtr<RootWindow>> root_windows_;
  // Windows of `root_windows_` made from a launch configuration marked as an information window.
  std::set<const RootWindow*> information_windows_;
  CefRefPtr<RootWindow> active_root_window_;
  mutable std::mutex active_browser_lock_;
  CefRefPtr<CefBrowser> active_browser_;
  mutable std::mutex main_browser_lock_;
  CefRefPtr<CefBrowser> main_browser_;
  std::unique_ptr<TempWindowWin> temp_window_;
  CefRefPtr<CefRequestContext> shared_request_context_;
  CefRefPtr<ImageCache> image_cache_;
};

}  // namespace client
